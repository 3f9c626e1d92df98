// Message actions against a real IMAP server: every action changes the server first and the store after,
// moves that would stay in place contact no server, and the failures before and after the server call.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "commands/message_action.hpp"
#include "message_fixture.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;

// Builds the object form of the message_action arguments, with uid written before uidValidity.
// Each value is spliced into the text without escaping, so the account, mailbox and action must
// contain no quote or backslash.
std::string action_args(const std::string& account, const std::string& mailbox, std::uint32_t validity,
                        std::uint32_t uid, const std::string& action) {
  return R"({"request":{"accountId":")" + account + R"(","mailbox":")" + mailbox + R"(","uid":)" +
         std::to_string(uid) + R"(,"uidValidity":)" + std::to_string(validity) + R"(,"action":")" + action + R"("}})";
}

// Splits on whitespace and sorts, so two flag lists compare equal whatever order the server lists
// them in. Empty text gives an empty vector, which is what the "unstar" row expects once the
// server holds no flags.
std::vector<std::string> sorted_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

TEST(MessageAction, EveryActionOnTheServerThenInTheStore) {
  MessageFixture box("acc-act", 16);
  box.fill("INBOX", {{MessageFixture::message("Flags", "f"), ""},
                     {MessageFixture::message("To junk", "j"), ""},
                     {MessageFixture::message("To trash", "t"), ""},
                     {MessageFixture::message("To archive", "a"), ""}});
  const std::uint32_t inbox = box.uid_validity("INBOX");
  const std::uint32_t flags = box.uid_of("Flags");

  struct FlagRow {
    const char* action;
    const char* server;  // the flags the server then holds
    const char* store;   // unread, flagged
  };
  // All rows act on the same message, one after another, so each row's expectation builds on the
  // one before. read sets \Seen, star adds \Flagged, unread drops \Seen, and unstar drops
  // \Flagged, leaving nothing. The repeated read checks that an action that changes nothing still
  // succeeds and leaves the same state.
  const std::vector<FlagRow> flag_rows{
      {"read", "\\Seen", "i:0,i:0"},        {"read", "\\Seen", "i:0,i:0"},  // again: still sent, still stored
      {"star", "\\Seen \\Flagged", "i:0,i:1"}, {"unread", "\\Flagged", "i:1,i:1"},
      {"unstar", "", "i:1,i:0"},
  };
  for (const FlagRow& row : flag_rows) {
    // The mailbox is a single space here, yet the following checks expect the INBOX message to
    // change on the server and in the store.
    EXPECT_EQ(box.call("message_action", action_args(box.id, " ", inbox, flags, row.action)).text, "null") << row.action;
    EXPECT_EQ(sorted_words(box.server_flags("INBOX", flags)), sorted_words(row.server)) << row.action;
    // The inner select prefixes each column with 'i:', so the whole result is text and comes back
    // tagged "t:". After the first row, for example, the expected result is "t:i:0,i:0", meaning
    // unread 0 and flagged 0.
    EXPECT_EQ(box.query("SELECT unread || ',' || flagged FROM (SELECT 'i:' || unread AS unread, 'i:' || flagged AS "
                        "flagged FROM messages WHERE uid = " + std::to_string(flags) + ")"),
              std::string("t:") + row.store)
        << row.action;
  }

  struct MoveRow {
    const char* subject;
    const char* action;
    const char* target;
  };
  // Each row moves a different message. Its target folder on the server then holds exactly that
  // one message, and the store has no INBOX row left for its uid.
  for (const MoveRow& row : std::vector<MoveRow>{{"To junk", "spam", "Junk"},
                                                 {"To trash", "trash", "Trash"},
                                                 {"To archive", "archive", "Archive"}}) {
    const std::uint32_t uid = box.uid_of(row.subject);
    EXPECT_EQ(box.call("message_action", action_args(box.id, "INBOX", inbox, uid, row.action)).text, "null");
    EXPECT_EQ(box.server_count(row.target), 1) << row.action;
    EXPECT_EQ(box.query("SELECT count(*) FROM messages WHERE uid = " + std::to_string(uid) + " AND mailbox = 'INBOX'"),
              "i:0")
        << row.action;
  }
  // Only "Flags" is still in the inbox after the three moves.
  EXPECT_EQ(box.server_count("INBOX"), 1);

  // Back from junk to the inbox.
  box.refresh("junk");
  const std::uint32_t junk = box.uid_validity("Junk");
  // The result comes back as "i:<uid>", and substr(2) strips the tag before stoul. This relies on
  // Junk holding exactly one stored message.
  const std::uint32_t junked = std::stoul(box.query("SELECT uid FROM messages WHERE mailbox = 'Junk'").substr(2));
  EXPECT_EQ(box.call("message_action", action_args(box.id, "Junk", junk, junked, "notSpam")).text, "null");
  EXPECT_EQ(box.server_count("Junk"), 0);
  // INBOX now holds "Flags" plus the message that came back from Junk.
  EXPECT_EQ(box.server_count("INBOX"), 2);
  EXPECT_EQ(box.query("SELECT count(*) FROM messages WHERE mailbox = 'Junk'"), "i:0");
}

