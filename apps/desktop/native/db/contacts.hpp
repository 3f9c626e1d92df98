#pragma once
// The people the user writes to, counted per address for the contact list.

#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

// Counts each address once per listing (trimmed, ASCII letters lower-cased; blank ones skipped). No
// transaction: the first failure stops the call and the addresses before it stay counted.
Result<void> remember_contacts(Connection& db, const std::vector<std::string>& addresses);

}  // namespace desktop_lib::db
