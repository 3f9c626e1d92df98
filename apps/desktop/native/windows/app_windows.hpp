#pragma once
// The windows the program opens on demand: one settings window at most, and any number of composers.
// The mail window ("main") is the shell's own, created when the program starts.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "setup/account_setup.hpp"
#include "shell/shell.hpp"
#include "windows/start_records.hpp"

namespace desktop_lib {

inline constexpr char kSettingsLabel[] = "settings";
inline constexpr char kSetupAccountEvent[] = "quenrift://setup-account";
inline constexpr char kEditAccountEvent[] = "quenrift://edit-account";

// Composer numbers: 1, 2, 3, … never reused while the process runs.
extern std::atomic<std::uint64_t> COMPOSE_SEQUENCE;

shell::WindowSpec main_window_spec();
shell::WindowSpec settings_window_spec(std::string start_script);
shell::WindowSpec compose_window_spec(std::uint64_t number, std::string start_script);

// Builds the settings window, or hands an open one its new task as an event and brings it forward.
std::expected<void, std::string> open_settings_window(shell::Shell& shell, std::optional<std::string> account_id,
                                                      std::optional<setup::AccountSetup> setup);

std::expected<void, std::string> open_compose_window(shell::Shell& shell, const ComposePrefill& prefill);
// The same, answering the new window's label.
std::expected<std::string, std::string> open_labelled_compose_window(shell::Shell& shell, const ComposePrefill& prefill);

namespace commands {
// The command's form: missing texts become "", and a window error is passed on as its text.
std::expected<void, std::string> open_compose(shell::Shell& shell, std::optional<std::string> account_id,
                                              std::optional<std::string> to, std::optional<std::string> cc,
                                              std::optional<std::string> subject, std::optional<std::string> body);
}  // namespace commands

}  // namespace desktop_lib