TEST(MessageAction, MovesInPlaceAndFailures) {
  MessageFixture box("acc-act2", 16);
  box.fill("INBOX", {{MessageFixture::message("Stays", "s"), ""}});
  const std::uint32_t inbox = box.uid_validity("INBOX");
  const std::uint32_t uid = box.uid_of("Stays");

  // Moves onto the folder the message is already in change nothing anywhere.
  DovecotPeer::shared().clear_rawlog();
  // The message is already in INBOX, so notSpam has nothing to move. The trash row names a message
  // already in Trash. The empty raw log below shows that neither call sent a single IMAP command.
  EXPECT_EQ(box.call("message_action", action_args(box.id, "", inbox, uid, "notSpam")).text, "null");
  EXPECT_EQ(box.call("message_action", action_args(box.id, "Trash", 1, 1, "trash")).text, "null");
  EXPECT_TRUE(DovecotPeer::shared().client_commands().empty());
  EXPECT_EQ(box.server_count("INBOX"), 1);

  // With no junk-role mailbox left for this account, "spam" has no target and is refused as
  // invalid_folder.
  box.exec("DELETE FROM mailboxes WHERE account_id = 'acc-act2' AND role = 'junk'");
  struct Row {
    const char* name;
    std::string args;
    std::string error;  // ends with "*": the start of it
  };
  // An unknown account paired with an unknown action reports not_found, so the account is checked
  // before the action. "Read" fails where "read" succeeds, so action names are case-sensitive. A
  // uidValidity one above the real value gives mailbox_changed. A request with no mailbox, or an
  // array with four elements, fails while the arguments are decoded.
  const std::vector<Row> rows{
      {"unknown account first", action_args("nobody", "", inbox, uid, "delete"), "not_found"},
      {"capitalised action", action_args(box.id, "", inbox, uid, "Read"), "invalid_folder"},
      {"unknown action", action_args(box.id, "", inbox, uid, "delete"), "invalid_folder"},
      {"no junk folder known", action_args(box.id, "", inbox, uid, "spam"), "invalid_folder"},
      {"changed folder", action_args(box.id, "", inbox + 1, uid, "star"), "mailbox_changed"},
      {"no mailbox", R"({"request":{"accountId":"acc-act2","uid":1,"uidValidity":1,"action":"read"}})",
       "Invalid argument `request` of command `message_action`*"},
      {"four elements", R"({"request":["acc-act2","",1,1]})", "Invalid argument `request`*"},
  };
  for (const Row& row : rows) {
    std::string got = box.error("message_action", row.args);
    // A trailing "*" marks an expected prefix. It is cut off before the starts_with check.
    if (row.error.ends_with("*")) {
      EXPECT_TRUE(got.starts_with(row.error.substr(0, row.error.size() - 1))) << row.name << ": " << got;
    } else {
      EXPECT_EQ(got, row.error) << row.name;
    }
  }
  EXPECT_EQ(box.server_count("INBOX"), 1);
  // unread and flagged are joined with no separator, so "t:10" means still unread and not flagged:
  // none of the failures reached the store.
  EXPECT_EQ(box.query("SELECT unread || flagged FROM messages"), "t:10") << "failed actions leave the store alone";

  // The array form, and a server that cannot be reached on either try.
  EXPECT_EQ(box.call("message_action", R"({"request":["acc-act2"," ",)" + std::to_string(uid) + "," +
                                           std::to_string(inbox) + R"(,"read"]})")
                .text,
            "null");
  // The array form takes account, mailbox, uid, uidValidity and action, in that order. Pointing
  // IMAP at an unused port makes the unread action fail as "unavailable". The store keeps unread 0
  // from the earlier read, because the server is changed before the store.
  box.exec("UPDATE accounts SET imap_port = " + std::to_string(quenrift_test::unused_port()));
  EXPECT_EQ(box.error("message_action", action_args(box.id, "", inbox, uid, "unread")), "unavailable");
  EXPECT_EQ(box.query("SELECT unread FROM messages"), "i:0");
}

}  // namespace
}  // namespace desktop_lib::commands
