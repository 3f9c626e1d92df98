// Folder snapshots: what the server holds replaces what is stored, in one transaction; arrivals are judged
// against the cursor; cached bodies outlive refreshes that keep their message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/accounts.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "store_fixture.hpp"

namespace {

using namespace desktop_lib::db;
using store_test::exec;
using store_test::rows;
using store_test::single;

// Drives apply_snapshot, inbox_arrivals, list_messages and the single-message updates on a
// migrated database that holds two accounts, a1 and a2. message builds a StoredMessage whose
// fields all derive from its uid, so rows can be told apart by uid; its received_at puts the uid
// modulo 60 in the seconds field, so a higher uid below 60 is a later date. body builds a cache
// entry with only text and HTML set. The Snapshots fixture inserts both accounts in SetUp and
// offers stored_uids and cursor to read a1's folders back, plus apply, which writes a snapshot to
// a1's INBOX and asserts that it succeeded.
StoredMessage message(std::int64_t uid, bool unread = true, std::string subject = "") {
  return StoredMessage{.uid = uid,
                       .message_id = "<" + std::to_string(uid) + "@example.org>",
                       .subject = subject.empty() ? "subject " + std::to_string(uid) : std::move(subject),
                       .sender_name = "Sender " + std::to_string(uid),
                       .sender_email = "s" + std::to_string(uid) + "@example.org",
                       .received_at = "2024-01-01T00:00:" + std::string(uid < 10 ? "0" : "") +
                                      std::to_string(uid % 60) + "+00:00",
                       .unread = unread,
                       .preview = "preview " + std::to_string(uid),
                       .flagged = false,
                       .has_attachments = false};
}

BodyToCache body(std::string text, std::string html) {
  BodyToCache cached;
  cached.text_body = std::move(text);
  cached.html_body = std::move(html);
  return cached;
}

class Snapshots : public ::testing::Test {
protected:
  void SetUp() override {
    // Both accounts exist before any test body runs, so snapshots for a1 and a2 can be written
    // straight away.
    for (const char* id : {"a1", "a2"}) {
      NewAccount account{.id = id, .email = std::string(id) + "@example.org", .display_name = id,
                         .imap_host = "h", .imap_port = 993, .imap_security = "ssl", .username = "u",
                         .avatar_color = "#2563eb", .avatar_icon = "", .created_at = "c", .auth_kind = "password",
                         .smtp_host = "", .smtp_port = 0, .smtp_security = "", .smtp_username = ""};
      ASSERT_TRUE(insert_account(db, account));
    }
  }

  std::vector<std::int64_t> stored_uids(const std::string& mailbox = "INBOX") {
    std::vector<std::int64_t> uids;
    // The folder name is pasted into the SQL text, so names passed here must contain no quote.
    for (auto& row : rows(db, "SELECT uid FROM messages WHERE account_id = 'a1' AND mailbox = '" + mailbox +
                                  "' ORDER BY uid")) {
      // substr(2) drops the "i:" tag before the number is parsed.
      uids.push_back(std::stoll(row.at("uid").substr(2)));
    }
    return uids;
  }
  std::string cursor(const std::string& mailbox = "INBOX") {
    auto found = rows(db, "SELECT uid_validity || '/' || highest_uid AS c FROM sync_cursors WHERE account_id = 'a1' "
                          "AND mailbox = '" + mailbox + "'");
    // Returns "none" when a1 has no cursor for the folder; otherwise "validity/highest", e.g.
    // "5/3".
    return found.empty() ? "none" : found.front().at("c").substr(2);
  }
  void apply(std::int64_t validity, const std::vector<StoredMessage>& messages,
             const std::vector<std::int64_t>& server, bool clear_stars = false) {
    auto applied = apply_snapshot(db, "a1", "INBOX", validity, messages, server, clear_stars);
    ASSERT_TRUE(applied) << applied.error();
  }

