/*
 * Stores and reads pending seen marks in pending_seen through four fixed SQL texts and one helper.
 * The helper prepares a statement, binds the account, mailbox and validity (and a UID when given),
 * then runs it. Marks are listed in insertion order by rowid. `keep_marked_rows_read` matches the
 * marks against messages to hold those rows read.
 */
#include "db/seen_marks.hpp"

#include <optional>

namespace desktop_lib::db {
namespace {

// OR IGNORE leaves an existing mark untouched, so it keeps its rowid and its place in the
// oldest-first list.
constexpr std::string_view keep_sql = R"(INSERT OR IGNORE INTO pending_seen (account_id, mailbox, uid_validity, uid)
         VALUES (?1, ?2, ?3, ?4))";

constexpr std::string_view drop_sql = R"(DELETE FROM pending_seen
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND uid = ?4)";

constexpr std::string_view list_sql = R"(SELECT mailbox, uid_validity, uid FROM pending_seen
         WHERE account_id = ?1 ORDER BY rowid)";

// Changes only rows that are still unread and of the same validity; a mark of an older validity
// changes nothing here.
constexpr std::string_view keep_read_sql = R"(UPDATE messages SET unread = 0
         WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3 AND unread = 1
           AND uid IN (SELECT uid FROM pending_seen
                       WHERE account_id = ?1 AND mailbox = ?2 AND uid_validity = ?3))";

Result<void> run(Connection& db, std::string_view sql, std::string_view account_id, std::string_view mailbox,
                 std::int64_t uid_validity, std::optional<std::int64_t> uid) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind(1, account_id); !bound) return bound;
  if (auto bound = statement->bind(2, mailbox); !bound) return bound;
  if (auto bound = statement->bind(3, uid_validity); !bound) return bound;
  // keep_read_sql has no fourth parameter, so binding index 4 would fail there; its caller passes
  // nullopt instead.
  if (uid) {
    if (auto bound = statement->bind(4, *uid); !bound) return bound;
  }
  return statement->run();
}

}  // namespace

Result<void> keep_seen_mark(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid) {
  return run(db, keep_sql, account_id, mailbox, uid_validity, uid);
}

Result<void> drop_seen_mark(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid) {
  return run(db, drop_sql, account_id, mailbox, uid_validity, uid);
}

Result<std::vector<SeenMark>> seen_marks(Connection& db, std::string_view account_id) {
  auto statement = db.prepare(list_sql);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind(1, account_id); !bound) return fail(bound.error());
  std::vector<SeenMark> marks;
  // Each step yields one mark until `step` reports the end, which also resets the statement.
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return marks;
    auto mailbox = statement->text(0);
    if (!mailbox) return fail(mailbox.error());
    auto uid_validity = statement->integer(1);
    if (!uid_validity) return fail(uid_validity.error());
    auto uid = statement->integer(2);
    if (!uid) return fail(uid.error());
    marks.push_back(SeenMark{std::move(*mailbox), *uid_validity, *uid});
  }
}

// Meant to run after a snapshot has written the folder's rows, so that marked rows turn read
// again.
Result<void> keep_marked_rows_read(Connection& db, std::string_view account_id, std::string_view mailbox,
                                   std::int64_t uid_validity) {
  return run(db, keep_read_sql, account_id, mailbox, uid_validity, std::nullopt);
}

}  // namespace desktop_lib::db
