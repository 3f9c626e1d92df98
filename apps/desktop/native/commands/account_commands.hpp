#pragma once
// The account commands as the dispatcher runs them: arguments read from the raw JSON, the body run, the
// result as JSON. An argument that cannot be read is answered with the shell's argument-error text.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <quenrift/mail/json.hpp>

#include "commands/app.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

struct ArgumentText {
  std::string text;
};

using AccountOutcome = std::expected<quenrift_mail_core::json::Value, std::variant<CommandError, ArgumentText>>;
using AccountCommand = AccountOutcome (*)(App& app, std::string_view command, std::string_view raw_args);

AccountOutcome run_list_accounts(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_list_folder_counts(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_list_contacts(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_save_signature(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_save_account_appearance(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_set_icloud_sync(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_delete_account(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_cancel_oauth(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_set_titlebar_fill(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_app_distribution(App& app, std::string_view command, std::string_view raw);
// Asks the keyring to unlock and waits for the person's answer (no time bound); null, or the keyring's code.
AccountOutcome run_unlock_keyring(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_save_account(App& app, std::string_view command, std::string_view raw);
AccountOutcome run_connect_provider(App& app, std::string_view command, std::string_view raw);

}  // namespace desktop_lib::commands
