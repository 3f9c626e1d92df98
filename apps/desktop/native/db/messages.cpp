/*
 * Keeps the local copy of each mail folder in line with the server. `apply_snapshot` works inside
 * one transaction: it drops rows under another UID validity and rows the server no longer lists,
 * upserts the fetched messages and raises the folder's sync cursor to the highest UID seen.
 * `inbox_arrivals` compares fetched messages with that cursor to find new unread inbox mail, so it
 * has to run before `apply_snapshot` raises the cursor past the same messages. The other calls
 * list rows for a folder view, look up a mailbox by role, or change or delete one message, all
 * through helpers that bind ?1 account, ?2 mailbox, ?3 validity and ?4 UID in that order.
 */
#include "db/messages.hpp"

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::db {

namespace {

namespace utf8 = quenrift_mail_core::utf8;

// An empty ?1 lists every account. ?2 is a folder key: 'inbox' and 'unread' read only the mailbox
// named exactly 'INBOX', 'starred' reads flagged messages from any mailbox, and any other key is
// taken as a role and looked up in `mailboxes` under the same account filter. Results come newest
// first, UID breaks ties, and at most 200 rows are returned.
constexpr std::string_view list_messages_sql =
    R"(SELECT account_id, mailbox, uid, uid_validity, subject, sender_name, sender_email, received_at, preview, unread, flagged, has_attachments
             FROM messages
             WHERE (?1 = '' OR account_id = ?1)
               AND (
                    (?2 = 'inbox' AND mailbox = 'INBOX')
                    OR (?2 = 'unread' AND mailbox = 'INBOX' AND unread = 1)
                    OR (?2 = 'starred' AND flagged = 1)
                    OR (?2 NOT IN ('inbox', 'unread', 'starred') AND mailbox IN (
                        SELECT name FROM mailboxes
                        WHERE role = ?2 AND (?1 = '' OR account_id = ?1)
                    ))
               )
             ORDER BY received_at DESC, uid DESC
             LIMIT 200)";

constexpr std::string_view mailbox_name_sql =
    "SELECT name FROM mailboxes WHERE account_id = ?1 AND role = ?2 LIMIT 1";

// This runs first in `apply_snapshot`, so that every later step sees only rows under the validity
// the server now reports.
constexpr std::string_view drop_other_validity_sql =
    "DELETE FROM messages WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity != ?3";

constexpr std::string_view clear_stars_sql = R"(UPDATE messages SET flagged = 0
             WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3)";

// A cursor of another validity is removed so that `stored_highest_uid` starts from 0, not from
// UIDs that under the new validity name other messages.
constexpr std::string_view drop_other_cursor_sql =
    "DELETE FROM sync_cursors WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity != ?3";

// This runs as one batch. A temporary table belongs to its connection, so it is created once and
// then emptied on every call, and UIDs from an earlier folder never count as present.
constexpr const char* prepare_remote_uids_sql =
    "CREATE TEMP TABLE IF NOT EXISTS quenrift_remote_uids (uid INTEGER PRIMARY KEY);"
    "DELETE FROM quenrift_remote_uids;";

// The primary key together with OR IGNORE lets a UID repeated in the server's list pass without
// failing the snapshot.
constexpr std::string_view insert_remote_uid_sql = "INSERT OR IGNORE INTO quenrift_remote_uids (uid) VALUES (?1)";

// Deletes this folder's rows under the given validity whose UID is missing from the temporary
// table. With an empty server list, that is every such row.
constexpr std::string_view drop_gone_sql = R"(DELETE FROM messages
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3
           AND NOT EXISTS (
             SELECT 1 FROM quenrift_remote_uids remote WHERE remote.uid = messages.uid
           ))";

// There is no validity filter here: by the time this runs, `apply_snapshot` has already deleted
// any cursor of another validity.
constexpr std::string_view highest_uid_sql =
    "SELECT highest_uid FROM sync_cursors WHERE account_id = ?1 AND mailbox = ?2";

