/*
 * Wraps the SQLite C API in owning types that turn each result code into a Result carrying the
 * message text. Connection owns the database handle and closes it through its deleter. Statement
 * owns a prepared statement, finalizes it the same way and keeps the raw connection pointer for
 * error text. Transaction holds a Connection pointer and rolls back in its destructor unless a
 * commit ended the transaction. The usual path is prepare, bind by 1-based index, step or run,
 * then read typed columns, which reject any other storage class rather than converting it.
 */
#include "db/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <climits>

namespace desktop_lib::db {

namespace {

// The database file is created before SQLite sees it so that it never exists with looser permissions; SQLite
// gives its journal files the permissions of the database file.
Result<void> create_private_file(const std::string& path) {
  // Neither value names an ordinary file for SQLite, so there is nothing to create.
  if (path == ":memory:" || path.empty()) return {};
  // Mode 0600 applies only when the file is created; an existing file keeps its permissions.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("unable to open database file");
  ::close(fd);
  return {};
}

}  // namespace

void Connection::Close::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }

Result<Connection> Connection::open(const std::string& path) {
  if (auto created = create_private_file(path); !created) return fail(created.error());
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before the code is checked, so a handle returned by a failed open is still closed.
  Connection connection(raw);
  if (code != SQLITE_OK) {
    return fail(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(code)));
  }
  // Only primary result codes are reported.
  sqlite3_extended_result_codes(raw, 0);
  // A locked database is retried for up to 5000 milliseconds before the call fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  return connection;
}

std::string Connection::error_text() const { return sqlite3_errmsg(handle_.get()); }

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_.get()); }

Result<void> Connection::exec_batch(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(handle_.get(), sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  // SQLite allocates the message, so it is freed after being copied; the generic text for the code
  // is used when no message was given.
  std::string text = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail("string or blob too big");
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Wrapped at once so the statement is finalized on every return path.
  Statement statement(handle_.get(), raw);
  if (code != SQLITE_OK) return fail(error_text());
  if (raw == nullptr) return fail("not an error");  // only white space or comments: nothing to run
  return statement;
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Result<void> Statement::bind(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail("string or blob too big");
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away after the bind.
  const int code = sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  // An empty optional binds SQL NULL; a present one binds as text.
  if (text) return bind(index, std::string_view(*text));
  if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) {
    // Resetting at the end lets the statement run again from the start; bound values stay bound.
    sqlite3_reset(statement_.get());
    return false;
  }
  // The text is taken before the reset, which may otherwise replace it.
  std::string text = sqlite3_errmsg(db_);
  sqlite3_reset(statement_.get());
  return fail(std::move(text));
}

// Steps until done and discards any rows, for statements run only for their effect.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() { sqlite3_reset(statement_.get()); }

std::unexpected<std::string> Statement::wrong_type(int column, const char* expected) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return fail("Invalid column type at index " + std::to_string(column) + " (" + (name ? name : "?") +
              "): expected " + expected);
}

Result<std::string> Statement::text(int column) const {
  // Strict type check: an integer or NULL in this column is an error, not converted text.
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) return wrong_type(column, "text");
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  // The length comes from column_bytes, read after column_text, so embedded NUL bytes are kept.
  const int length = sqlite3_column_bytes(statement_.get(), column);
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(length));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) return wrong_type(column, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

Result<Transaction> Transaction::begin(Connection& db) {
  // DEFERRED takes no lock until the first read or write inside the transaction.
  if (auto begun = db.exec_batch("BEGIN DEFERRED"); !begun) return fail(begun.error());
  return Transaction(&db);
}

Result<void> Transaction::commit() {
  Connection* db = db_;
  auto committed = db->exec_batch("COMMIT");
  // A failed COMMIT may leave the transaction open; the destructor then rolls it back.
  if (committed || sqlite3_get_autocommit(db->handle())) db_ = nullptr;
  return committed;
}

Transaction::~Transaction() {
  // Rolls back only when a transaction is open on the connection; any error from ROLLBACK is
  // ignored.
  if (db_ != nullptr && !sqlite3_get_autocommit(db_->handle())) {
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<std::optional<std::int64_t>> query_integer(Connection& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  // No row gives an empty optional; a NULL value fails through the integer type check.
  if (!*row) return std::optional<std::int64_t>{};
  auto value = statement->integer(0);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

}  // namespace desktop_lib::db
