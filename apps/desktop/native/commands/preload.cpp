/*
 * Warms the body cache for messages the page expects to be opened soon. `preload_messages` groups
 * the first entries of a request by account, folder and UID validity, and builds a key naming
 * exactly those groups. It then claims the shared control with `begin_preload`: a request equal to
 * the active run returns at once, while any other request raises the generation, so an older run
 * finds itself superseded at its next `preload_is_current` check. Each group skips bodies already
 * cached complete, fetches the rest in one server session and stores them. `end_preload` clears
 * the active flag only for the generation that is still current.
 */
#include "commands/preload.hpp"

#include <algorithm>
#include <limits>

#include <quenrift/mail/parties.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/folders.hpp"
#include "commands/mail_access.hpp"
#include "commands/message_commands.hpp"
#include "db/bodies.hpp"

namespace desktop_lib::commands {
namespace {

namespace imap = quenrift_mail_core::imap;
namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::MailError;
using quenrift_mail_core::MailResult;

// This is the upper bound passed to the integer readers, so the casts to uint32_t below lose
// nothing.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
// These control characters separate fields and groups in `preload_key`.
constexpr char kFieldSeparator[] = "\x1f";
constexpr char kGroupSeparator[] = "\x1e";

std::expected<PreloadMessage, std::string> preload_message(const json::Value& value) {
  auto record = json::Record::open(value, {"accountId", "mailbox", "uid", "uidValidity"}, 1);
  if (!record) return std::unexpected(record.error());
  auto account_id = record->text("accountId");
  if (!account_id) return std::unexpected(account_id.error());
  auto mailbox = record->optional_text("mailbox");
  if (!mailbox) return std::unexpected(mailbox.error());
  // A missing uid or uidValidity reads as 0 below, and `preload_groups` drops such entries, so
  // they are ignored instead of failing the request.
  auto uid = record->optional_integer("uid", kU32);
  if (!uid) return std::unexpected(uid.error());
  auto uid_validity = record->optional_integer("uidValidity", kU32);
  if (!uid_validity) return std::unexpected(uid_validity.error());
  return PreloadMessage{std::move(*account_id), mailbox->value_or(""), static_cast<std::uint32_t>(uid->value_or(0)),
                        static_cast<std::uint32_t>(uid_validity->value_or(0))};
}

// Claims the control for a request of `key`: the run's own generation, or none when the active run already
// covers the same messages.
std::expected<std::optional<std::uint64_t>, CommandError> begin_preload(const PreloadHandle& control,
                                                                        const std::string& key) {
  auto locked = control->lock();
  // A poisoned control is reported as a busy database.
  if (!locked) return std::unexpected(CommandError::message(kDatabaseBusy));
  PreloadControl& state = **locked;
  // An empty optional tells the caller that this exact set is already being warmed.
  if (state.active && state.key == key) return std::optional<std::uint64_t>();
  // The generation wraps from the maximum to 1 and never takes 0. For example, a generation of 5
  // becomes 6.
  state.generation = state.generation == std::numeric_limits<std::uint64_t>::max() ? 1 : state.generation + 1;
  state.key = key;
  state.active = true;
  return std::optional<std::uint64_t>(state.generation);
}

// Only the run that is still current clears the flag, so a superseded run never ends its successor.
void end_preload(const PreloadHandle& control, std::uint64_t generation) {
  auto locked = control->lock();
  // If the lock fails, the flag is left as it is.
  if (locked && (*locked)->generation == generation) (*locked)->active = false;
}

// The UIDs whose cached body is missing or incomplete; a failed lookup counts as missing.
std::vector<std::uint32_t> uncached(AppState& state, const PreloadGroup& group) {
  auto db = lock_db(state);
  // If the store cannot be locked, every UID is treated as missing and fetched.
  if (!db) return group.uids;
  std::vector<std::uint32_t> missing;
  for (std::uint32_t uid : group.uids) {
    auto cached = db::cached_message_body(**db, group.account, group.mailbox, group.uid_validity, uid);
    // A lookup error, a missing row and an incomplete row all lead to a fetch.
    if (!cached || !*cached || !(*cached)->complete()) missing.push_back(uid);
  }
  return missing;
}

void store_bodies(AppState& state, const PreloadGroup& group, const std::vector<imap::PrefetchedBody>& bodies) {
  auto db = lock_db(state);
  if (!db) return;
  for (const imap::PrefetchedBody& body : bodies) {
    db::BodyToCache row{body.text, body.html, body.reply_to, body.to, body.cc,
                        quenrift_mail_core::text::files_json(body.files)};
    // The first failed write stops storing; the remaining bodies are dropped and downloaded when
    // opened.
    if (!db::cache_message_body(**db, group.account, group.mailbox, group.uid_validity, body.uid, row)) return;
  }
}

// Everything that goes wrong for one group is dropped: the page is never told, and a body not stored here
// is downloaded when the message is opened.
void warm_group(App& app, const PreloadGroup& group, const PreloadHandle& control, std::uint64_t generation) {
  // The cache is checked before any login, so a fully cached group opens no session.
  std::vector<std::uint32_t> fetch = uncached(app.state, group);
  if (fetch.empty()) return;
  auto account = stored_account(app.state, group.account);
  if (!account) return;
  auto login = mail_login(app, *account);
  if (!login) return;
  auto settings = imap_settings(*account);
  if (!settings) return;
  // Any error from the server call is dropped; only a successful result is stored.
  auto bodies = server_call(
      app,
      [&] {
        return preload_group(*settings, *login, group.mailbox, group.uid_validity, fetch, control, generation,
                             app.imap_timeouts);
      },
      "");
  if (bodies) store_bodies(app.state, group, *bodies);
}

}  // namespace

std::expected<PreloadRequest, std::string> preload_request(const Arguments& args) {
  auto record = args.request({"messages"}, 0);
  if (!record) return std::unexpected(record.error());
  auto found = record->find("messages");
  if (!found) return std::unexpected(args.request_error(found.error()));
  PreloadRequest request;
  // A null `messages` gives an empty request, which `preload_messages` ends at once.
  if (*found == nullptr) return request;
  if (!(*found)->is_array()) return std::unexpected(args.request_error("invalid type for field `messages`"));
  for (const json::Value& element : **found) {
    auto message = preload_message(element);
    // One bad entry rejects the whole request, with the field name in front of its error.
    if (!message) return std::unexpected(args.request_error("field `messages`: " + message.error()));
    request.messages.push_back(std::move(*message));
  }
  return request;
}

std::vector<PreloadGroup> preload_groups(const std::vector<PreloadMessage>& messages) {
  std::vector<PreloadGroup> groups;
  // The cap counts unusable entries too: if the first eight entries all have uid 0, nothing is
  // warmed, even when later entries are valid.
  const std::size_t considered = std::min(messages.size(), kPreloadLimit);
  for (std::size_t i = 0; i < considered; ++i) {
    const PreloadMessage& message = messages[i];
    // The account is trimmed, so " a " and "a" land in one group, and a blank account is skipped.
    const std::string_view account = utf8::trim(message.account_id);
    if (message.uid == 0 || message.uid_validity == 0 || account.empty()) continue;
    // A blank mailbox is grouped with the name it resolves to, so both kinds of entry share one
    // session.
    const std::string mailbox = effective_mailbox(message.mailbox);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const PreloadGroup& g) {
      return g.account == account && g.mailbox == mailbox && g.uid_validity == message.uid_validity;
    });
    if (group == groups.end()) {
      groups.push_back(PreloadGroup{std::string(account), mailbox, {}, message.uid_validity});
      // The iterator is taken again from `end`, because `push_back` may have invalidated the old
      // one.
      group = groups.end() - 1;
    }
    if (std::find(group->uids.begin(), group->uids.end(), message.uid) == group->uids.end())
      group->uids.push_back(message.uid);
  }
  return groups;
}

