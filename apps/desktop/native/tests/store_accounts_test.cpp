// Account rows: what is written comes back, the columns a caller must not touch stay, ports read at full
// width, and deleting an account takes everything stored under it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/accounts.hpp"
#include "store_fixture.hpp"

namespace {

using namespace desktop_lib::db;
using store_test::exec;
using store_test::single;

// Builds an account whose IMAP and SMTP settings differ, ports 993 and 465, usernames user and
// user-out, so a test can tell which column it reads; only id, name and email vary.
NewAccount account(std::string id, std::string display_name, std::string email) {
  return NewAccount{.id = std::move(id),
                    .email = std::move(email),
                    .display_name = std::move(display_name),
                    .imap_host = "imap.example.org",
                    .imap_port = 993,
                    .imap_security = "ssl",
                    .username = "user",
                    .avatar_color = "#2563eb",
                    .avatar_icon = "",
                    .created_at = "2024-01-01T00:00:00+00:00",
                    .auth_kind = "password",
                    .smtp_host = "smtp.example.org",
                    .smtp_port = 465,
                    .smtp_security = "ssl",
                    .smtp_username = "user-out"};
}

TEST(StoreAccounts, InsertedAccountReadsBackWithDefaultsAndInboxUnreadCount) {
  Connection db = store_test::open_migrated();
  // A fresh migrated store lists no accounts; value() throws if the list itself fails.
  EXPECT_TRUE(list_accounts(db).value().empty());
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  // Four messages: two in "INBOX" of which one is unread, one unread in "Inbox" and one unread in
  // "Archive"; only the unread "INBOX" row counts, so unread_count is 1.
  exec(db, R"(INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_email, received_at, unread)
              VALUES ('a1', 'INBOX', 1, 1, 's', 'x@y', 't', 1), ('a1', 'INBOX', 2, 1, 's', 'x@y', 't', 0),
                     ('a1', 'Inbox', 3, 1, 's', 'x@y', 't', 1), ('a1', 'Archive', 4, 1, 's', 'x@y', 't', 1))");

  auto read = get_account(db, "a1");
  // get_account returns an expected holding an optional: the outer one fails on a read error, the
  // inner one is empty when no row matches, and the message says which happened.
  ASSERT_TRUE(read && *read) << (read ? "absent" : read.error());
  const AccountRecord& record = **read;
  EXPECT_EQ(record.email, "ann@example.org");
  EXPECT_EQ(record.imap_port, 993);
  EXPECT_EQ(record.smtp_port, 465);
  EXPECT_EQ(record.smtp_username, "user-out");
  EXPECT_EQ(record.unread_count, 1) << "only mailbox \"INBOX\" exactly, unread only";
  // account() sets none of these three, and they come back as an empty signature, sync on and an
  // empty stamp.
  EXPECT_EQ(record.signature_html, "");
  EXPECT_TRUE(record.icloud_sync);
  EXPECT_EQ(record.icloud_updated_at, "");
  EXPECT_EQ(get_account(db, "missing").value(), std::nullopt);

  // Inserting the same id again fails, and the store's constraint message comes back as the error
  // text.
  auto duplicate = insert_account(db, account("a1", "Ann", "ann@example.org"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: accounts.id");
}

TEST(StoreAccounts, ListIsOrderedCaseBlindByNameThenEmail) {
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("1", "beta", "b@example.org")));
  ASSERT_TRUE(insert_account(db, account("2", "alpha", "Z@example.org")));
  ASSERT_TRUE(insert_account(db, account("3", "Alpha", "y@example.org")));
  std::vector<std::string> ids;
  const auto listed = list_accounts(db).value();
  for (const auto& record : listed) ids.push_back(record.id);
  // "Alpha" and "alpha" tie when case is ignored, so email decides, also ignoring case: y comes
  // before Z, though 'Z' sorts before 'y' by byte value, then "beta" follows.
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "2", "1"}));
}

TEST(StoreAccounts, StoredPortsOutsideTheRangeFallBack) {
  struct Case {
    std::int64_t stored;
    std::uint16_t imap;
    std::uint16_t smtp;
  };
  // Values that do not fit a 16-bit port fall back to 993 for IMAP and 0 for SMTP; cutting them to
  // 16 bits would instead give 4464, 65535, 25 and 143, while 65535 and 0 are kept as stored.
  const std::vector<Case> cases = {{65535, 65535, 65535}, {70000, 993, 0}, {-1, 993, 0},
                                   {65536 + 25, 993, 0}, {4294967296 + 143, 993, 0}, {0, 0, 0}};
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  for (const auto& c : cases) {
    const std::string n = std::to_string(c.stored);
    // The same number goes into both port columns of every account row.
    exec(db, "UPDATE accounts SET imap_port = " + n + ", smtp_port = " + n);
    auto record = get_account(db, "a1").value().value();
    EXPECT_EQ(record.imap_port, c.imap) << n;
    EXPECT_EQ(record.smtp_port, c.smtp) << n;
  }
}

TEST(StoreAccounts, ColumnOfTheWrongKindFailsTheWholeList) {
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  ASSERT_TRUE(insert_account(db, account("a2", "Bob", "bob@example.org")));
  // Text in an integer column makes the whole list fail rather than leaving that row out.
  exec(db, "UPDATE accounts SET imap_port = 'nine' WHERE id = 'a2'");
  EXPECT_FALSE(list_accounts(db));
  // A blob in a text column fails as well, both for the list and for reading that one account.
  exec(db, "UPDATE accounts SET imap_port = 993, smtp_host = X'41' WHERE id = 'a2'");
  EXPECT_FALSE(list_accounts(db));
  EXPECT_FALSE(get_account(db, "a2"));
}

