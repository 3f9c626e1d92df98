#pragma once
// What every command on one message needs before it reaches the server: the stored account, its login and
// its IMAP settings, and a server call run on the blocking pool with one immediate second try when the
// first found the server unavailable.

#include <expected>
#include <string>
#include <string_view>

#include <quenrift/mail/account.hpp>

#include "commands/app.hpp"
#include "commands/command_error.hpp"
#include "db/accounts.hpp"

namespace desktop_lib::commands {

// The account row under a short database lock; no row is NotFound, a store failure its text.
std::expected<db::AccountRecord, CommandError> stored_account(AppState& state, std::string_view account_id);

// The login of one connection of `account` (a password, or a freshly obtained access token).
std::expected<quenrift_mail_core::MailLogin, CommandError> mail_login(App& app, const db::AccountRecord& account);

// The blank-trimmed folder name, "INBOX" when nothing is left.
std::string effective_mailbox(std::string_view mailbox);

// Runs `call` on the blocking pool; a result of Unavailable is followed by one more call at once. A job that
// ends abnormally gives CommandError::message(`interrupted`).
template <class F>
auto server_call(App& app, F call, const char* interrupted)
    -> std::expected<typename std::invoke_result_t<F&>::value_type, CommandError> {
  auto outcome = app.runtime.run_blocking([&call] {
    auto first = call();
    if (first || first.error() != quenrift_mail_core::MailError::Unavailable) return first;
    return call();
  });
  if (!outcome) return std::unexpected(CommandError::message(interrupted));
  if (!*outcome) return std::unexpected(CommandError(outcome->error()));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>) {
    return {};
  } else {
    return std::move(**outcome);
  }
}

}  // namespace desktop_lib::commands
