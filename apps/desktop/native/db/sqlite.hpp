#pragma once
// A thin RAII layer over libsqlite3, written here because the store needs what general wrappers hide: the
// database's own error text taken at the failing call (before any rollback can overwrite it), batches in which
// every statement runs (sqlite3_exec), and column reads that refuse a value of the wrong storage class instead
// of converting it. Values only ever reach SQL as bound parameters.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace desktop_lib::db {

// A store failure is the display text of the database error that caused it.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

class Statement;

class Connection {
public:
  // Opens (creating when missing, readable by the owner only) the database file at `path`, with a busy
  // timeout of 5000 ms. ":memory:" opens a private in-memory database.
  static Result<Connection> open(const std::string& path);

  // Runs every statement of `sql` in turn.
  Result<void> exec_batch(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  // The current display text of the connection's last error.
  std::string error_text() const;
  sqlite3* handle() const { return handle_.get(); }

private:
  struct Close {
    void operator()(sqlite3* handle) const;
  };
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  std::unique_ptr<sqlite3, Close> handle_;
};

// One prepared statement. Parameters are numbered from 1, columns from 0, as in SQL.
class Statement {
public:
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, const std::optional<std::string>& text);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps to completion, ignoring rows: for statements that change data.
  Result<void> run();
  // Makes the statement ready to run again; bound values stay.
  void reset();

  // Strict reads: a column that does not hold the expected storage class is an error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;

private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  std::unexpected<std::string> wrong_type(int column, const char* expected) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// A deferred transaction that rolls back unless committed. Every failure's text is taken before the rollback
// runs, so the caller sees the database's own reason, not the rollback's.
class Transaction {
public:
  static Result<Transaction> begin(Connection& db);
  Result<void> commit();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;
};

// Convenience: prepare `sql`, bind nothing, and read the first column of the first row as an integer.
Result<std::optional<std::int64_t>> query_integer(Connection& db, std::string_view sql);

}  // namespace desktop_lib::db
