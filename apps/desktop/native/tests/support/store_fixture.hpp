#pragma once
// Shared helpers for the store tests: databases in private temporary directories, older schemas rebuilt from
// the historic batches, and rows read back generically (type and value of every column) for comparisons.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace store_test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

desktop_lib::db::Connection open_file(const std::string& path);
// A fresh in-memory database brought to the current schema.
desktop_lib::db::Connection open_migrated();
// A database at exactly `version` (0 = only the empty version table), built from the historic batches.
void build_schema_at(desktop_lib::db::Connection& db, int version);

// Runs a batch and fails the current test when it fails.
void exec(desktop_lib::db::Connection& db, std::string_view sql);

// Each value rendered with its storage class: "NULL", "i:42", "t:text".
using Row = std::map<std::string, std::string>;
std::vector<Row> rows(desktop_lib::db::Connection& db, std::string_view sql);
std::string single(desktop_lib::db::Connection& db, std::string_view sql);

}  // namespace store_test
