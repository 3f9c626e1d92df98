#pragma once
// Seen marks the server has not taken yet. A message read from the local copy turns read at once; its \Seen
// flag follows on the server in the background. When the server cannot be reached then, the mark is kept
// here and sent before the account's next refresh, so that the refresh never turns the message unread again.
// A mark goes once the server took it, once the server says the message cannot take it, and with its
// message row (a message moved, gone from the server, or its account deleted).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

struct SeenMark {
  std::string mailbox;
  std::int64_t uid_validity = 0;
  std::int64_t uid = 0;

  friend bool operator==(const SeenMark&, const SeenMark&) = default;
};

// Keeps the mark of one stored message; a mark already kept stays as it is.
Result<void> keep_seen_mark(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid);
Result<void> drop_seen_mark(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid);
// The account's kept marks, oldest first.
Result<std::vector<SeenMark>> seen_marks(Connection& db, std::string_view account_id);
// Rows of the folder that still wait for their mark to reach the server stay read whatever a snapshot said.
Result<void> keep_marked_rows_read(Connection& db, std::string_view account_id, std::string_view mailbox,
                                   std::int64_t uid_validity);

}  // namespace desktop_lib::db
