#pragma once
// Cached message bodies: the sanitised text and HTML of a message, its reply addresses and its file list, so
// that opening it again does not wait on the server. A body lives exactly as long as its message row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

struct CachedBody {
  std::string text_body;
  std::string html_body;
  std::vector<std::string> reply_to;
  std::vector<std::string> mail_to;
  std::vector<std::string> mail_cc;
  std::string attachments;  // the file-list JSON as stored; "" when never stored
  bool reply_to_present = false;
  bool attachments_present = false;

  // Bodies stored before the address or file columns existed are fetched again.
  bool complete() const { return reply_to_present && attachments_present; }
  friend bool operator==(const CachedBody&, const CachedBody&) = default;
};

// One address a line; line breaks inside an address become spaces so that it can never split in two.
std::string pack_addresses(const std::vector<std::string>& addresses);
std::vector<std::string> unpack_addresses(std::string_view packed);

struct BodyToCache {
  std::string text_body;
  std::string html_body;  // already sanitised
  std::vector<std::string> reply_to;
  std::vector<std::string> mail_to;
  std::vector<std::string> mail_cc;
  std::string attachments;  // file-list JSON
};

// Stores the body, then records on the message row whether it has files. Not one transaction: when the second
// statement fails, the body stays stored.
Result<void> cache_message_body(Connection& db, std::string_view account_id, std::string_view mailbox,
                                std::int64_t uid_validity, std::int64_t uid, const BodyToCache& body);
Result<std::optional<CachedBody>> cached_message_body(Connection& db, std::string_view account_id,
                                                      std::string_view mailbox, std::int64_t uid_validity,
                                                      std::int64_t uid);

}  // namespace desktop_lib::db
