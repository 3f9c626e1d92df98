#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <quenrift/mail/json.hpp>

#include "commands/arguments.hpp"
#include "commands/list_messages.hpp"
#include "commands/refresh_inbox.hpp"

namespace desktop_lib::commands {
namespace {

// A failure told in the shell's own words (argument errors, commands not built yet), sent unchanged.
struct ShellText {
  std::string text;
};

using Failure = std::variant<CommandError, ShellText>;
using Outcome = std::expected<json::Value, Failure>;
using Body = Outcome (*)(App&, std::string_view command, std::string_view raw_args);

enum class Runs { Main, Task };

struct Entry {
  std::string_view name;
  Runs runs;
  Body body;
};

std::unexpected<Failure> shell_text(std::string text) { return std::unexpected(Failure(ShellText{std::move(text)})); }

Outcome not_built(App&, std::string_view command, std::string_view) { return shell_text(not_built_text(command)); }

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

// Bodies not listed with a function of their own are built by later work and answer `not_built_text`.
constexpr std::array<Entry, 22> kCommands{{
    {"list_accounts", Runs::Main, not_built},
    {"list_messages", Runs::Main, run_list_messages},
    {"list_folder_counts", Runs::Main, not_built},
    {"list_contacts", Runs::Main, not_built},
    {"save_signature", Runs::Main, not_built},
    {"save_account_appearance", Runs::Main, not_built},
    {"set_icloud_sync", Runs::Main, not_built},
    {"delete_account", Runs::Main, not_built},
    {"cancel_oauth", Runs::Main, not_built},
    {"set_titlebar_fill", Runs::Main, not_built},
    {"app_distribution", Runs::Main, not_built},
    {"open_settings", Runs::Main, not_built},
    {"open_compose", Runs::Main, not_built},
    {"refresh_inbox", Runs::Task, run_refresh_inbox},
    {"read_message", Runs::Task, not_built},
    {"preload_messages", Runs::Task, not_built},
    {"message_action", Runs::Task, not_built},
    {"message_file_preview", Runs::Task, not_built},
    {"open_message_file", Runs::Task, not_built},
    {"send_message", Runs::Task, not_built},
    {"save_account", Runs::Task, not_built},
    {"connect_provider", Runs::Task, not_built},
}};

const Entry* find_command(std::string_view name) {
  auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const Entry& entry) { return entry.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

// Runs the body and answers. Nothing a body throws gets past here: the call is answered with the shell's
// failure text instead of being left pending (or, on the main thread, ending the program).
void run_and_answer(App& app, const Entry& entry, const shell::IncomingCall& call) {
  try {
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

std::string not_built_text(std::string_view command) {
  return "The command `" + std::string(command) + "` is not available in this build yet.";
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
