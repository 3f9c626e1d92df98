// The ordinary operations against a second real IMAP server: GNU Mailutils imap4d, which announces
// neither MOVE nor UIDPLUS and refuses a wrong password without a response code.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap4d_peer.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::Imap4dPeer;

// Two time-outs, five and thirty seconds, handed to every operation this file runs against the
// shared imap4d peer; a hung exchange then fails the test instead of stalling the run.
const net::NetTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(30)};

ImapSettings settings_for(const std::string& user) {
  return {"127.0.0.1", user, Imap4dPeer::shared().imap_port(), ImapSecurity::Plain};
}
MailLogin password_of(const std::string& user) {
  if (user.starts_with("alice")) return MailLogin::password("alice-pw");
  if (user.starts_with("bob")) return MailLogin::password("bob-pw");
  return MailLogin::password("box-pw");
}

// Builds a CRLF-terminated message whose subject also forms the Message-ID and the body, so
// "First" reads back from fetch_body as "Body of First." with the final CRLF gone. The fixed +0100
// date is what ListFetchAndRead expects back as "2025-12-01T10:00:00+01:00".
std::string message(const std::string& subject, const std::string& from = "Ann <ann@example.test>") {
  return "From: " + from + "\r\nTo: box@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\nBody of " +
         subject + ".\r\n";
}

// Fetches by role key ("inbox", "junk", "trash"), not by mailbox name; the snapshot reports the
// name the key resolved to in its mailbox field.
MailResult<FolderSnapshot> snapshot(const std::string& user, std::string_view key) {
  return fetch_folder(settings_for(user), password_of(user), key, kQuick);
}

// Sorted, so comparisons do not depend on the order in which the server lists messages.
std::vector<std::string> subjects(const FolderSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const MessageSummary& m : snapshot.messages) out.push_back(m.subject);
  std::sort(out.begin(), out.end());
  return out;
}

// The commands clients sent, without their tags.
std::vector<std::string> commands(Imap4dPeer& peer) {
  std::vector<std::string> out;
  // Keeps what follows the first space, dropping the tag: "A3 UID MOVE 5 Trash" becomes "UID MOVE
  // 5 Trash". A line without a space gives npos, which wraps to zero after the + 1, so that line
  // is kept whole.
  for (const std::string& line : peer.client_commands()) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Matches by prefix, so "EXPUNGE" does not match "UID EXPUNGE". The move test relies on this to
// tell the two commands apart.
bool any_starts_with(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// A correct password yields a value. A wrong password and an unknown user must both come back as
// Authentication, even though the server's refusal carries no response code.
TEST(Imap4d, LoginAndAWrongPassword) {
  const std::string user = "alice@example.test";
  EXPECT_TRUE(check_login(settings_for(user), password_of(user), kQuick).has_value());
  // "NO LOGIN User name or passwd rejected": a refused login, though no word of it says so.
  auto refused = check_login(settings_for(user), MailLogin::password("not-the-password"), kQuick);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), MailError::Authentication) << refused.error();
  auto unknown = check_login(settings_for("nobody@example.test"), MailLogin::password("x"), kQuick);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), MailError::Authentication) << unknown.error();
}

// "Second" is delivered with the "S" flag. Only "First" is read later, yet the final check expects
// no unread message, so that flag has to leave "Second" read.
TEST(Imap4d, ListFetchAndRead) {
  Imap4dPeer& peer = Imap4dPeer::shared();
  const std::string user = "box1@example.test";
  peer.deliver(user, "INBOX", message("First"));
  peer.deliver(user, "INBOX", message("Second"), "S");
  peer.deliver(user, "Junk", message("Offer"));

  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  EXPECT_EQ(inbox->mailbox, "INBOX");
  // A zero UIDVALIDITY would count as never stored: the scripted tests show that a stored value of
  // 0 gives MailboxChanged.
  EXPECT_NE(inbox->uid_validity, 0u);
  EXPECT_TRUE(inbox->folders_listed);
  using Roles = std::vector<std::pair<std::string, std::string>>;
  // Each role key is paired with the mailbox it resolved to, listed in key order; the inbox fetch
  // reports every role, not only the one asked for.
  EXPECT_EQ(inbox->folders, (Roles{{"archive", "Archive"}, {"drafts", "Drafts"}, {"inbox", "INBOX"},
                                   {"junk", "Junk"}, {"sent", "Sent"}, {"trash", "Trash"}}));
  EXPECT_EQ(subjects(*inbox), (std::vector<std::string>{"First", "Second"}));
  // Both INBOX messages are counted; the folder snapshot's uids and messages differ only when
  // something is hidden, as the flagged-deleted test shows.
  EXPECT_EQ(inbox->uids.size(), 2u);
  auto first = std::find_if(inbox->messages.begin(), inbox->messages.end(),
                            [](const MessageSummary& m) { return m.subject == "First"; });
  ASSERT_NE(first, inbox->messages.end());
  EXPECT_EQ(first->sender_address, "ann@example.test");
  EXPECT_EQ(first->sender_name, "Ann");
  EXPECT_EQ(first->date, "2025-12-01T10:00:00+01:00");
  EXPECT_TRUE(first->unread);

  auto junk = snapshot(user, "junk");
  ASSERT_TRUE(junk.has_value()) << junk.error();
  EXPECT_EQ(junk->mailbox, "Junk");
  EXPECT_EQ(subjects(*junk), (std::vector<std::string>{"Offer"}));

  // The UIDVALIDITY from the snapshot goes with the uid, so the read happens only while that value
  // still holds on the server.
  auto read = fetch_body(settings_for(user), password_of(user), "INBOX", inbox->uid_validity, first->uid, kQuick);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text, "Body of First.");
  EXPECT_EQ(read->to, (std::vector<std::string>{"box@example.test"}));
  // The read marks the message seen, which the second snapshot confirms by finding no unread
  // message at all.
  EXPECT_TRUE(read->seen_marked);
  auto after = snapshot(user, "inbox");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(std::none_of(after->messages.begin(), after->messages.end(), [](const MessageSummary& m) { return m.unread; }));
}