  // Member initialisers run before SetUp, so each test gets its own fresh migrated database before
  // the accounts are added.
  Connection db = store_test::open_migrated();
};

TEST_F(Snapshots, ServerListDecidesWhichRowsStayAndTheCursorFollowsTheMessageList) {
  apply(5, {message(1), message(2), message(3)}, {1, 2, 3, 90});
  EXPECT_EQ(stored_uids(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(cursor(), "5/3") << "the highest UID comes from the listed messages, not from the server's list";

  // UID 2 left the server; UID 4 is listed but missing from the UID list: removed, then written again.
  apply(5, {message(4)}, {1, 3});
  EXPECT_EQ(stored_uids(), (std::vector<std::int64_t>{1, 3, 4}));
  // The cursor moves from 3 up to 4, the highest listed UID.
  EXPECT_EQ(cursor(), "5/4");

  // An older message alone never lowers the cursor.
  apply(5, {message(1)}, {1, 3, 4});
  EXPECT_EQ(cursor(), "5/4");

  // An empty server list empties the folder before the listed messages are written.
  apply(5, {message(3)}, {});
  // The empty server list removes 1, 3 and 4, and message 3 is then written back from the message
  // list.
  EXPECT_EQ(stored_uids(), (std::vector<std::int64_t>{3}));
}

TEST_F(Snapshots, NewValidityReplacesRowsAndCursor) {
  apply(5, {message(10), message(11)}, {10, 11});
  ASSERT_TRUE(apply_snapshot(db, "a1", "Archive", 5, {message(10)}, {10}, false));
  apply(6, {message(2)}, {2, 10, 11});
  // Moving to validity 6 removes every INBOX row stored under 5, even though 10 and 11 are still
  // on the server list, leaving only 6:2.
  EXPECT_EQ(single(db, "SELECT group_concat(uid_validity || ':' || uid) FROM messages WHERE mailbox = 'INBOX'"),
            "t:6:2");
  EXPECT_EQ(cursor(), "6/2");
  EXPECT_EQ(stored_uids("Archive"), (std::vector<std::int64_t>{10})) << "other folders are untouched";
}

TEST_F(Snapshots, ClearStarsDropsStarsTheSnapshotNoLongerLists) {
  StoredMessage starred = message(1);
  starred.flagged = true;
  apply(5, {starred, message(2)}, {1, 2});
  // The star on uid 2 is set locally with set_message_flagged; no snapshot ever listed it as
  // flagged.
  ASSERT_TRUE(set_message_flagged(db, "a1", "INBOX", 5, 2, true));

  // Without the switch, the unlisted local star stays.
  apply(5, {starred}, {1, 2});
  EXPECT_EQ(single(db, "SELECT group_concat(uid) FROM messages WHERE flagged = 1"), "t:1,2");
  // With it, only what the starred snapshot lists keeps a star.
  apply(5, {starred}, {1, 2}, true);
  EXPECT_EQ(single(db, "SELECT group_concat(uid) FROM messages WHERE flagged = 1"), "t:1");
}

TEST_F(Snapshots, ArrivalsAreUnreadMessagesAboveTheCursorOfTheSameValidity) {
  const std::vector<StoredMessage> first = {message(1), message(2)};
  // Without a cursor for the folder, nothing counts as new.
  EXPECT_TRUE(inbox_arrivals(db, "a1", "INBOX", 5, first).value().empty()) << "a first refresh announces nothing";
  apply(5, first, {1, 2});

  const std::vector<StoredMessage> second = {message(1), message(2), message(3), message(4, false)};
  auto arrivals = inbox_arrivals(db, "a1", "INBOX", 5, second).value();
  // Of UIDs 3 and 4, both above cursor 2, only 3 is unread, so there is one arrival.
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0], (InboxArrival{"Sender 3", "s3@example.org", "subject 3"}));
  apply(5, second, {1, 2, 3, 4});
  EXPECT_TRUE(inbox_arrivals(db, "a1", "INBOX", 5, second).value().empty()) << "re-applied snapshot";
  EXPECT_TRUE(inbox_arrivals(db, "a1", "INBOX", 6, {message(9)}).value().empty()) << "changed validity";

  struct Case {
    const char* mailbox;
    bool checked;
  };
  // The inbox is matched by its whole name regardless of case, so "INBOX.Sent" and "Sent" report
  // nothing even with UID 7 above their cursor of 1.
  for (const Case& c : {Case{"INBOX", true}, {"Inbox", true}, {"inbox", true}, {"INBOX.Sent", false}, {"Sent", false}}) {
    ASSERT_TRUE(apply_snapshot(db, "a1", c.mailbox, 5, {message(1)}, {1}, false));
    EXPECT_EQ(inbox_arrivals(db, "a1", c.mailbox, 5, {message(7)}).value().size(), c.checked ? 1u : 0u) << c.mailbox;
  }
}

TEST_F(Snapshots, ArrivalTextsAreTrimmedAndCutAtCharacters) {
  apply(5, {message(1)}, {1});
  StoredMessage blank_name = message(2);
  blank_name.sender_name = " \u00a0 ";
  blank_name.sender_email = "  x@example.org\t";
  std::string long_subject;
  for (int i = 0; i < 75; ++i) long_subject += "é✓";  // 150 characters of 2 and 3 bytes
  blank_name.subject = "  " + long_subject + "  ";
  StoredMessage no_name = message(3);
  no_name.sender_name = std::nullopt;

  auto arrivals = inbox_arrivals(db, "a1", "INBOX", 5, {blank_name, no_name}).value();
  ASSERT_EQ(arrivals.size(), 2u);
  // The sender name holds only spaces and a no-break space, so it trims to nothing and the sender
  // falls back to the trimmed email.
  EXPECT_EQ(arrivals[0].sender, "x@example.org");
  EXPECT_EQ(arrivals[0].email, "x@example.org");
  std::string expected;
  for (int i = 0; i < 70; ++i) expected += "é✓";
  // The trimmed subject is cut to 140 characters, i.e. 70 pairs, counted in characters rather than
  // bytes, so no multibyte sequence is split.
  EXPECT_EQ(arrivals[0].subject, expected);
  // With no sender name at all, the sender is the email address.
  EXPECT_EQ(arrivals[1].sender, "s3@example.org");
}

TEST_F(Snapshots, CachedBodiesSurviveRefreshesThatKeepTheirMessage) {
  apply(5, {message(1), message(2)}, {1, 2});
  ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 5, 1, body("t", "<p>t</p>")));
  ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 5, 2, body("u", "<p>u</p>")));

  StoredMessage changed = message(1, false, "edited subject");
  apply(5, {changed, message(2)}, {1, 2});
  EXPECT_TRUE(cached_message_body(db, "a1", "INBOX", 5, 1).value().has_value()) << "an upsert must not delete the row";
  EXPECT_EQ(single(db, "SELECT subject FROM messages WHERE uid = 1"), "t:edited subject");

  // An empty message list with server list {1} removes uid 2 together with its cached body, while
  // uid 1 keeps its body.
  apply(5, {}, {1});
  EXPECT_TRUE(cached_message_body(db, "a1", "INBOX", 5, 1).value().has_value());
  EXPECT_FALSE(cached_message_body(db, "a1", "INBOX", 5, 2).value().has_value()) << "goes with its message";
}