// An upsert, never INSERT OR REPLACE: replacing deletes the row, and the delete would cascade into its body.
constexpr std::string_view upsert_message_sql = R"(INSERT INTO messages (
                account_id, mailbox, uid, uid_validity, message_id, subject,
                sender_name, sender_email, received_at, unread, preview, flagged, has_attachments
             ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
             ON CONFLICT(account_id, mailbox, uid_validity, uid) DO UPDATE SET
                message_id = excluded.message_id,
                subject = excluded.subject,
                sender_name = excluded.sender_name,
                sender_email = excluded.sender_email,
                received_at = excluded.received_at,
                unread = excluded.unread,
                preview = excluded.preview,
                flagged = excluded.flagged,
                has_attachments = excluded.has_attachments)";

// There is one cursor per account and mailbox, so a new validity overwrites the old cursor in
// place.
constexpr std::string_view upsert_cursor_sql = R"(INSERT INTO sync_cursors (account_id, mailbox, uid_validity, highest_uid)
         VALUES (?1, ?2, ?3, ?4)
         ON CONFLICT(account_id, mailbox) DO UPDATE SET
            uid_validity = excluded.uid_validity,
            highest_uid = excluded.highest_uid)";

constexpr std::string_view cursor_sql =
    "SELECT uid_validity, highest_uid FROM sync_cursors WHERE account_id = ?1 AND mailbox = ?2";

constexpr std::string_view delete_message_sql = R"(DELETE FROM messages
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

constexpr std::string_view set_unread_sql = R"(UPDATE messages SET unread = ?5
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

constexpr std::string_view set_flagged_sql = R"(UPDATE messages SET flagged = ?5
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

constexpr std::string_view mark_seen_sql = R"(UPDATE messages
         SET unread = 0
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

// The extra `unread = 1` makes the change count say whether the message was unread before the
// call.
constexpr std::string_view mark_seen_if_unread_sql = R"(UPDATE messages
             SET unread = 0
             WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4 AND unread = 1)";

// Arrival subjects are cut to this many characters as counted by `utf8::take_chars`.
constexpr std::size_t arrival_subject_chars = 140;

// The folder a statement works on: ?1 account, ?2 mailbox and, when given, ?3 validity.
Result<Statement> prepare_for_folder(Connection& db, std::string_view sql, std::string_view account_id,
                                     std::string_view mailbox, std::optional<std::int64_t> uid_validity) {
  auto statement = db.prepare(sql);
  if (!statement) return statement;
  if (auto bound = statement->bind(1, account_id); !bound) return fail(bound.error());
  if (auto bound = statement->bind(2, mailbox); !bound) return fail(bound.error());
  // Without a validity, ?3 stays unbound. That suits the statements that use only ?1 and ?2,
  // including `list_messages` passing its folder key as the mailbox.
  if (uid_validity) {
    if (auto bound = statement->bind(3, *uid_validity); !bound) return fail(bound.error());
  }
  return statement;
}

// Serves the folder-wide statements of `apply_snapshot`, each of which takes the validity as ?3.
Result<void> run_for_folder(Connection& db, std::string_view sql, std::string_view account_id,
                            std::string_view mailbox, std::int64_t uid_validity) {
  auto statement = prepare_for_folder(db, sql, account_id, mailbox, uid_validity);
  if (!statement) return fail(statement.error());
  return statement->run();
}

// ?1 account, ?2 mailbox, ?3 validity, ?4 uid: the one message a single-message statement works on.
Result<Statement> prepare_for_message(Connection& db, std::string_view sql, std::string_view account_id,
                                      std::string_view mailbox, std::int64_t uid_validity, std::int64_t uid) {
  // Builds on the folder binding, adding the UID as ?4.
  auto statement = prepare_for_folder(db, sql, account_id, mailbox, uid_validity);
  if (!statement) return statement;
  if (auto bound = statement->bind(4, uid); !bound) return fail(bound.error());
  return statement;
}