// Trash, spam, not-spam and archive on a server without MOVE and UIDPLUS: the message is copied, its
// original flagged deleted and, being the only message so flagged, expunged; no command the server did
// not announce goes out, and the action succeeds.
TEST(Imap4d, MovesWithoutMoveOrUidplus) {
  Imap4dPeer& peer = Imap4dPeer::shared();
  const std::string user = "box2@example.test";
  struct Row {
    const char* action;
    std::string from;
    std::string to;
  };
  // Three actions take a message out of INBOX. "notSpam" goes the other way, from Junk to INBOX,
  // so each direction of the fallback is exercised.
  const std::vector<Row> rows{
      {"trash", "INBOX", "Trash"}, {"spam", "INBOX", "Junk"}, {"archive", "INBOX", "Archive"}, {"notSpam", "Junk", "INBOX"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const std::string subject = std::string("Move ") + row.action;
    peer.deliver(user, row.from, message(subject));
    // The source is fetched by role key, mapped from its mailbox name, to find the uid of the
    // message just delivered.
    auto source = fetch_folder(settings_for(user), password_of(user), row.from == "INBOX" ? "inbox" : "junk", kQuick);
    ASSERT_TRUE(source.has_value()) << source.error();
    auto found = std::find_if(source->messages.begin(), source->messages.end(),
                              [&](const MessageSummary& m) { return m.subject == subject; });
    ASSERT_NE(found, source->messages.end());
    // The stored count comes from the peer's own storage and includes messages flagged deleted, so
    // only a real expunge lowers it by one.
    const std::size_t stored_before = peer.stored_count(user, row.from);

    // Only the commands sent by move_message stay in the log checked below.
    peer.clear_commands();
    auto moved = move_message(settings_for(user), password_of(user), row.from, source->uid_validity, found->uid, row.to, kQuick);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    auto sent = commands(peer);
    EXPECT_FALSE(any_starts_with(sent, "UID MOVE")) << "MOVE is not announced";
    EXPECT_FALSE(any_starts_with(sent, "UID EXPUNGE")) << "UIDPLUS is not announced";
    EXPECT_TRUE(any_starts_with(sent, "EXPUNGE"));

    EXPECT_EQ(peer.stored_count(user, row.from), stored_before - 1) << "the original is gone";
    auto source_after = fetch_folder(settings_for(user), password_of(user), row.from == "INBOX" ? "inbox" : "junk", kQuick);
    ASSERT_TRUE(source_after.has_value()) << source_after.error();
    EXPECT_TRUE(std::none_of(source_after->messages.begin(), source_after->messages.end(),
                             [&](const MessageSummary& m) { return m.subject == subject; }));
    // Maps the target mailbox name to its role key: "Trash" to "trash", and "Archive" by falling
    // through the chain.
    auto target = fetch_folder(settings_for(user), password_of(user),
                               row.to == "INBOX" ? "inbox" : row.to == "Junk" ? "junk" : row.to == "Trash" ? "trash" : "archive",
                               kQuick);
    ASSERT_TRUE(target.has_value()) << target.error();
    // Exactly one copy must arrive, so a move that ran twice would also fail here.
    EXPECT_EQ(std::count_if(target->messages.begin(), target->messages.end(),
                            [&](const MessageSummary& m) { return m.subject == subject; }),
              1);
  }
}

// A message another client flagged deleted (and means to expunge itself, or to undelete) stays: a plain
// EXPUNGE would remove it too, so the moved original stays flagged deleted, hidden from the folder view.
TEST(Imap4d, AMoveNeverExpungesWhatAnotherClientFlaggedDeleted) {
  Imap4dPeer& peer = Imap4dPeer::shared();
  const std::string user = "box3@example.test";
  // The "T" flag makes this message count as deleted: the snapshot below counts two uids but lists
  // only "To trash".
  peer.deliver(user, "INBOX", message("Flagged elsewhere"), "T");
  peer.deliver(user, "INBOX", message("To trash"));
  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->uids.size(), 2u);
  EXPECT_EQ(subjects(*inbox), (std::vector<std::string>{"To trash"}));
  // The flagged message is hidden from messages, so index 0 is "To trash".
  const std::uint32_t uid = inbox->messages.at(0).uid;

  peer.clear_commands();
  auto moved = move_message(settings_for(user), password_of(user), "INBOX", inbox->uid_validity, uid, "Trash", kQuick);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  auto sent = commands(peer);
  EXPECT_FALSE(any_starts_with(sent, "EXPUNGE"));
  EXPECT_FALSE(any_starts_with(sent, "UID EXPUNGE"));
  // Both originals remain in storage: the one flagged elsewhere, and the moved one, now flagged
  // deleted but not expunged.
  EXPECT_EQ(peer.stored_count(user, "INBOX"), 2u) << "nothing was expunged";

  auto after = snapshot(user, "inbox");
  ASSERT_TRUE(after.has_value()) << after.error();
  // Both remaining INBOX messages are now flagged deleted, so the folder view lists nothing.
  EXPECT_TRUE(after->messages.empty()) << "the moved original is hidden";
  auto trash = snapshot(user, "trash");
  ASSERT_TRUE(trash.has_value()) << trash.error();
  EXPECT_EQ(subjects(*trash), (std::vector<std::string>{"To trash"}));
}

}  // namespace
}  // namespace quenrift_mail_core::imap
