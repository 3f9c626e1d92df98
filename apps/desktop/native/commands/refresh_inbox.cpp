/*
 * Refreshes one folder of one account, or of every stored account, one account after another. For
 * each account it reads the stored account and its login, takes a generation from the sync gate,
 * sends kept seen marks, and fetches the folder snapshot on the blocking pool while no lock is
 * held. Then, holding the gate and then the database, it stores the snapshot only if that
 * generation is still current. Arrivals in the inbox or unread folder of every refreshed account
 * go out in one event, and the answer is the stored view of the folder, not the snapshot.
 */
#include "commands/refresh_inbox.hpp"

#include "commands/mail_access.hpp"

#include <algorithm>

#include <quenrift/mail/imap.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/folders.hpp"
#include "commands/read_message.hpp"
#include "db/accounts.hpp"
#include "db/seen_marks.hpp"

namespace desktop_lib::commands {
namespace {

using quenrift_mail_core::MailError;
using quenrift_mail_core::MailLogin;
using quenrift_mail_core::MailResult;
using quenrift_mail_core::imap::FolderSnapshot;
namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;

// At most this many arrivals travel in the event payload; its count still covers all of them.
constexpr std::size_t kAnnounced = 3;
// The largest value a UID or UIDVALIDITY can take on the wire; kept marks hold 64-bit values and
// are checked against this before they are narrowed.
constexpr std::int64_t kUidMax = 0xFFFFFFFF;

template <class T>
using Outcome = std::expected<T, CommandError>;

// A given id comes back as the only account, without checking that it exists. The database lock is
// taken first, so a database that cannot be locked fails the refresh either way.
Outcome<std::vector<std::string>> accounts_to_refresh(AppState& state, std::string_view trimmed_id) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  if (!trimmed_id.empty()) return std::vector<std::string>{std::string(trimmed_id)};
  auto accounts = db::list_accounts(**db);
  if (!accounts) return store_error(accounts.error());
  std::vector<std::string> ids;
  for (const db::AccountRecord& account : *accounts) ids.push_back(account.id);
  return ids;
}

// The generation taken here is the one refresh_account later asks the gate about before it writes
// anything.
Outcome<std::uint64_t> begin_refresh(AppState& state, std::string_view account_id) {
  auto gate = lock_gate(state);
  if (!gate) return std::unexpected(gate.error());
  return (*gate)->begin(account_id);
}

// A server that refused the first connection often takes the next one: one more attempt, at once.
Outcome<FolderSnapshot> fetch_on_blocking_pool(App& app, const quenrift_mail_core::ImapSettings& settings,
                                               const MailLogin& login, std::string_view folder_key) {
  auto fetched = app.runtime.run_blocking([&]() -> MailResult<FolderSnapshot> {
    auto first = quenrift_mail_core::imap::fetch_folder(settings, login, folder_key, app.imap_timeouts);
    if (first || first.error() != MailError::Unavailable) return first;
    return quenrift_mail_core::imap::fetch_folder(settings, login, folder_key, app.imap_timeouts);
  });
  // The outer failure means the pool job itself did not finish; the inner one is the IMAP error,
  // kept as its own kind.
  if (!fetched) return std::unexpected(CommandError::message(kRefreshInterrupted));
  if (!*fetched) return std::unexpected(CommandError(fetched->error()));
  return std::move(**fetched);
}

// Seen marks kept while the server could not be reached go out before the folder is read, so that the
// snapshot already holds them. Marks the server took, or answered for, are done with; the rest wait for the
// next refresh. Nothing here fails the refresh: the fetch that follows reports an absent server.
void send_seen_marks(App& app, std::string_view account_id, const quenrift_mail_core::ImapSettings& settings,
                     const MailLogin& login) {
  std::vector<db::SeenMark> marks;
  {
    auto db = lock_db(app.state);
    if (!db) return;
    auto found = db::seen_marks(**db, account_id);
    if (!found) return;
    marks = std::move(*found);
  }
  if (marks.empty()) return;
  auto settled = app.runtime.run_blocking([&] {
    std::vector<db::SeenMark> done;
    for (const db::SeenMark& mark : marks) {
      // A mark whose uid or validity lies outside 1..0xFFFFFFFF can never be sent, so it counts as
      // done and is dropped instead of staying kept.
      if (mark.uid <= 0 || mark.uid > kUidMax || mark.uid_validity <= 0 || mark.uid_validity > kUidMax) {
        done.push_back(mark);
        continue;
      }
      auto sent = quenrift_mail_core::imap::flag_seen(settings, login, mark.mailbox,
                                                      static_cast<std::uint32_t>(mark.uid_validity),
                                                      static_cast<std::uint32_t>(mark.uid), app.imap_timeouts);
      // Other failures, such as a refused login, neither drop the mark nor stop the loop.
      if (seen_mark_settled(sent)) {
        done.push_back(mark);
      } else if (sent.error() == MailError::Unavailable) {
        // Unavailable stops the loop: this mark and every later one stay kept, untried, for the
        // next refresh.
        break;
      }
    }
    return done;
  });
  // An interrupted pool job drops nothing. The database is locked again only after all the IMAP
  // work, never during it.
  if (!settled || settled->empty()) return;
  auto db = lock_db(app.state);
  if (!db) return;
  // A failed drop leaves the mark stored, so the next refresh sends it again.
  for (const db::SeenMark& mark : *settled)
    (void)db::drop_seen_mark(**db, account_id, mark.mailbox, mark.uid_validity, mark.uid);
}

// Replaces the stored special-folder names, but only with a list the server actually gave: after a failed
// LIST the snapshot knows no names, and the stored ones stay.
Outcome<void> store_folder_names(db::Connection& db, std::string_view account_id, const FolderSnapshot& snapshot) {
  if (!snapshot.folders_listed) return {};
  // The delete and every insert run in one transaction, and it is committed only after the last
  // insert.
  auto transaction = db::Transaction::begin(db);
  if (!transaction) return store_error(transaction.error());
  auto cleared = db.prepare("DELETE FROM mailboxes WHERE account_id = ?1");
  if (!cleared) return store_error(cleared.error());
  if (auto bound = cleared->bind(1, account_id); !bound) return store_error(bound.error());
  if (auto ran = cleared->run(); !ran) return store_error(ran.error());
  auto insert = db.prepare("INSERT INTO mailboxes (account_id, role, name) VALUES (?1, ?2, ?3)");
  if (!insert) return store_error(insert.error());
  for (const auto& [role, name] : snapshot.folders) {
    // Names under the "starred" role and blank names are never stored.
    if (role == "starred" || utf8::is_blank(name)) continue;
    insert->reset();
    if (auto bound = insert->bind(1, account_id); !bound) return store_error(bound.error());
    if (auto bound = insert->bind(2, role); !bound) return store_error(bound.error());
    if (auto bound = insert->bind(3, name); !bound) return store_error(bound.error());
    if (auto ran = insert->run(); !ran) return store_error(ran.error());
  }
  if (auto committed = transaction->commit(); !committed) return store_error(committed.error());
  return {};
}

std::vector<db::StoredMessage> stored_messages(const FolderSnapshot& snapshot) {
  std::vector<db::StoredMessage> out;
  out.reserve(snapshot.messages.size());
  for (const auto& message : snapshot.messages) {
    out.push_back(db::StoredMessage{message.uid, message.message_id, message.subject, message.sender_name,
                                    message.sender_address, message.date, message.unread, message.preview,
                                    message.flagged, message.has_attachments});
  }
  return out;
}

// Stages run with the gate held: the folder names, then the arrivals and the snapshot.
Outcome<std::vector<db::InboxArrival>> store_snapshot(AppState& state, std::string_view account_id,
                                                      std::string_view folder_key, const FolderSnapshot& snapshot) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  if (auto named = store_folder_names(**db, account_id, snapshot); !named) return std::unexpected(named.error());
  // Without a mailbox or a nonzero UIDVALIDITY only the folder names are written, and nothing is
  // announced.
  if (snapshot.mailbox.empty() || snapshot.uid_validity == 0) return std::vector<db::InboxArrival>{};

