#pragma once
// Account rows: every read and write of the `accounts` table. One statement per call, no transaction and no
// validation of our own: the table's CHECK constraints are the only guard, and a refused row comes back as the
// database's own error text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace desktop_lib::db {

// One account as read back, with the count of its unread inbox messages.
struct AccountRecord {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string imap_security;
  std::string username;
  std::string avatar_color;
  std::string avatar_icon;
  std::string signature_html;
  std::int64_t unread_count = 0;
  std::string auth_kind;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string smtp_username;
  bool icloud_sync = true;
  std::string icloud_updated_at;

  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// The settings written when an account is created or changed, in the order of the INSERT's parameters.
struct NewAccount {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string username;
  std::string avatar_color;
  std::string avatar_icon;
  std::string created_at;
  std::string auth_kind;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string smtp_username;
};

// Reads the eighteen columns of the account queries by position from the current row of `row`.
Result<AccountRecord> map_account(const Statement& row);

Result<std::optional<AccountRecord>> get_account(Connection& db, std::string_view id);
Result<std::vector<AccountRecord>> list_accounts(Connection& db);
Result<void> insert_account(Connection& db, const NewAccount& account);
// The same in one statement, with the sharing state given: a new account is never seen, not even after a
// crash, with a sharing state it was not saved with.
Result<void> insert_account(Connection& db, const NewAccount& account, bool icloud_sync,
                            std::string_view icloud_updated_at);
// True when exactly one row changed; created_at, signature_html and the iCloud columns are never written.
Result<bool> update_account(Connection& db, const NewAccount& account);
Result<bool> delete_account(Connection& db, std::string_view id);
Result<bool> set_icloud_sync(Connection& db, std::string_view id, bool enabled, std::string_view updated_at);
Result<void> forget_dismissed(Connection& db, std::string_view sync_key);
// Takes over an account card's settings; fails with "not_found" when the account is not in the table. The two
// statements deliberately share no transaction: when the second fails, the first stays applied.
Result<void> apply_icloud_account(Connection& db, const NewAccount& account, std::string_view signature_html,
                                  std::string_view updated_at);

}  // namespace desktop_lib::db
