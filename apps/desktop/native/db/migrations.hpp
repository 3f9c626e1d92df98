#pragma once
// The schema of the store and the procedure that brings a database of any earlier version to the current one.
// Each version is one fixed batch with one fixed note, applied in its own transaction.

#include <cstdint>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

inline constexpr std::int64_t current_schema_version = 16;

// Brings the database to the current version and leaves foreign keys switched on.
Result<void> migrate(Connection& db);
// Version 14: the accounts table rebuilt so that an account may keep any lower-case hex colour.
Result<void> allow_custom_avatar_color(Connection& db);
// Version 15, applied when the database is at version 14 or below.
Result<void> remember_message_files(Connection& db);

// The highest version recorded in schema_migrations (0 when none).
Result<std::int64_t> schema_version(Connection& db);
// Applies one version exactly as `migrate` does (its transaction, its note, and for the two table rebuilds
// the foreign-key switch around it). Also how older schemas are rebuilt for upgrade checks.
Result<void> apply_schema_version(Connection& db, int version);

}  // namespace desktop_lib::db