Result<void> run_for_message(Connection& db, std::string_view sql, std::string_view account_id,
                             std::string_view mailbox, std::int64_t uid_validity, std::int64_t uid,
                             std::optional<bool> value = std::nullopt) {
  auto statement = prepare_for_message(db, sql, account_id, mailbox, uid_validity, uid);
  if (!statement) return fail(statement.error());
  // ?5 carries the new value for the set-unread and set-flagged statements. The delete and
  // mark-seen statements have no ?5 and pass nothing.
  if (value) {
    if (auto bound = statement->bind(5, *value); !bound) return bound;
  }
  return statement->run();
}

// A flag column counts as set only when it holds exactly 1.
Result<bool> read_flag(const Statement& row, int column) {
  // For example, a stored 2 or -1 reads as false.
  auto value = row.integer(column);
  if (!value) return fail(value.error());
  return *value == 1;
}

// Columns are read by their position in `list_messages_sql`, and a failure on any of them discards
// the record.
Result<MessageRecord> read_message_record(const Statement& row) {
  MessageRecord record;
  for (auto [column, field] : {std::pair{0, &record.account_id}, {1, &record.mailbox}, {4, &record.subject},
                               {6, &record.sender_email}, {7, &record.received_at}, {8, &record.preview}}) {
    auto value = row.text(column);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  for (auto [column, field] : {std::pair{2, &record.uid}, {3, &record.uid_validity}}) {
    auto value = row.integer(column);
    if (!value) return fail(value.error());
    *field = *value;
  }
  // `sender_name` is the one column read as optional, so a NULL gives an empty optional instead of
  // an error.
  auto sender_name = row.optional_text(5);
  if (!sender_name) return fail(sender_name.error());
  record.sender_name = std::move(*sender_name);
  for (auto [column, field] : {std::pair{9, &record.unread}, {10, &record.flagged}, {11, &record.has_attachments}}) {
    auto value = read_flag(row, column);
    if (!value) return fail(value.error());
    *field = *value;
  }
  return record;
}

// Uses one prepared insert per UID. A failure stops partway, and `apply_snapshot` then returns
// before its commit.
Result<void> fill_remote_uids(Connection& db, const std::vector<std::int64_t>& server_uids) {
  if (auto prepared = db.exec_batch(prepare_remote_uids_sql); !prepared) return prepared;
  auto insert = db.prepare(insert_remote_uid_sql);
  if (!insert) return fail(insert.error());
  for (const std::int64_t uid : server_uids) {
    if (auto bound = insert->bind(1, uid); !bound) return bound;
    if (auto inserted = insert->run(); !inserted) return inserted;
  }
  return {};
}

Result<std::int64_t> stored_highest_uid(Connection& db, std::string_view account_id, std::string_view mailbox) {
  auto statement = prepare_for_folder(db, highest_uid_sql, account_id, mailbox, std::nullopt);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  // No cursor yields 0, so any listed UID above 0 raises the highest value.
  if (!*row) return 0;
  return statement->integer(0);
}

Result<void> bind_stored_message(Statement& upsert, const StoredMessage& message) {
  // Only the per-message parameters are bound here; ?1, ?2 and ?4 are bound once in
  // `upsert_messages` for the whole loop. Every bind runs before the first failure is returned.
  const Result<void> steps[] = {
      upsert.bind(3, message.uid),          upsert.bind(5, message.message_id),
      upsert.bind(6, message.subject),      upsert.bind(7, message.sender_name),
      upsert.bind(8, message.sender_email), upsert.bind(9, message.received_at),
      upsert.bind(10, message.unread),      upsert.bind(11, message.preview),
      upsert.bind(12, message.flagged),     upsert.bind(13, message.has_attachments),
  };
  for (const auto& step : steps) {
    if (!step) return step;
  }
  return {};
}

// Writes the listed messages and returns the highest UID among them and `highest`.
Result<std::int64_t> upsert_messages(Connection& db, std::string_view account_id, std::string_view mailbox,
                                     std::int64_t uid_validity, const std::vector<StoredMessage>& messages,
                                     std::int64_t highest) {
  // Example: a stored highest of 120 with messages 118 and 125 gives 125. With no messages, 120
  // comes back unchanged and the cursor is rewritten with it.
  auto upsert = db.prepare(upsert_message_sql);
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind(1, account_id); !bound) return fail(bound.error());
  if (auto bound = upsert->bind(2, mailbox); !bound) return fail(bound.error());
  if (auto bound = upsert->bind(4, uid_validity); !bound) return fail(bound.error());
  for (const auto& message : messages) {
    if (auto bound = bind_stored_message(*upsert, message); !bound) return fail(bound.error());
    if (auto written = upsert->run(); !written) return fail(written.error());
    highest = std::max(highest, message.uid);
  }
  return highest;
}

