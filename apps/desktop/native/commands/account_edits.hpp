#pragma once
// The small account edits of the settings window (signature, appearance, sharing, deletion), cancelling a
// waiting browser sign-in, the title bar's colour and how the program was installed. All run on the main
// thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/account_view.hpp"
#include "commands/app.hpp"

namespace desktop_lib::commands {

struct SaveSignatureRequest {
  std::string account_id;
  std::string html;
};

struct SaveAccountAppearanceRequest {
  std::string account_id;
  std::optional<std::string> avatar_color;  // none: leave as it is
  std::optional<std::string> avatar_icon;   // none: leave as it is; "": remove
};

inline constexpr char kNoAppearance[] = "No account appearance was supplied.";
inline constexpr char kCancelFailed[] = "The sign-in could not be cancelled.";

std::expected<AccountView, CommandError> save_signature(App& app, const SaveSignatureRequest& request);
std::expected<AccountView, CommandError> save_account_appearance(App& app, const SaveAccountAppearanceRequest& request);
std::expected<AccountView, CommandError> set_icloud_sync(App& app, std::string_view account_id, bool enabled);
// The id is used exactly as given (not trimmed).
std::expected<void, CommandError> delete_account(App& app, std::string_view account_id);
std::expected<void, CommandError> cancel_oauth(AppState& state);
void set_titlebar_fill(shell::Shell& shell, double red, double green, double blue, double alpha);

// "store" for a program run from a sandbox (Flatpak, Snap) or installed by the system's package manager
// (under /usr, outside /usr/local); such installs are updated by their store, never by the program.
// Otherwise "direct".
struct InstallFacts {
  std::optional<std::filesystem::path> executable;
  bool flatpak = false;  // /.flatpak-info exists
  bool snap = false;     // $SNAP is set
};
std::string distribution_of(const InstallFacts& facts);
std::string app_distribution();

}  // namespace desktop_lib::commands
