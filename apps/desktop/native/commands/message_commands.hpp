#pragma once
// The dispatcher's entry points of the commands that work on one message: each reads its "request" record
// from the raw argument text and runs its body. The answer is the JSON result, the body's CommandError, or
// the shell's argument-error text when the request cannot be read.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <quenrift/mail/json.hpp>

#include "commands/app.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

using CallFailure = std::variant<CommandError, std::string>;
using CallResult = std::expected<quenrift_mail_core::json::Value, CallFailure>;

CallResult call_read_message(App& app, std::string_view command, std::string_view raw_args);
CallResult call_preload_messages(App& app, std::string_view command, std::string_view raw_args);
CallResult call_message_action(App& app, std::string_view command, std::string_view raw_args);
CallResult call_message_file_preview(App& app, std::string_view command, std::string_view raw_args);
CallResult call_open_message_file(App& app, std::string_view command, std::string_view raw_args);
CallResult call_send_message(App& app, std::string_view command, std::string_view raw_args);

}  // namespace desktop_lib::commands