// For example, account "a", folder "INBOX", validity 7 and UIDs 3 and 5, followed by account "b",
// folder "Sent", validity 9 and UID 2, give "a␟INBOX␟7␟3,5␞b␟Sent␟9␟2". The same messages in
// another order give a different key, so the new request supersedes the running one.
std::string preload_key(const std::vector<PreloadGroup>& groups) {
  std::string key;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const PreloadGroup& group = groups[g];
    if (g > 0) key += kGroupSeparator;
    key += group.account + kFieldSeparator + group.mailbox + kFieldSeparator + std::to_string(group.uid_validity) +
           kFieldSeparator;
    for (std::size_t i = 0; i < group.uids.size(); ++i) {
      if (i > 0) key += ',';
      key += std::to_string(group.uids[i]);
    }
  }
  return key;
}

bool preload_is_current(const PreloadHandle& control, std::uint64_t generation) {
  auto locked = control->lock();
  // A poisoned control returns false, so the run stops.
  return locked && (*locked)->active && (*locked)->generation == generation;
}

MailResult<std::vector<imap::PrefetchedBody>> preload_group(const quenrift_mail_core::ImapSettings& settings,
                                                            const quenrift_mail_core::MailLogin& login,
                                                            std::string_view mailbox, std::uint32_t uid_validity,
                                                            std::vector<std::uint32_t> uids,
                                                            const PreloadHandle& control, std::uint64_t generation,
                                                            const quenrift_mail_core::net::NetTimeouts& timeouts) {
  // The callback lets `prefetch_bodies` ask whether this run is still current, so a newer request
  // can end the session early.
  return imap::prefetch_bodies(settings, login, mailbox, uid_validity, std::move(uids),
                               [&control, generation] { return preload_is_current(control, generation); }, timeouts);
}

std::expected<void, CommandError> preload_messages(App& app, const PreloadRequest& request) {
  const std::vector<PreloadGroup> groups = preload_groups(request.messages);
  // With no usable entries the control is not touched, so a running preload carries on.
  if (groups.empty()) return {};
  const PreloadHandle control = app.state.preload;
  auto generation = begin_preload(control, preload_key(groups));
  if (!generation) return std::unexpected(generation.error());
  if (!*generation) return {};
  for (const PreloadGroup& group : groups) {
    // The check comes before each group, so a superseded run opens no new session.
    if (!preload_is_current(control, **generation)) break;
    warm_group(app, group, control, **generation);
  }
  // This runs after a break as well; it clears the flag only if this generation is still current.
  end_preload(control, **generation);
  return {};
}

CallResult call_preload_messages(App& app, std::string_view command, std::string_view raw_args) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(CallFailure(args.error()));
  auto request = preload_request(*args);
  if (!request) return std::unexpected(CallFailure(request.error()));
  auto done = preload_messages(app, *request);
  if (!done) return std::unexpected(CallFailure(done.error()));
  // The page gets null whatever happened to the groups.
  return nullptr;
}

}  // namespace desktop_lib::commands