Result<void> upsert_cursor(Connection& db, std::string_view account_id, std::string_view mailbox,
                           std::int64_t uid_validity, std::int64_t highest_uid) {
  auto statement = prepare_for_folder(db, upsert_cursor_sql, account_id, mailbox, uid_validity);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind(4, highest_uid); !bound) return bound;
  return statement->run();
}

// The size check keeps longer names out: "Inbox" and "inbox" match, but "INBOX/Sent" does not.
bool is_inbox_name(std::string_view mailbox) { return mailbox.size() == 5 && utf8::ascii_lower(mailbox) == "inbox"; }

// The sender is the trimmed name, or the trimmed email when the name is missing or blank. The
// subject is trimmed before it is shortened.
InboxArrival arrival_of(const StoredMessage& message) {
  const std::string_view email = utf8::trim(message.sender_email);
  const std::string_view name = message.sender_name ? utf8::trim(*message.sender_name) : std::string_view();
  return InboxArrival{
      .sender = std::string(name.empty() ? email : name),
      .email = std::string(email),
      .subject = std::string(utf8::take_chars(utf8::trim(message.subject), arrival_subject_chars)),
  };
}

}  // namespace

Result<std::vector<MessageRecord>> list_messages(Connection& db, std::string_view account_id,
                                                 std::string_view folder_key) {
  // The folder key goes in as ?2 through the mailbox parameter. An error on any row discards the
  // rows already read.
  auto statement = prepare_for_folder(db, list_messages_sql, account_id, folder_key, std::nullopt);
  if (!statement) return fail(statement.error());
  std::vector<MessageRecord> records;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return records;
    auto record = read_message_record(*statement);
    if (!record) return fail(record.error());
    records.push_back(std::move(*record));
  }
}

Result<std::optional<std::string>> mailbox_name(Connection& db, std::string_view account_id, std::string_view role) {
  // The role is bound as ?2 in place of a mailbox. With no matching mailbox, the result is an
  // empty optional, not an error.
  auto statement = prepare_for_folder(db, mailbox_name_sql, account_id, role, std::nullopt);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto name = statement->text(0);
  if (!name) return fail(name.error());
  return std::optional<std::string>(std::move(*name));
}

