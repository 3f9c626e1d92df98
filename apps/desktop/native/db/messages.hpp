#pragma once
// Message rows and folder snapshots: every read and write of `messages` and `sync_cursors`, and the read of
// the special-folder names. A snapshot is applied in one transaction, so a failure or a crash leaves the folder
// wholly as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

// One message summary as the refresh writes it.
struct StoredMessage {
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  std::string subject;
  std::optional<std::string> sender_name;
  std::string sender_email;
  std::string received_at;
  bool unread = false;
  std::string preview;
  bool flagged = false;
  bool has_attachments = false;
};

// One row of a folder view.
struct MessageRecord {
  std::string account_id;
  std::string mailbox;
  std::int64_t uid = 0;
  std::int64_t uid_validity = 0;
  std::string subject;
  std::optional<std::string> sender_name;
  std::string sender_email;
  std::string received_at;
  std::string preview;
  bool unread = false;
  bool flagged = false;
  bool has_attachments = false;

  friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
};

// A new unread inbox message, announced by the new-mail event.
struct InboxArrival {
  std::string sender;
  std::string email;
  std::string subject;

  friend bool operator==(const InboxArrival&, const InboxArrival&) = default;
};

// Up to 200 rows of one folder view, newest first. `account_id` empty means every account; `folder_key` is
// "inbox", "unread", "starred" or a special-folder role.
Result<std::vector<MessageRecord>> list_messages(Connection& db, std::string_view account_id,
                                                 std::string_view folder_key);
Result<std::optional<std::string>> mailbox_name(Connection& db, std::string_view account_id, std::string_view role);

// Replaces the folder's stored state with the snapshot: rows of another validity go, rows the server no longer
// holds go, the listed messages are written, and the cursor rises to the highest listed UID.
Result<void> apply_snapshot(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, const std::vector<StoredMessage>& messages,
                            const std::vector<std::int64_t>& server_uids, bool clear_stars);

// The unread messages above the folder's cursor; must run before `apply_snapshot` of the same snapshot.
Result<std::vector<InboxArrival>> inbox_arrivals(Connection& db, std::string_view account_id,
                                                 std::string_view mailbox, std::int64_t uid_validity,
                                                 const std::vector<StoredMessage>& messages);

Result<void> delete_message(Connection& db, std::string_view account_id, std::string_view mailbox,
                            std::int64_t uid_validity, std::int64_t uid);
Result<void> set_message_unread(Connection& db, std::string_view account_id, std::string_view mailbox,
                                std::int64_t uid_validity, std::int64_t uid, bool unread);
Result<void> set_message_flagged(Connection& db, std::string_view account_id, std::string_view mailbox,
                                 std::int64_t uid_validity, std::int64_t uid, bool flagged);
Result<void> mark_seen(Connection& db, std::string_view account_id, std::string_view mailbox,
                       std::int64_t uid_validity, std::int64_t uid);
// True when the message was unread and is now read.
Result<bool> mark_seen_if_unread(Connection& db, std::string_view account_id, std::string_view mailbox,
                                 std::int64_t uid_validity, std::int64_t uid);

}  // namespace desktop_lib::db