TEST_F(Snapshots, FailurePartWayLeavesTheFolderExactlyAsBefore) {
  StoredMessage starred = message(2);
  starred.flagged = true;
  apply(5, {message(1), starred, message(3)}, {1, 2, 3});
  ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 5, 1, body("t", "h")));
  exec(db, R"(CREATE TRIGGER refuse_uid_99 BEFORE INSERT ON messages WHEN NEW.uid = 99
              BEGIN SELECT RAISE(ABORT, 'refused by test trigger'); END)");
  // The trigger refuses uid 99 only after message 50 has been written in the same call.
  const auto messages_before = rows(db, "SELECT * FROM messages ORDER BY mailbox, uid_validity, uid");
  const auto bodies_before = rows(db, "SELECT * FROM message_bodies");
  const std::string cursor_before = cursor();

  // A new validity, cleared stars, a shorter server list and then a refused row: every step must be undone.
  auto failed = apply_snapshot(db, "a1", "INBOX", 6, {message(50), message(99)}, {50}, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused by test trigger");
  // The tables match row for row, including message 2's star and message 1's body, so the validity
  // change, the star clearing and the deletions were all undone.
  EXPECT_EQ(rows(db, "SELECT * FROM messages ORDER BY mailbox, uid_validity, uid"), messages_before);
  EXPECT_EQ(rows(db, "SELECT * FROM message_bodies"), bodies_before);
  EXPECT_EQ(cursor(), cursor_before);

  exec(db, "DROP TRIGGER refuse_uid_99");
  apply(6, {message(50)}, {50});
  EXPECT_EQ(stored_uids(), (std::vector<std::int64_t>{50})) << "the connection is usable after the rollback";
}

