/*
 * Helpers that turn a stored account into what a server call needs: the account row, a login and
 * the effective folder name. Each helper takes the database lock only for its own short lookup and
 * releases it before returning.
 */
#include "commands/mail_access.hpp"

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::commands {

std::expected<db::AccountRecord, CommandError> stored_account(AppState& state, std::string_view account_id) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto account = db::get_account(**db, account_id);
  if (!account) return std::unexpected(CommandError::message(account.error()));
  // get_account separates a store failure, the outer error, from a missing row, an empty optional;
  // only the latter becomes NotFound.
  if (!*account) return std::unexpected(CommandError::NotFound);
  return std::move(**account);
}

std::expected<quenrift_mail_core::MailLogin, CommandError> mail_login(App& app, const db::AccountRecord& account) {
  AppState& state = app.state;
  // A rotated refresh token is kept only while the account still exists; a failed check counts as "there".
  auto still_there = [&state](std::string_view id) {
    auto db = lock_db(state);
    if (!db) return true;
    auto found = db::get_account(**db, id);
    return !found || found->has_value();
  };
  LoginContext context{app.secrets, still_there, app.oauth_clients, app.token_endpoint};
  auto login = account_login_kind(account.auth_kind, account.id, context);
  // Login failures go through from_login_error, so they reach the page as CommandErrors like every
  // other failure here.
  if (!login) return std::unexpected(from_login_error(login.error()));
  return std::move(*login);
}

std::string effective_mailbox(std::string_view mailbox) {
  std::string_view trimmed = quenrift_mail_core::utf8::trim(mailbox);
  // Example: "  Sent " gives "Sent", and "   " or "" gives "INBOX".
  return trimmed.empty() ? std::string("INBOX") : std::string(trimmed);
}

}  // namespace desktop_lib::commands