  const std::vector<db::StoredMessage> messages = stored_messages(snapshot);
  const std::vector<std::int64_t> uids(snapshot.uids.begin(), snapshot.uids.end());
  std::vector<db::InboxArrival> arrivals;
  // Only the inbox and unread folder keys give arrivals. They are looked up before apply_snapshot
  // writes the new rows.
  if (folder_key == "inbox" || folder_key == "unread") {
    auto found = db::inbox_arrivals(**db, account_id, snapshot.mailbox, snapshot.uid_validity, messages);
    if (!found) return store_error(found.error());
    arrivals = std::move(*found);
  }
  auto applied = db::apply_snapshot(**db, account_id, snapshot.mailbox, snapshot.uid_validity, messages, uids,
                                    folder_key == "starred");
  if (!applied) return store_error(applied.error());
  // Runs after apply_snapshot, so it works on the rows just written for this mailbox and validity.
  if (auto kept = db::keep_marked_rows_read(**db, account_id, snapshot.mailbox, snapshot.uid_validity); !kept)
    return store_error(kept.error());
  return arrivals;
}

// A single event carries the arrivals of every account. A throwing emit is swallowed because the
// data it reports is already stored.
void announce(App& app, const std::vector<db::InboxArrival>& arrivals) {
  if (arrivals.empty()) return;
  try {
    app.shell.emit_all(kMailArrivedEvent, json::dump(to_json(mail_arrived(arrivals))));
  } catch (...) {  // NOLINT(bugprone-empty-catch): an announcement that cannot be sent is dropped
  }
}

Outcome<std::vector<MessageView>> folder_view(AppState& state, std::string_view account_id,
                                              std::string_view folder_key) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto rows = db::list_messages(**db, account_id, folder_key);
  if (!rows) return store_error(rows.error());
  return message_view(*rows);
}

}  // namespace

