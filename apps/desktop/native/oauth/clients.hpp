#pragma once
// The program's registered OAuth clients, assembled afresh at every use from the built-in list (a
// build setting, empty unless the builder supplies registrations), client files and the environment,
// in rising precedence. Nothing is reported: unusable sources are skipped, missing values stay empty.

#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::oauth {

// Values are kept untrimmed; users trim them and treat a blank value as not configured.
struct OAuthClients {
  std::string google_client_id;
  std::string google_client_secret;
  std::string microsoft_client_id;

  bool operator==(const OAuthClients&) const = default;
};

OAuthClients load_clients();

// Our own shape ({"googleClientId", "googleClientSecret", "microsoftClientId"}, at least one non-blank)
// or a client file downloaded from Google ({"installed"|"web": {"client_id", "client_secret"}}).
std::optional<OAuthClients> parse_clients(std::string_view text);

// The built-in list as embedded at build time.
std::string_view builtin_clients_text();

}  // namespace desktop_lib::oauth