TEST_F(Snapshots, FolderViewsFilterSortAndCap) {
  // mailboxes maps a role to each account's server folder name, so "sent" means "Sent" for a1 and
  // "Sent Items" for a2.
  exec(db, "INSERT INTO mailboxes VALUES ('a1', 'sent', 'Sent'), ('a2', 'sent', 'Sent Items')");
  apply(5, {message(1), message(2, false)}, {1, 2});
  StoredMessage starred = message(3);
  starred.flagged = true;
  ASSERT_TRUE(apply_snapshot(db, "a1", "Sent", 5, {starred}, {3}, false));
  ASSERT_TRUE(apply_snapshot(db, "a2", "Sent Items", 5, {message(4)}, {4}, false));
  ASSERT_TRUE(apply_snapshot(db, "a2", "Sent", 5, {message(5)}, {5}, false));

  auto uids = [&](std::string_view account, std::string_view key) {
    std::vector<std::int64_t> out;
    const auto listed = list_messages(db, account, key).value();
    for (const auto& record : listed) out.push_back(record.uid);
    return out;
  };
  // Newest first: uid 2's date falls at second 2, after uid 1's, and the inbox view includes read
  // mail.
  EXPECT_EQ(uids("a1", "inbox"), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(uids("a1", "unread"), (std::vector<std::int64_t>{1}));
  // An empty account id covers every account; only uid 3 is flagged.
  EXPECT_EQ(uids("", "starred"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(uids("a2", "sent"), (std::vector<std::int64_t>{4}));
  // With no account given, any folder named as some account's sent folder counts, so a2's folder
  // "Sent" (uid 5) joins because it matches a1's sent name.
  EXPECT_EQ(uids("", "sent"), (std::vector<std::int64_t>{5, 4, 3})) << "role names pool across accounts";
  // a1 has no trash role in mailboxes, so the view is empty rather than an error.
  EXPECT_EQ(uids("a1", "trash"), (std::vector<std::int64_t>{}));
  EXPECT_EQ(mailbox_name(db, "a2", "sent").value(), "Sent Items");
  EXPECT_EQ(mailbox_name(db, "a2", "trash").value(), std::nullopt);

  // Same date: higher UID first; an empty date after every dated row; at most 200.
  std::vector<StoredMessage> many;
  std::vector<std::int64_t> server;
  for (std::int64_t uid = 100; uid < 350; ++uid) {
    StoredMessage m = message(uid);
    // uid 100 gets an empty date, so it sorts after every dated row and falls outside the cap.
    m.received_at = uid == 100 ? "" : "2024-05-05T00:00:00+00:00";
    many.push_back(m);
    server.push_back(uid);
  }
  ASSERT_TRUE(apply_snapshot(db, "a2", "INBOX", 5, many, server, false));
  const auto listed = list_messages(db, "a2", "inbox").value();
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed.front().uid, 349);
  // The 249 dated rows share one date and sort by UID descending, so the 200 kept run from 349
  // down to 150, dropping 100 to 149.
  EXPECT_EQ(listed.back().uid, 150);
  const MessageRecord& first = listed.front();
  EXPECT_EQ(first.account_id, "a2");
  EXPECT_EQ(first.sender_name, "Sender 349");
  EXPECT_EQ(first.preview, "preview 349");
  EXPECT_TRUE(first.unread);

  // A flag column holding anything but 1 reads as false; a wrong storage class fails the whole view.
  exec(db, "UPDATE messages SET has_attachments = 2 WHERE account_id = 'a2' AND uid = 349");
  // Only the value 1 reads as true, so 2 gives false.
  EXPECT_FALSE(list_messages(db, "a2", "inbox").value().front().has_attachments);
  exec(db, "UPDATE messages SET subject = X'41' WHERE account_id = 'a2' AND uid = 200");
  // X'41' is stored as a blob, so reading the subject as text fails and the whole list call
  // returns an error.
  EXPECT_FALSE(list_messages(db, "a2", "inbox"));
}

TEST_F(Snapshots, SingleMessageUpdates) {
  apply(5, {message(1), message(2, false)}, {1, 2});
  // Returns true only when the row was unread and has now been marked seen; uid 2 starts out read.
  EXPECT_EQ(mark_seen_if_unread(db, "a1", "INBOX", 5, 2).value(), false);
  EXPECT_EQ(mark_seen_if_unread(db, "a1", "INBOX", 5, 1).value(), true);
  EXPECT_EQ(mark_seen_if_unread(db, "a1", "INBOX", 5, 1).value(), false);
  ASSERT_TRUE(set_message_unread(db, "a1", "INBOX", 5, 2, true));
  EXPECT_EQ(single(db, "SELECT unread FROM messages WHERE uid = 2"), "i:1");
  ASSERT_TRUE(mark_seen(db, "a1", "INBOX", 5, 2));
  EXPECT_EQ(single(db, "SELECT unread FROM messages WHERE uid = 2"), "i:0");
  ASSERT_TRUE(cache_message_body(db, "a1", "INBOX", 5, 2, body("t", "h")));
  // Deleting the message also removes its cached body, as the count of zero bodies below shows.
  ASSERT_TRUE(delete_message(db, "a1", "INBOX", 5, 2));
  ASSERT_TRUE(delete_message(db, "a1", "INBOX", 5, 77)) << "a missing row is no error";
  EXPECT_EQ(single(db, "SELECT COUNT(*) FROM message_bodies"), "i:0");
  EXPECT_EQ(stored_uids(), (std::vector<std::int64_t>{1}));
}

}  // namespace