// With 5 arrivals the payload has count 5 and the first 3 messages; with 2 it has count 2 and
// both.
MailArrived mail_arrived(const std::vector<db::InboxArrival>& arrivals) {
  MailArrived payload{arrivals.size(), {}};
  payload.messages.assign(arrivals.begin(), arrivals.begin() + std::min(arrivals.size(), kAnnounced));
  return payload;
}

// Gives {"count": n, "messages": [{"sender", "email", "subject"}, ...]}.
json::Value to_json(const MailArrived& payload) {
  json::Value messages = json::Value::array();
  for (const db::InboxArrival& arrival : payload.messages) {
    json::Value entry = json::Value::object();
    entry["sender"] = arrival.sender;
    entry["email"] = arrival.email;
    entry["subject"] = arrival.subject;
    messages.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["count"] = payload.count;
  out["messages"] = std::move(messages);
  return out;
}

std::expected<std::vector<db::InboxArrival>, CommandError> refresh_account(App& app, std::string_view account_id,
                                                                           std::string_view folder_key) {
  auto account = stored_account(app.state, account_id);
  if (!account) return std::unexpected(account.error());
  auto login = mail_login(app, *account);
  if (!login) return std::unexpected(login.error());
  // The generation is taken before the fetch, so the gate check after it covers the whole time the
  // IMAP work ran.
  auto generation = begin_refresh(app.state, account_id);
  if (!generation) return std::unexpected(generation.error());
  auto settings = imap_settings(*account);
  if (!settings) return std::unexpected(settings.error());
  send_seen_marks(app, account_id, *settings, *login);
  auto snapshot = fetch_on_blocking_pool(app, *settings, *login, folder_key);
  if (!snapshot) return std::unexpected(snapshot.error());

  // Gate outside, database inside, both held until everything is written.
  auto gate = lock_gate(app.state);
  if (!gate) return std::unexpected(gate.error());
  // A generation that is no longer current throws the fetched snapshot away. The Cancelled error
  // this gives ends refresh_inbox for every account.
  if (!(*gate)->current(account_id, *generation)) return std::unexpected(CommandError::Cancelled);
  return store_snapshot(app.state, account_id, folder_key, *snapshot);
}

bool RunningRefreshes::claim(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  // insert reports false in second when the id is already present, and then the set is left
  // unchanged.
  return running_.insert(account_id).second;
}

void RunningRefreshes::release(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  running_.erase(account_id);
}

std::expected<std::vector<MessageView>, CommandError> refresh_inbox(App& app, std::string_view account_id,
                                                                    std::optional<std::string_view> folder,
                                                                    RunningRefreshes* running) {
  // The folder is checked first, so a bad folder fails before any account is looked up.
  auto folder_key = normalize_folder(folder.value_or("inbox"));
  if (!folder_key) return std::unexpected(folder_key.error());
  const std::string_view trimmed_id = utf8::trim(account_id);
  auto accounts = accounts_to_refresh(app.state, trimmed_id);
  if (!accounts) return std::unexpected(accounts.error());
  // An empty list happens only when no id was given and no account is stored.
  if (accounts->empty()) return std::unexpected(CommandError::NotFound);

  std::vector<db::InboxArrival> arrivals;
  std::optional<CommandError> first_error;
  std::size_t refreshed = 0;
  for (const std::string& id : *accounts) {
    // An account the caller already holds is skipped; it counts neither as refreshed nor as an
    // error.
    if (running != nullptr && !running->claim(id)) continue;
    // Releases the claim on every way out of the loop body, the Cancelled return included. It
    // holds a reference to id, which lives until the end of that body.
    struct Release {
      RunningRefreshes* running;
      const std::string& id;
      ~Release() {
        if (running != nullptr) running->release(id);
      }
    } release{running, id};
    auto account_arrivals = refresh_account(app, id, *folder_key);
    if (account_arrivals) {
      arrivals.insert(arrivals.end(), account_arrivals->begin(), account_arrivals->end());
      ++refreshed;
    } else if (account_arrivals.error().kind() == CommandError::Cancelled) {
      // Returning here leaves the arrivals of accounts already stored unannounced, and later
      // accounts are not tried.
      return std::unexpected(CommandError::Cancelled);
    } else if (!first_error) {
      // Only the first error is kept; later failing accounts are skipped quietly while others may
      // still succeed.
      first_error = account_arrivals.error();
    }
  }
  announce(app, arrivals);
  // When every account was skipped by running and none failed, the answer is NotFound.
  if (refreshed == 0) return std::unexpected(first_error.value_or(CommandError::NotFound));
  // With exactly one account in the list the view is of trimmed_id. When no id was given and one
  // account is stored, trimmed_id is empty too.
  return folder_view(app.state, accounts->size() == 1 ? trimmed_id : std::string_view(""), *folder_key);
}

}  // namespace desktop_lib::commands