TEST(StoreAccounts, UpdateLeavesCreationSignatureAndICloudColumns) {
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  // These columns are set through SQL, so any update that overwrote them would show in the checks
  // below.
  exec(db, "UPDATE accounts SET signature_html = '<p>sig</p>', icloud_sync = 0, icloud_updated_at = 'then'");
  NewAccount changed = account("a1", "Ann B", "annb@example.org");
  changed.created_at = "2030-01-01T00:00:00+00:00";
  changed.avatar_color = "#abcdef";
  changed.auth_kind = "google";
  changed.smtp_port = 587;
  // The update reports true when a row with that id exists, and false, not an error, when none
  // does.
  EXPECT_EQ(update_account(db, changed).value(), true);
  EXPECT_EQ(update_account(db, account("zz", "Z", "z@example.org")).value(), false);

  auto record = get_account(db, "a1").value().value();
  EXPECT_EQ(record.display_name, "Ann B");
  EXPECT_EQ(record.avatar_color, "#abcdef");
  EXPECT_EQ(record.auth_kind, "google");
  EXPECT_EQ(record.smtp_port, 587);
  EXPECT_EQ(record.signature_html, "<p>sig</p>");
  EXPECT_FALSE(record.icloud_sync);
  EXPECT_EQ(record.icloud_updated_at, "then");
  // single returns the value with a kind prefix, "t:" for text and "i:" for an integer; created_at
  // keeps its value from the insert despite the changed one.
  EXPECT_EQ(single(db, "SELECT created_at FROM accounts"), "t:2024-01-01T00:00:00+00:00");
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM accounts"), "i:1");

  NewAccount refused = changed;
  // An uppercase hex colour breaks a CHECK constraint, and the constraint's message is passed back
  // as the error.
  refused.avatar_color = "#ABCDEF";
  auto outcome = update_account(db, refused);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("CHECK constraint failed")) << outcome.error();
}

TEST(StoreAccounts, ICloudSettingsAndDismissedCards) {
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  // set_icloud_sync reports whether a row matched: true for a1, false for an unknown id.
  EXPECT_EQ(set_icloud_sync(db, "a1", false, "2024-05-01T00:00:00.000Z").value(), true);
  EXPECT_EQ(set_icloud_sync(db, "nobody", true, "x").value(), false);
  EXPECT_FALSE(get_account(db, "a1").value()->icloud_sync);

  // Applying a card to an unknown id fails with "not_found" rather than reporting false.
  auto missing = apply_icloud_account(db, account("nobody", "N", "n@example.org"), "<p>x</p>", "stamp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not_found");

  // For an existing id it writes the card's name, signature and stamp, and turns sync back on.
  ASSERT_TRUE(apply_icloud_account(db, account("a1", "Ann Card", "ann@example.org"), "<p>card</p>", "stamp-2"));
  auto record = get_account(db, "a1").value().value();
  EXPECT_EQ(record.display_name, "Ann Card");
  EXPECT_EQ(record.signature_html, "<p>card</p>");
  EXPECT_TRUE(record.icloud_sync);
  EXPECT_EQ(record.icloud_updated_at, "stamp-2");

  exec(db, "INSERT INTO icloud_dismissed VALUES ('k1'), ('k2')");
  // Forgetting a key removes only its row, and a key that is not there still succeeds.
  ASSERT_TRUE(forget_dismissed(db, "k1"));
  ASSERT_TRUE(forget_dismissed(db, "not-there"));
  EXPECT_EQ(single(db, "SELECT group_concat(sync_key) FROM icloud_dismissed"), "t:k2");
}

TEST(StoreAccounts, DeletingAnAccountTakesItsRowsAndLeavesSharedOnes) {
  Connection db = store_test::open_migrated();
  ASSERT_TRUE(insert_account(db, account("a1", "Ann", "ann@example.org")));
  ASSERT_TRUE(insert_account(db, account("a2", "Bob", "bob@example.org")));
  exec(db, R"(
    INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_email, received_at, unread)
    VALUES ('a1', 'INBOX', 1, 1, 's', 'x@y', 't', 1), ('a2', 'INBOX', 1, 1, 's', 'x@y', 't', 1);
    INSERT INTO message_bodies (account_id, mailbox, uid_validity, uid, text_body, html_body, cached_at)
    VALUES ('a1', 'INBOX', 1, 1, 't', 'h', 'c'), ('a2', 'INBOX', 1, 1, 't', 'h', 'c');
    INSERT INTO sync_cursors VALUES ('a1', 'INBOX', 1, 1), ('a2', 'INBOX', 1, 1);
    INSERT INTO mailboxes VALUES ('a1', 'sent', 'Sent'), ('a2', 'sent', 'Sent');
    INSERT INTO contacts (email) VALUES ('c@example.org');
    INSERT INTO icloud_dismissed VALUES ('k');
  )");
  EXPECT_EQ(delete_account(db, "a1").value(), true);
  // The first delete reports true; the second reports false because the row is already gone.
  EXPECT_EQ(delete_account(db, "a1").value(), false);
  // Each table keyed by account keeps only a2's rows after a1 is deleted.
  for (const char* table : {"messages", "message_bodies", "sync_cursors", "mailboxes"}) {
    EXPECT_EQ(single(db, std::string("SELECT group_concat(account_id) FROM ") + table), "t:a2") << table;
  }
  // Rows inserted without any account id stay untouched by the delete.
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM contacts"), "i:1");
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM icloud_dismissed"), "i:1");
}

}  // namespace
