#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <quenrift/mail/json.hpp>

#include "commands/account_commands.hpp"
#include "commands/arguments.hpp"
#include "commands/composer_states.hpp"
#include "commands/list_messages.hpp"
#include "commands/message_commands.hpp"
#include "commands/refresh_inbox.hpp"
#include "windows/app_windows.hpp"

namespace desktop_lib::commands {
namespace {

// A failure told in the shell's own words (argument errors, window errors), sent unchanged.
struct ShellText {
  std::string text;
};

using Failure = std::variant<CommandError, ShellText>;
using Outcome = std::expected<json::Value, Failure>;
using Body = Outcome (*)(App&, std::string_view command, std::string_view raw_args);
// A command whose answer depends on the window that calls it.
using WindowBody = std::expected<std::string, std::string> (*)(App&, std::string_view window, std::string_view command,
                                                               std::string_view raw_args);

// Main: answered at once on the window's thread. Task: on a worker, for everything that may wait on the
// network or on the keyring (a keyring that stopped answering must never hold the window).
enum class Runs { Main, Task };

struct Entry {
  std::string_view name;
  Runs runs;
  Body body;
  WindowBody window_body = nullptr;  // instead of `body`
};

std::unexpected<Failure> shell_text(std::string text) { return std::unexpected(Failure(ShellText{std::move(text)})); }

template <class T>
Outcome as_json(std::expected<T, CommandError> result) {
  if (!result) return std::unexpected(Failure(result.error()));
  return to_json(*result);
}

// "accountId" and the optional "folder", in that order: the arguments of both folder views.
struct FolderArguments {
  std::string account_id;
  std::optional<std::string> folder;
};

std::expected<FolderArguments, std::string> folder_arguments(std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return std::unexpected(args.error());
  auto account_id = args->text("accountId");
  if (!account_id) return std::unexpected(account_id.error());
  auto folder = args->optional_text("folder");
  if (!folder) return std::unexpected(folder.error());
  return FolderArguments{std::move(*account_id), std::move(*folder)};
}

Outcome run_list_messages(App& app, std::string_view command, std::string_view raw) {
  auto args = folder_arguments(command, raw);
  if (!args) return shell_text(args.error());
  return as_json(list_messages(app.state, args->account_id, args->folder));
}

Outcome run_refresh_inbox(App& app, std::string_view command, std::string_view raw) {
  auto args = folder_arguments(command, raw);
  if (!args) return shell_text(args.error());
  return as_json(refresh_inbox(app, args->account_id, args->folder));
}

// "open_settings" and "open_compose" answer null, or the shell's window error text as it is.
Outcome window_opened(std::expected<void, std::string> opened) {
  if (!opened) return shell_text(std::move(opened.error()));
  return json::Value(nullptr);
}

Outcome run_open_settings(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return shell_text(args.error());
  auto account_id = args->optional_text("accountId");
  if (!account_id) return shell_text(account_id.error());
  return window_opened(open_settings_window(app.shell, std::move(*account_id), std::nullopt));
}

Outcome run_open_compose(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return shell_text(args.error());
  std::array<std::optional<std::string>, 5> fields;
  constexpr std::array<std::string_view, 5> names{"accountId", "to", "cc", "subject", "body"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto field = args->optional_text(names[i]);
    if (!field) return shell_text(field.error());
    fields[i] = std::move(*field);
  }
  return window_opened(open_compose(app.shell, std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                                    std::move(fields[3]), std::move(fields[4])));
}

// The commands on one message read their own request record; their failures arrive as a CommandError or
// as the shell's argument-error text.
template <CallResult (*Call)(App&, std::string_view, std::string_view)>
Outcome message_command(App& app, std::string_view command, std::string_view raw) {
  CallResult result = Call(app, command, raw);
  if (result) return std::move(*result);
  if (auto* error = std::get_if<CommandError>(&result.error())) return std::unexpected(Failure(std::move(*error)));
  return shell_text(std::get<std::string>(std::move(result.error())));
}

template <AccountCommand Run>
Outcome account_command(App& app, std::string_view command, std::string_view raw) {
  AccountOutcome outcome = Run(app, command, raw);
  if (outcome) return std::move(*outcome);
  if (const auto* error = std::get_if<CommandError>(&outcome.error())) return std::unexpected(Failure(*error));
  return shell_text(std::get<ArgumentText>(outcome.error()).text);
}

constexpr std::array<Entry, 25> kCommands{{
    {"list_accounts", Runs::Task, account_command<run_list_accounts>},
    {"list_messages", Runs::Main, run_list_messages},
    {"list_folder_counts", Runs::Main, account_command<run_list_folder_counts>},
    {"list_contacts", Runs::Main, account_command<run_list_contacts>},
    {"save_signature", Runs::Task, account_command<run_save_signature>},
    {"save_account_appearance", Runs::Task, account_command<run_save_account_appearance>},
    {"set_icloud_sync", Runs::Task, account_command<run_set_icloud_sync>},
    {"delete_account", Runs::Task, account_command<run_delete_account>},
    {"cancel_oauth", Runs::Main, account_command<run_cancel_oauth>},
    {"set_titlebar_fill", Runs::Main, account_command<run_set_titlebar_fill>},
    {"app_distribution", Runs::Main, account_command<run_app_distribution>},
    {"open_settings", Runs::Main, run_open_settings},
    {"open_compose", Runs::Main, run_open_compose},
    {"refresh_inbox", Runs::Task, run_refresh_inbox},
    {"read_message", Runs::Task, message_command<call_read_message>},
    {"preload_messages", Runs::Task, message_command<call_preload_messages>},
    {"message_action", Runs::Task, message_command<call_message_action>},
    {"message_file_preview", Runs::Task, message_command<call_message_file_preview>},
    {"open_message_file", Runs::Task, message_command<call_open_message_file>},
    {"send_message", Runs::Task, message_command<call_send_message>},
    {"save_account", Runs::Task, account_command<run_save_account>},
    {"connect_provider", Runs::Task, account_command<run_connect_provider>},
    // Waits for the person at the keyring's own unlock request: never on the window's thread.
    {"unlock_keyring", Runs::Task, account_command<run_unlock_keyring>},
    // A composer's own state, kept so that its page gets it back when it is loaded again.
    {"compose_state", Runs::Main, nullptr, run_compose_state},
    {"keep_compose_state", Runs::Main, nullptr, run_keep_compose_state},
}};

const Entry* find_command(std::string_view name) {
  auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const Entry& entry) { return entry.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

// Runs the body and answers. Nothing a body throws gets past here: the call is answered with the shell's
// failure text instead of being left pending (or, on the main thread, ending the program).
void run_and_answer(App& app, const Entry& entry, const shell::IncomingCall& call) {
  try {
    if (entry.window_body != nullptr) {
      auto answer = entry.window_body(app, call.window, entry.name, call.raw_args);
      if (answer) call.reply->resolve(std::move(*answer));
      else call.reply->reject(std::move(answer.error()));
      return;
    }
    Outcome outcome = entry.body(app, entry.name, call.raw_args);
    if (outcome) {
      call.reply->resolve(json::dump(*outcome));
    } else if (const auto* error = std::get_if<CommandError>(&outcome.error())) {
      call.reply->reject(command_error_code(*error));
    } else {
      call.reply->reject(std::get<ShellText>(outcome.error()).text);
    }
  } catch (...) {
    call.reply->reject(failed_unexpectedly_text(entry.name));
  }
}

}  // namespace

std::string unknown_command_text(std::string_view command) {
  return "Command `" + std::string(command) + "` not found.";
}

std::string failed_unexpectedly_text(std::string_view command) {
  return "Command `" + std::string(command) + "` failed unexpectedly.";
}

std::size_t command_count() { return kCommands.size(); }

bool dispatch_command(App& app, shell::IncomingCall call) {
  const Entry* entry = find_command(call.command);
  if (entry == nullptr) return false;
  if (entry->runs == Runs::Main) {
    run_and_answer(app, *entry, call);
  } else {
    app.runtime.spawn([&app, entry, call = std::move(call)] { run_and_answer(app, *entry, call); });
  }
  return true;
}

}  // namespace desktop_lib::commands
