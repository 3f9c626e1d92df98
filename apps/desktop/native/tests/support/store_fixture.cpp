/*
 * Test helpers over the store's SQLite connection: a self-deleting temporary directory, openers
 * that throw on failure, a schema rebuilt step by step to a given version, and readers that tag
 * each value with its storage class. Failures in exec and build_schema_at go through gtest
 * assertions, which return only from the helper itself, so callers keep running after one.
 */
#include "store_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "db/migrations.hpp"

namespace store_test {

using desktop_lib::db::Connection;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenrift-store-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the created
  // directory's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

Connection open_file(const std::string& path) {
  auto db = Connection::open(path);
  if (!db) throw std::runtime_error("open failed: " + db.error());
  return std::move(*db);
}

Connection open_migrated() {
  Connection db = open_file(":memory:");
  auto migrated = desktop_lib::db::migrate(db);
  if (!migrated) throw std::runtime_error("migrate failed: " + migrated.error());
  return db;
}

void build_schema_at(Connection& db, int version) {
  exec(db, "PRAGMA foreign_keys = ON");
  // Word for word as every earlier version of the program wrote it: the stored SQL text is compared too.
  exec(db,
       "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
       "            version INTEGER PRIMARY KEY,\n"
       "            note TEXT NOT NULL\n"
       "        );");
  // Steps run in order from 1, so version 0 leaves only the migrations table.
  for (int step = 1; step <= version; ++step) {
    auto applied = desktop_lib::db::apply_schema_version(db, step);
    ASSERT_TRUE(applied) << "version " << step << ": " << applied.error();
  }
}

void exec(Connection& db, std::string_view sql) {
  auto ran = db.exec_batch(std::string(sql).c_str());
  ASSERT_TRUE(ran) << sql << ": " << ran.error();
}

std::vector<Row> rows(Connection& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  std::vector<Row> out;
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.handle());
    return out;
  }
  while (sqlite3_step(raw) == SQLITE_ROW) {
    Row row;
    for (int column = 0; column < sqlite3_column_count(raw); ++column) {
      std::string value;
      switch (sqlite3_column_type(raw, column)) {
        case SQLITE_NULL: value = "NULL"; break;
        case SQLITE_INTEGER: value = "i:" + std::to_string(sqlite3_column_int64(raw, column)); break;
        // Floats and blobs also land here and are read through sqlite3_column_text with the "t:"
        // prefix.
        default: value = std::string("t:") + reinterpret_cast<const char*>(sqlite3_column_text(raw, column)); break;
      }
      row[sqlite3_column_name(raw, column)] = value;
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(raw);
  return out;
}

std::string single(Connection& db, std::string_view sql) {
  auto result = rows(db, sql);
  if (result.empty() || result.front().empty()) return "<none>";
  return result.front().begin()->second;
}

}  // namespace store_test
