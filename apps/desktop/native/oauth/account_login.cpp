/*
 * Produces the login for one mail connection of a stored account. account_login_kind reads the
 * account's secret, then either returns it as a password or, for an OAuth account, exchanges it as
 * a refresh token for an access token. A rotated refresh token is stored through
 * keep_rotated_token. Secret store and OAuth failures are translated into LoginError kinds by the
 * two helpers at the top.
 */
#include "oauth/account_login.hpp"

#include <quenrift/mail/utf8.hpp>

#include "oauth/token_exchange.hpp"

namespace desktop_lib::commands {

namespace {

using quenrift_mail_core::MailLogin;
using oauth::OAuthError;
namespace utf8 = quenrift_mail_core::utf8;

LoginError from_secret_store(std::string text) {
  // The secret store's password-required marker text gets its own kind; any other text is passed
  // on as a message.
  if (text == secrets::kPasswordRequired) return {LoginError::PasswordRequired, {}};
  return {LoginError::Message, std::move(text)};
}

LoginError from_oauth(OAuthError error) {
  switch (error) {
    case OAuthError::NotConfigured:
      return {LoginError::OAuthNotConfigured, {}};
    case OAuthError::Denied:
      return {LoginError::OAuthDenied, {}};
    case OAuthError::Timeout:
      return {LoginError::OAuthTimeout, {}};
    case OAuthError::Busy:
      return {LoginError::OAuthBusy, {}};
    case OAuthError::Cancelled:
      return {LoginError::Cancelled, {}};
    case OAuthError::Failed:
      // Failed, and any value not listed, fall through to OAuthFailed.
      break;
  }
  return {LoginError::OAuthFailed, {}};
}

struct OAuthClient {
  std::string id;
  std::string secret;
};

std::optional<OAuthClient> oauth_client_for(std::string_view auth_kind, const LoginContext& context) {
  if (auth_kind != "google" && auth_kind != "microsoft") return std::nullopt;
  const oauth::OAuthClients clients = context.clients();
  // Microsoft clients are used without a client secret, and only Google's carries one; all values
  // are trimmed, so a blank setting reads as empty.
  if (auth_kind == "microsoft") return OAuthClient{std::string(utf8::trim(clients.microsoft_client_id)), {}};
  return OAuthClient{std::string(utf8::trim(clients.google_client_id)),
                     std::string(utf8::trim(clients.google_client_secret))};
}

// A rotated refresh token replaces the stored one; the token is written back only for an account that
// still exists afterwards, so a concurrent deletion does not leave an orphaned secret behind.
std::expected<void, LoginError> keep_rotated_token(std::string_view account_id, const std::string& stored,
                                                   const std::optional<std::string>& received,
                                                   const LoginContext& context) {
  // No token received, or the same one as already stored, means there is nothing to write.
  if (!received || *received == stored) return {};
  if (auto written = context.secrets.set_password(account_id, *received); !written) {
    return std::unexpected(from_secret_store(std::move(written.error())));
  }
  // When account_exists is unset, the check is skipped and the new token stays.
  if (context.account_exists && !context.account_exists(account_id)) {
    (void)context.secrets.delete_password(account_id);
  }
  return {};
}

}  // namespace

std::expected<MailLogin, LoginError> account_login_kind(std::string_view auth_kind, std::string_view account_id,
                                                        const LoginContext& context) {
  auto secret = context.secrets.get_password(account_id);
  if (!secret) return std::unexpected(from_secret_store(std::move(secret.error())));

  const std::optional<OAuthClient> client = oauth_client_for(auth_kind, context);
  if (!client) {
    // A password account with an empty stored secret needs a password.
    if (secret->empty()) return std::unexpected(LoginError{LoginError::PasswordRequired, {}});
    return MailLogin::password(std::move(*secret));
  }
  // An OAuth account needs both a stored refresh token and a client id.
  if (secret->empty() || client->id.empty()) return std::unexpected(LoginError{LoginError::OAuthNotConfigured, {}});

  auto token = oauth::exchange(auth_kind, client->id, client->secret, "", "", std::nullopt, *secret,
                               context.token_endpoint);
  if (!token) return std::unexpected(from_oauth(token.error()));
  // A failure to store the rotated token fails the login, even though an access token was
  // obtained.
  if (auto kept = keep_rotated_token(account_id, *secret, token->refresh_token, context); !kept) {
    return std::unexpected(kept.error());
  }
  return MailLogin::oauth(std::move(token->access_token));
}

std::expected<MailLogin, LoginError> account_login_kind(std::string_view auth_kind, std::string_view account_id,
                                                        std::function<bool(std::string_view)> account_exists) {
  // Uses the default client loader and no token endpoint override.
  return account_login_kind(auth_kind, account_id, LoginContext{secrets::process_store(), std::move(account_exists), oauth::load_clients, std::nullopt});
}

}  // namespace desktop_lib::commands
