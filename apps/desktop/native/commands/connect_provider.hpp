#pragma once
// Adding (or re-connecting) a Google or Microsoft account through the user's browser.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "commands/account_view.hpp"
#include "commands/app.hpp"
#include "oauth/sign_in.hpp"

namespace desktop_lib::commands {

struct ConnectProviderRequest {
  std::string id;  // blank: a new account
  std::string provider;
  std::optional<std::string> avatar_icon;  // none: keep the stored icon (or none for a new account)
  std::string avatar_color;
};

// The members in declaration order, the order of the array form; "avatarColor", the last, is required.
inline const std::vector<std::string_view> kConnectProviderFields{"id", "provider", "avatarIcon", "avatarColor"};
inline constexpr std::size_t kConnectProviderRequiredFields = 4;

std::expected<ConnectProviderRequest, std::string> read_connect_provider_request(
    const quenrift_mail_core::json::Record& record);

// What tests replace: the browser, the provider's endpoints and mail servers, the wait's clock.
struct ConnectSeams {
  std::function<std::expected<void, std::string>(const std::string& url)> open_browser;  // none: the shell's
  oauth::SignInSeams sign_in;
  std::optional<oauth::ServerSettings> imap_server;  // none: the provider's own
};

inline constexpr char kSignInNotStarted[] = "The sign-in could not start.";

std::expected<AccountView, CommandError> connect_provider(App& app, const ConnectProviderRequest& request,
                                                          const ConnectSeams& seams = {});

}  // namespace desktop_lib::commands