Result<void> apply_snapshot(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, const std::vector<StoredMessage>& messages,
                            const std::vector<std::int64_t>& server_uids, bool clear_stars) {
  // Every early return below leaves before the commit is reached.
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  if (auto dropped = run_for_folder(db, drop_other_validity_sql, account_id, mailbox, uid_validity); !dropped) {
    return dropped;
  }
  // Clearing first and upserting afterwards leaves flagged only those messages the starred
  // snapshot lists as flagged.
  if (clear_stars) {
    if (auto cleared = run_for_folder(db, clear_stars_sql, account_id, mailbox, uid_validity); !cleared) {
      return cleared;
    }
  }
  if (auto dropped = run_for_folder(db, drop_other_cursor_sql, account_id, mailbox, uid_validity); !dropped) {
    return dropped;
  }
  // The temporary table must hold this snapshot's UIDs before the next delete reads it.
  if (auto filled = fill_remote_uids(db, server_uids); !filled) return filled;
  if (auto dropped = run_for_folder(db, drop_gone_sql, account_id, mailbox, uid_validity); !dropped) {
    return dropped;
  }
  // This is read after the cursor cleanup, so only a cursor of this validity can supply the
  // starting value.
  auto highest = stored_highest_uid(db, account_id, mailbox);
  if (!highest) return fail(highest.error());
  auto raised = upsert_messages(db, account_id, mailbox, uid_validity, messages, *highest);
  if (!raised) return fail(raised.error());
  // A starred snapshot lists flagged messages only: it says nothing of what is new in the folder, and a
  // cursor made from it would have the next inbox refresh announce every older unread message.
  if (!clear_stars) {
    if (auto cursor = upsert_cursor(db, account_id, mailbox, uid_validity, *raised); !cursor) return cursor;
  }
  return transaction->commit();
}

// Example: a cursor with validity 7 and highest UID 120, with fetched messages 119 unread, 121
// read and 122 unread, gives one arrival, for 122.
Result<std::vector<InboxArrival>> inbox_arrivals(Connection& db, std::string_view account_id,
                                                 std::string_view mailbox, std::int64_t uid_validity,
                                                 const std::vector<StoredMessage>& messages) {
  std::vector<InboxArrival> arrivals;
  // Only a mailbox named "inbox" in any ASCII case is considered; every other folder gives an
  // empty list.
  if (!is_inbox_name(mailbox)) return arrivals;
  auto statement = prepare_for_folder(db, cursor_sql, account_id, mailbox, std::nullopt);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  // With no cursor yet, nothing is announced, so a folder's first sync reports no arrivals.
  if (!*row) return arrivals;
  auto cursor_validity = statement->integer(0);
  if (!cursor_validity) return fail(cursor_validity.error());
  auto highest_uid = statement->integer(1);
  if (!highest_uid) return fail(highest_uid.error());
  // When the validity has changed, UIDs cannot be compared with the old highest, so nothing is
  // reported.
  if (*cursor_validity != uid_validity) return arrivals;
  for (const auto& message : messages) {
    if (message.unread && message.uid > *highest_uid) arrivals.push_back(arrival_of(message));
  }
  return arrivals;
}

Result<void> delete_message(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid) {
  return run_for_message(db, delete_message_sql, account_id, mailbox, uid_validity, uid);
}

Result<void> set_message_unread(Connection& db, std::string_view account_id, std::string_view mailbox,
                                std::int64_t uid_validity, std::int64_t uid, bool unread) {
  return run_for_message(db, set_unread_sql, account_id, mailbox, uid_validity, uid, unread);
}

Result<void> set_message_flagged(Connection& db, std::string_view account_id, std::string_view mailbox,
                                 std::int64_t uid_validity, std::int64_t uid, bool flagged) {
  return run_for_message(db, set_flagged_sql, account_id, mailbox, uid_validity, uid, flagged);
}

Result<void> mark_seen(Connection& db, std::string_view account_id, std::string_view mailbox,
                       std::int64_t uid_validity, std::int64_t uid) {
  return run_for_message(db, mark_seen_sql, account_id, mailbox, uid_validity, uid);
}

// True only when this call turned an unread row read. It is false for a message already read or
// one not stored.
Result<bool> mark_seen_if_unread(Connection& db, std::string_view account_id, std::string_view mailbox,
                                 std::int64_t uid_validity, std::int64_t uid) {
  if (auto ran = run_for_message(db, mark_seen_if_unread_sql, account_id, mailbox, uid_validity, uid); !ran) {
    return fail(ran.error());
  }
  // The change count belongs to the statement just run on this connection.
  return db.changes() > 0;
}

}  // namespace desktop_lib::db
