/*
 * Adapts each account command to the dispatcher's calling shape. Every run_ function first parses
 * the raw JSON arguments for its command name, then pulls the fields it needs and calls the
 * matching body from the edits, listings, save or connect code. The result is turned into JSON. A
 * failure to read or check an argument leaves as an ArgumentText, while a failure inside the body
 * stays a CommandError, so the caller can tell the two apart in the variant. Commands that take a
 * request record read the record first and report its field errors through the arguments'
 * request_error.
 */
#include "commands/account_commands.hpp"

#include "commands/account_edits.hpp"
#include "commands/accounts.hpp"
#include "commands/arguments.hpp"
#include "commands/connect_provider.hpp"
#include "commands/save_account.hpp"

namespace desktop_lib::commands {
namespace {

namespace json = quenrift_mail_core::json;

// Wraps a parse message as the ArgumentText alternative, so every argument failure in this file
// leaves in one shape.
std::unexpected<std::variant<CommandError, ArgumentText>> argument_failure(std::string text) {
  return std::unexpected(std::variant<CommandError, ArgumentText>(ArgumentText{std::move(text)}));
}

// Turns a body's result into the outcome: a value goes through the to_json overload found for T,
// and a CommandError is carried over unchanged.
template <class T>
AccountOutcome answer(std::expected<T, CommandError> result) {
  if (!result) return std::unexpected(std::variant<CommandError, ArgumentText>(result.error()));
  return to_json(*result);
}

// For bodies that return nothing: success answers JSON null, so the page always receives a value.
AccountOutcome answer_null(std::expected<void, CommandError> result) {
  if (!result) return std::unexpected(std::variant<CommandError, ArgumentText>(result.error()));
  return json::Value(nullptr);
}

}  // namespace

// The arguments are read even though none are used, so a malformed argument payload is refused
// rather than ignored.
AccountOutcome run_list_accounts(App& app, std::string_view command, std::string_view raw) {
  if (auto args = Arguments::read(command, raw); !args) return argument_failure(args.error());
  return answer(list_accounts(app));
}

AccountOutcome run_list_folder_counts(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  // The id is passed on as given; list_folder_counts trims it, and an empty id makes its query
  // count across all accounts.
  auto id = args->text("accountId");
  if (!id) return argument_failure(id.error());
  return answer(list_folder_counts(app.state, *id));
}

AccountOutcome run_list_contacts(App& app, std::string_view command, std::string_view raw) {
  if (auto args = Arguments::read(command, raw); !args) return argument_failure(args.error());
  return answer(list_contacts(app.state));
}

AccountOutcome run_save_signature(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  auto record = args->request({"accountId", "html"}, 2);
  if (!record) return argument_failure(record.error());
  auto id = record->text("accountId");
  // Errors from fields of the record go through request_error, unlike top-level reads above, whose
  // error text is returned as it is.
  if (!id) return argument_failure(args->request_error(id.error()));
  auto html = record->text("html");
  if (!html) return argument_failure(args->request_error(html.error()));
  return answer(save_signature(app, SaveSignatureRequest{std::move(*id), std::move(*html)}));
}

AccountOutcome run_save_account_appearance(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  // Colour and icon are optional here, and absent means keep the stored value; whether at least
  // one was supplied is checked by the body, not by this reader.
  auto record = args->request({"accountId", "avatarColor", "avatarIcon"}, 1);
  if (!record) return argument_failure(record.error());
  auto id = record->text("accountId");
  if (!id) return argument_failure(args->request_error(id.error()));
  auto color = record->optional_text("avatarColor", json::Null::absent);
  if (!color) return argument_failure(args->request_error(color.error()));
  auto icon = record->optional_text("avatarIcon", json::Null::absent);
  if (!icon) return argument_failure(args->request_error(icon.error()));
  return answer(save_account_appearance(app, {std::move(*id), std::move(*color), std::move(*icon)}));
}

AccountOutcome run_set_icloud_sync(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  auto id = args->text("accountId");
  if (!id) return argument_failure(id.error());
  // The value must read as a boolean; the body then either clears a dismissal or forgets the
  // account's cards, depending on it.
  auto enabled = args->boolean("enabled");
  if (!enabled) return argument_failure(enabled.error());
  return answer(set_icloud_sync(app, *id, *enabled));
}

AccountOutcome run_delete_account(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  auto id = args->text("accountId");
  if (!id) return argument_failure(id.error());
  // Deletion has no value to return, so success answers null.
  return answer_null(delete_account(app, *id));
}

AccountOutcome run_cancel_oauth(App& app, std::string_view command, std::string_view raw) {
  if (auto args = Arguments::read(command, raw); !args) return argument_failure(args.error());
  return answer_null(cancel_oauth(app.state));
}

AccountOutcome run_set_titlebar_fill(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  // The four channels are read in the order red, green, blue, alpha, and the first one that is
  // missing or unreadable ends the command with nothing changed.
  double parts[4];
  const std::string_view keys[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; ++i) {
    auto value = args->number(keys[i]);
    if (!value) return argument_failure(value.error());
    parts[i] = *value;
  }
  // No range check happens here: set_titlebar_fill clamps each channel to 0..1, so red 1.7 becomes
  // 1 and NaN becomes 0.
  set_titlebar_fill(app.shell, parts[0], parts[1], parts[2], parts[3]);
  return json::Value(nullptr);
}

// Needs no app state; the answer is the text "store" or "direct".
AccountOutcome run_app_distribution(App&, std::string_view command, std::string_view raw) {
  if (auto args = Arguments::read(command, raw); !args) return argument_failure(args.error());
  return json::Value(app_distribution());
}

AccountOutcome run_unlock_keyring(App& app, std::string_view command, std::string_view raw) {
  if (auto args = Arguments::read(command, raw); !args) return argument_failure(args.error());
  // Blocks until the keyring answers. Its error text becomes a CommandError message, not an
  // argument failure.
  if (auto unlocked = app.secrets.unlock_keyring(); !unlocked) {
    return std::unexpected(CommandError::message(std::move(unlocked.error())));
  }
  return json::Value(nullptr);
}

AccountOutcome run_save_account(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  // The field list and its required count come from the save code, so this check and
  // read_save_account_request read the same fields.
  auto record = args->request(kSaveAccountFields, kSaveAccountRequiredFields);
  if (!record) return argument_failure(record.error());
  auto request = read_save_account_request(*record);
  if (!request) return argument_failure(args->request_error(request.error()));
  return answer(save_account(app, *request));
}

AccountOutcome run_connect_provider(App& app, std::string_view command, std::string_view raw) {
  auto args = Arguments::read(command, raw);
  if (!args) return argument_failure(args.error());
  auto record = args->request(kConnectProviderFields, kConnectProviderRequiredFields);
  if (!record) return argument_failure(record.error());
  auto request = read_connect_provider_request(*record);
  if (!request) return argument_failure(args->request_error(request.error()));
  // Only the token endpoint and the sign-in IMAP server are filled from the app; every other part
  // of ConnectSeams keeps its default.
  ConnectSeams seams;
  seams.sign_in.endpoint = app.token_endpoint;
  seams.imap_server = app.sign_in_imap_server;
  return answer(connect_provider(app, *request, seams));
}

}  // namespace desktop_lib::commands
