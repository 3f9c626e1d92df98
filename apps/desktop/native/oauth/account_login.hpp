#pragma once
// The login for one mail connection of a stored account: its stored password, or an access token
// freshly obtained with its stored refresh token. Access tokens are never stored or cached.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <quenrift/mail/account.hpp>

#include "oauth/clients.hpp"
#include "oauth/https_client.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::commands {

// The command errors a login can end with; the command layer reports them under the same names.
struct LoginError {
  enum Kind : std::uint8_t {
    PasswordRequired,
    OAuthNotConfigured,
    OAuthDenied,
    OAuthTimeout,
    OAuthBusy,
    Cancelled,
    OAuthFailed,
    Message,  // `text` is the secret store's own message
  };
  Kind kind;
  std::string text;

  bool operator==(const LoginError&) const = default;
};

struct LoginContext {
  secrets::SecretStore& secrets;
  // Asked after a rotated refresh token was stored: an account deleted meanwhile must not get its
  // secret back. A failed check counts as "still there".
  std::function<bool(std::string_view account_id)> account_exists;
  std::function<oauth::OAuthClients()> clients = oauth::load_clients;
  std::optional<oauth::HttpsTarget> token_endpoint;  // tests only: where token requests really go
};

// `auth_kind` "google" and "microsoft" are OAuth accounts (exact, case-sensitive); anything else is a
// password account.
std::expected<quenrift_mail_core::MailLogin, LoginError> account_login_kind(std::string_view auth_kind,
                                                                           std::string_view account_id,
                                                                           const LoginContext& context);

// The same over the process's own secret store.
std::expected<quenrift_mail_core::MailLogin, LoginError> account_login_kind(
    std::string_view auth_kind, std::string_view account_id,
    std::function<bool(std::string_view account_id)> account_exists);

}  // namespace desktop_lib::commands
