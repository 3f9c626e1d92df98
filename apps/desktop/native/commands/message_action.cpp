/*
 * Carries out one named action on one message. The request is read from the arguments, and the
 * action name is looked up in a fixed table. For a move, the target folder is resolved from the
 * account's folder roles. The server is then changed through server_call, and only after that
 * succeeds is the local store updated to match. An unknown action name is reported as
 * InvalidFolder. A move to the folder the message is already in succeeds without contacting the
 * server.
 */
#include "commands/message_action.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include <quenrift/mail/imap.hpp>

#include "commands/folders.hpp"
#include "commands/mail_access.hpp"
#include "commands/message_commands.hpp"
#include "db/messages.hpp"
#include "db/seen_marks.hpp"

namespace desktop_lib::commands {
namespace {

namespace imap = quenrift_mail_core::imap;

// The upper bound passed to integer() for both UID fields, so the uint32 casts when building the
// request cannot truncate.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// Selects which local store update follows a successful server change; moves use Delete because
// the row leaves its folder.
enum class StoreChange { Unread, Flagged, Delete };

// One row per action: the flag to change (and how), or the folder to move to (a role, or the inbox itself).
struct Action {
  std::string_view name;
  std::string_view flag;  // empty for a move
  // For flag actions, true sets the flag on the server and false clears it; ignored for moves.
  bool add = false;
  std::string_view role;    // move actions: the folder role; empty with a fixed target
  std::string_view target;  // move actions: a fixed server folder
  StoreChange change = StoreChange::Delete;
};

// read and unread both use StoreChange::Unread, told apart by add. notSpam has no role and goes
// straight to the fixed folder INBOX.
constexpr std::array<Action, 8> kActions{{
    {"read", "Seen", true, "", "", StoreChange::Unread},
    {"unread", "Seen", false, "", "", StoreChange::Unread},
    {"star", "Flagged", true, "", "", StoreChange::Flagged},
    {"unstar", "Flagged", false, "", "", StoreChange::Flagged},
    {"spam", "", false, "junk", "", StoreChange::Delete},
    {"trash", "", false, "trash", "", StoreChange::Delete},
    {"archive", "", false, "archive", "", StoreChange::Delete},
    {"notSpam", "", false, "", "INBOX", StoreChange::Delete},
}};

// Names match exactly and case-sensitively; null means the action is unknown.
const Action* find_action(std::string_view name) {
  auto found = std::find_if(kActions.begin(), kActions.end(), [&](const Action& a) { return a.name == name; });
  return found == kActions.end() ? nullptr : &*found;
}

std::expected<std::string, CommandError> move_target(AppState& state, const Action& action,
                                                     const std::string& account_id) {
  // A fixed-target move needs no database lookup.
  if (action.role.empty()) return std::string(action.target);
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto name = db::mailbox_name(**db, account_id, action.role);
  if (!name) return store_error(name.error());
  // An account with no folder stored for the role gets InvalidFolder rather than a move to a
  // guessed name.
  if (!*name) return std::unexpected(CommandError::InvalidFolder);
  return std::move(**name);
}

std::expected<void, CommandError> apply_locally(AppState& state, const Action& action,
                                                const MessageActionRequest& request, const std::string& mailbox) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  db::Result<void> changed;
  switch (action.change) {
    case StoreChange::Unread:
      // The unread value is !action.add: setting Seen means the message is no longer unread.
      changed = db::set_message_unread(**db, request.account_id, mailbox, request.uid_validity, request.uid, !action.add);
      // The server now holds what the person chose last; a seen mark kept from an earlier read would undo it.
      if (changed) changed = db::drop_seen_mark(**db, request.account_id, mailbox, request.uid_validity, request.uid);
      break;
    case StoreChange::Flagged:
      changed = db::set_message_flagged(**db, request.account_id, mailbox, request.uid_validity, request.uid, action.add);
      break;
    case StoreChange::Delete:
      // The row leaves its old folder; no row is created here for the target folder.
      changed = db::delete_message(**db, request.account_id, mailbox, request.uid_validity, request.uid);
      break;
  }
  if (!changed) return store_error(changed.error());
  return {};
}

}  // namespace

std::expected<MessageActionRequest, std::string> message_action_request(const Arguments& args) {
  auto record = args.request({"accountId", "mailbox", "uid", "uidValidity", "action"}, 5);
  if (!record) return std::unexpected(record.error());
  auto account_id = record->text("accountId");
  if (!account_id) return std::unexpected(args.request_error(account_id.error()));
  auto mailbox = record->text("mailbox");
  if (!mailbox) return std::unexpected(args.request_error(mailbox.error()));
  auto uid = record->integer("uid", kU32);
  if (!uid) return std::unexpected(args.request_error(uid.error()));
  auto uid_validity = record->integer("uidValidity", kU32);
  if (!uid_validity) return std::unexpected(args.request_error(uid_validity.error()));
  auto action = record->text("action");
  if (!action) return std::unexpected(args.request_error(action.error()));
  return MessageActionRequest{std::move(*account_id), std::move(*mailbox), static_cast<std::uint32_t>(*uid),
                              static_cast<std::uint32_t>(*uid_validity), std::move(*action)};
}

// The account is looked up first, so a missing account answers NotFound even when the action name
// is unknown as well.
std::expected<void, CommandError> message_action(App& app, const MessageActionRequest& request) {
  auto account = stored_account(app.state, request.account_id);
  if (!account) return std::unexpected(account.error());
  const std::string mailbox = effective_mailbox(request.mailbox);
  const Action* action = find_action(request.action);
  if (action == nullptr) return std::unexpected(CommandError::InvalidFolder);

  std::optional<std::string> target;
  if (action->flag.empty()) {
    auto found = move_target(app.state, *action, request.account_id);
    if (!found) return std::unexpected(found.error());
    // The comparison uses the effective mailbox. For example, notSpam on a message whose mailbox
    // is blank gives "INBOX" on both sides and returns here.
    if (*found == mailbox) return {};  // already there
    target = std::move(*found);
  }
  // The login and settings are obtained only after the cheap local checks, so an early return
  // never triggers a token refresh.
  auto login = mail_login(app, *account);
  if (!login) return std::unexpected(login.error());
  auto settings = imap_settings(*account);
  if (!settings) return std::unexpected(settings.error());

  std::expected<void, CommandError> on_server;
  if (target) {
    // server_call runs this on the blocking pool and repeats it once if the first try finds the
    // server unavailable.
    on_server = server_call(
        app,
        [&] {
          return imap::move_message(*settings, *login, mailbox, request.uid_validity, request.uid, *target,
                                    app.imap_timeouts);
        },
        kMovingInterrupted);
  } else {
    on_server = server_call(
        app,
        [&] {
          return imap::set_message_flag(*settings, *login, mailbox, request.uid_validity, request.uid, action->flag,
                                        action->add, app.imap_timeouts);
        },
        kUpdatingInterrupted);
  }
  // When the server refuses, the store is left untouched, so the local view keeps matching the
  // server.
  if (!on_server) return std::unexpected(on_server.error());
  // A store failure here is still reported, although the server change has already taken place.
  return apply_locally(app.state, *action, request, mailbox);
}

CallResult call_message_action(App& app, std::string_view command, std::string_view raw_args) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(CallFailure(args.error()));
  auto request = message_action_request(*args);
  if (!request) return std::unexpected(CallFailure(request.error()));
  auto done = message_action(app, *request);
  if (!done) return std::unexpected(CallFailure(done.error()));
  // Success answers with a JSON null.
  return nullptr;
}

}  // namespace desktop_lib::commands
