// Folder snapshots and message operations against a real IMAP server filled by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "imap/session.hpp"
#include "peers.hpp"
#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/smtp.hpp"
#include "scratch_mailbox.hpp"
#include "smtp_peer.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::DovecotPeer;
using quenrift_test::SmtpPeer;
using quenrift_test::scratch_login;
using quenrift_test::scratch_settings;
// Every connection in this file uses the timeouts shared with the other scratch-mailbox tests.
const auto& kQuick = quenrift_test::kScratchTimeouts;

std::string plain_message(int n) {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
         "@example.test>\r\nTo: box@example.test\r\nSubject: Message " + std::to_string(n) +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <m" + std::to_string(n) +
         "@example.test>\r\n\r\nBody of message " + std::to_string(n) + ".\r\n";
}

// Takes a folder key such as "inbox", "starred" or "sent", not a mailbox name. fetch_folder
// resolves the key to a mailbox and returns its snapshot.
MailResult<FolderSnapshot> snapshot(const std::string& user, std::string_view key) {
  return fetch_folder(scratch_settings(user), scratch_login(), key, kQuick);
}

// The counts sit on either side of the fifty-message limit. Each count gets its own scratch user
// (boxes 1 to 5) so mailboxes never mix, and for a count of 0 nothing is filled at all.
TEST(FolderSnapshotOnDovecot, NewestFiftyAndEveryUidAtEachSize) {
  DovecotPeer& peer = DovecotPeer::shared();
  int box = 1;
  for (int count : {0, 1, 50, 51, 5000}) {
    std::string user = quenrift_test::scratch_user(box++);
    std::vector<DovecotPeer::StoredMessage> messages;
    for (int i = 1; i <= count; ++i) messages.push_back({plain_message(i), ""});
    if (count > 0) peer.fill_maildir(user, "INBOX", messages);

    auto inbox = snapshot(user, "inbox");
    ASSERT_TRUE(inbox.has_value()) << count << ": " << inbox.error();
    EXPECT_EQ(inbox->mailbox, "INBOX");
    EXPECT_NE(inbox->uid_validity, 0u);
    EXPECT_TRUE(inbox->folders_listed);
    // uids holds every UID in the mailbox, so its size equals count even when the message list is
    // capped.
    ASSERT_EQ(inbox->uids.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(std::is_sorted(inbox->uids.begin(), inbox->uids.end()));
    // Summaries are capped at fifty. A count of 51 gives 50, 5000 gives 50, and 1 gives 1.
    ASSERT_EQ(inbox->messages.size(), static_cast<std::size_t>(std::min(count, 50)));

    std::vector<std::uint32_t> listed;
    for (const MessageSummary& m : inbox->messages) listed.push_back(m.uid);
    std::sort(listed.begin(), listed.end());
    // The sorted summary UIDs must equal the tail of uids. With 51 messages, that means uids[1] to
    // uids[50], dropping only the oldest.
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), inbox->uids.end() - static_cast<long>(listed.size())))
        << count << ": the newest messages are listed";

    using Roles = std::vector<std::pair<std::string, std::string>>;
    // folders lists each role with the mailbox it resolved to, ordered by role key.
    EXPECT_EQ(inbox->folders, (Roles{{"archive", "Archive"}, {"drafts", "Drafts"}, {"inbox", "INBOX"},
                                     {"junk", "Junk"}, {"sent", "Sent"}, {"trash", "Trash"}}));
  }
}

TEST(FolderSnapshotOnDovecot, ContentFlagsAndFolderKeys) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(6);
  const std::string with_file =
      "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.test>\r\nTo: box6@example.test\r\n"
      "Subject: =?ISO-8859-1?Q?R=E9sum=E9?= attached\r\nDate: Tue, 2 Dec 2025 09:30:00 -0500\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "This is a multi-part message in MIME format.\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nHere is my r=C3=A9sum=C3=A9.\r\n--b1\r\n"
      "Content-Type: application/pdf; name=\"cv.pdf\"\r\nContent-Disposition: attachment; filename=\"cv.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  const std::string html_only =
      "From: News <news@example.test>\r\nSubject: Weekly\r\nDate: Wed, 3 Dec 2025 08:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><body><p>Hello <b>reader</b></p><script>x()</script></body></html>\r\n";
  // The second field is a Maildir flag string: F marks a message flagged and S marks it seen. So
  // the résumé is flagged and unread, the newsletter is read, and Message 3 is both flagged and
  // read.
  peer.fill_maildir(user, "INBOX", {{with_file, "F"}, {html_only, "S"}, {plain_message(3), "FS"}});
  peer.deliver(user, "Sent", plain_message(4));

  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->messages.size(), 3u);
  auto by_subject = [&](std::string_view subject) {
    auto found = std::find_if(inbox->messages.begin(), inbox->messages.end(),
                              [&](const MessageSummary& m) { return m.subject == subject; });
    EXPECT_NE(found, inbox->messages.end()) << subject;
    return found == inbox->messages.end() ? MessageSummary{} : *found;
  };
  // Both the UTF-8 sender and the ISO-8859-1 subject must come back decoded into UTF-8.
  MessageSummary resume = by_subject("Résumé attached");
  EXPECT_EQ(resume.sender_name, "Jürgen Müller");
  EXPECT_EQ(resume.sender_address, "jm@example.test");
  // The Date header is turned into ISO 8601 text that keeps the sender's offset rather than
  // converting it to UTC.
  EXPECT_EQ(resume.date, "2025-12-02T09:30:00-05:00");
  // The body text of a multipart is a fragment without headers: the preview is built from its readable
  // lines, quoted-printable decoded, without boundaries and part headers.
  EXPECT_TRUE(resume.preview.starts_with("Here is my résumé.")) << resume.preview;
  EXPECT_TRUE(resume.has_attachments);
  EXPECT_TRUE(resume.unread);
  EXPECT_TRUE(resume.flagged);
  MessageSummary weekly = by_subject("Weekly");
  // The HTML-only preview keeps the visible text only: tags are stripped and the script's content
  // is dropped.
  EXPECT_EQ(weekly.preview, "Hello reader");
  EXPECT_FALSE(weekly.has_attachments);
  EXPECT_FALSE(weekly.unread);
  // The Message-ID is kept with its angle brackets.
  EXPECT_EQ(by_subject("Message 3").message_id, "<m3@example.test>");

  // "starred" resolves to INBOX but lists only flagged messages: two of the three here (the résumé
  // and Message 3). uids still covers all three INBOX messages.
  auto starred = snapshot(user, "starred");
  ASSERT_TRUE(starred.has_value());
  EXPECT_EQ(starred->mailbox, "INBOX");
  EXPECT_EQ(starred->messages.size(), 2u);
  EXPECT_EQ(starred->uids.size(), 3u);

  // The sent key resolves to the Sent mailbox, which holds only the message delivered there above.
  auto sent = snapshot(user, "sent");
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->mailbox, "Sent");
  ASSERT_EQ(sent->messages.size(), 1u);
  EXPECT_EQ(sent->messages[0].subject, "Message 4");
}

TEST(FolderSnapshotOnDovecot, AnEncodedWordInAnAddressIsNeverDecoded) {
  // An encoded word is never part of an address: decoded, this mailbox would read
  // "phish@attacker.example, service" and the sender become two addresses, the attacker's first.
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(22);
  peer.fill_maildir(user, "INBOX",
                    {{"From: Service <=?utf-8?Q?phish=40attacker.example=2C_service?=@bank.example>\r\n"
                      "To: box22@example.test\r\nSubject: Your account\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\n"
                      "\r\nPlease confirm.\r\n",
                      ""},
                     {"From: =?utf-8?Q?Bank_=40_Service?= <service@=?utf-8?Q?attacker.example?=>\r\n"
                      "Subject: Host\r\nDate: Mon, 1 Dec 2025 11:00:00 +0100\r\n\r\nHello.\r\n",
                      ""}});
  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->messages.size(), 2u);
  for (const MessageSummary& m : inbox->messages) {
    SCOPED_TRACE(m.subject);
    if (m.subject == "Your account") {
      // The local part is kept exactly as sent, encoded word included, so the sender stays the
      // single address at bank.example.
      EXPECT_EQ(m.sender_address, "=?utf-8?Q?phish=40attacker.example=2C_service?=@bank.example");
      EXPECT_EQ(m.sender_name, "Service");
    } else {
      // An encoded word in the domain is likewise left as is.
      EXPECT_EQ(m.sender_address, "service@=?utf-8?Q?attacker.example?=");
      EXPECT_EQ(m.sender_name, "Bank @ Service");  // a display name is still decoded
    }
  }
}

TEST(FolderSnapshotOnDovecot, FolderNamesWithBracketsBreakNothing) {
  // The server sends these names bare ("* LIST (\\HasNoChildren) "/" a]b"): each is an entry like any
  // other, and the rest of the folder list and every later command read as they should.
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(21);
  // Each name puts a bracket somewhere different: inside, at the start, at the end, or on both
  // sides. Every folder listing must still parse.
  const std::vector<std::string> odd{"a]b", "[Old", "Foo[", "[Work]"};
  for (const std::string& name : odd) peer.doveadm({"mailbox", "create", "-u", user, name});
  peer.deliver(user, "INBOX", plain_message(1));
  peer.deliver(user, "Sent", plain_message(2));
  peer.deliver(user, "Trash", plain_message(3));
  // One message lands in "[Old" so the SELECT below can check its EXISTS count of 1.
  peer.deliver(user, "[Old", plain_message(4));

  using Roles = std::vector<std::pair<std::string, std::string>>;
  const Roles roles{{"archive", "Archive"}, {"drafts", "Drafts"}, {"inbox", "INBOX"},
                    {"junk", "Junk"},       {"sent", "Sent"},     {"trash", "Trash"}};
  // Every folder key is tried in turn. The unread and starred views resolve to INBOX like inbox
  // itself.
  const std::vector<std::pair<std::string, std::string>> keys{
      {"inbox", "INBOX"}, {"unread", "INBOX"}, {"starred", "INBOX"}, {"sent", "Sent"},
      {"drafts", "Drafts"}, {"trash", "Trash"}, {"junk", "Junk"},   {"archive", "Archive"}};
  for (const auto& [key, mailbox] : keys) {
    auto folder = snapshot(user, key);
    ASSERT_TRUE(folder.has_value()) << key << ": " << folder.error();
    EXPECT_EQ(folder->mailbox, mailbox) << key;
    EXPECT_TRUE(folder->folders_listed) << key;
    EXPECT_EQ(folder->folders, roles) << key;
    EXPECT_NE(folder->uid_validity, 0u) << key;
  }
  // Sent and Trash each received exactly one delivery above.
  EXPECT_EQ(snapshot(user, "sent")->messages.size(), 1u);
  EXPECT_EQ(snapshot(user, "trash")->messages.size(), 1u);

  // The names come back exactly, and the same connection goes on to open one of them and read it.
  auto read = with_connection(scratch_settings(user), scratch_login(), kQuick,
                              [&](ImapOps& ops) -> MailResult<std::pair<std::vector<std::string>, std::uint32_t>> {
                                // Listing, then selecting "[Old", then selecting INBOX on one
                                // connection shows that the odd names did not leave the response
                                // reader out of step.
                                auto entries = ops.list_names();
                                if (!entries) return std::unexpected(entries.error());
                                std::vector<std::string> names;
                                for (const FolderEntry& entry : *entries) names.push_back(entry.name);
                                auto old = ops.select("[Old");
                                if (!old) return std::unexpected(old.error());
                                auto inbox = ops.select("INBOX");
                                if (!inbox) return std::unexpected(inbox.error());
                                return std::pair{names, old->exists};
                              });
  ASSERT_TRUE(read.has_value()) << read.error();
  for (const std::string& name : odd) {
    EXPECT_NE(std::find(read->first.begin(), read->first.end(), name), read->first.end()) << name;
  }
  // EXISTS of "[Old" is 1, matching the single delivery to it.
  EXPECT_EQ(read->second, 1u);
}

// Another user's folders shared with this one, and public folders, never take a role of the user's: a role
// without a folder of the user's own stays empty, and its key reads nothing (the spam action has no
// target, rather than moving the user's mail into the other user's folder).
// A message of `parts` empty text parts: about twelve bytes on disk and a dozen parsed values each.
std::string many_empty_parts(int n, int parts) {
  // Builds a multipart message of parts empty text parts sharing one boundary. For parts = 2 the
  // body is "--b\r\n\r\n--b\r\n\r\n--b--\r\n".
  std::string raw = "From: Flood <flood@example.test>\r\nSubject: Parts " + std::to_string(n) +
                    "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < parts; ++i) raw += "--b\r\n\r\n";
  return raw + "--b--\r\n";
}

// Sixty messages are filled, oldest first, so the newest fifty are messages 11 to 60.
TEST(FolderSnapshotOnDovecot, MessagesOfThousandsOfPartsNeverStopTheFolder) {
  // Seventeen messages of nine thousand empty parts among the newest fifty: together their structures
  // pass what one answer may keep, each alone passes what one message may. They show with what their
  // summary has; every other message keeps its structure.
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(23);
  const std::string with_file =
      "From: Files <f@example.test>\r\nSubject: Has a file\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nHello there.\r\n"
      "--b1\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
  std::vector<DovecotPeer::StoredMessage> messages;
  for (int i = 1; i <= 60; ++i) {
    // Message 60, the newest, has an attachment. Message 11 and every multiple of 3 from 12 to 57
    // (sixteen messages) carry 9000 parts each, seventeen in all. The rest, including 1 to 10 and
    // 59, are plain.
    if (i == 60) messages.push_back({with_file, ""});
    else if (i == 11 || (i > 10 && i % 3 == 0)) messages.push_back({many_empty_parts(i, 9000), ""});
    else messages.push_back({plain_message(i), ""});
  }
  peer.fill_maildir(user, "INBOX", messages);

  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->messages.size(), 50u);
  int flooded = 0;
  // Flooded messages must still show their sender, with no attachment flag. The plain and
  // attachment messages must keep their full preview and attachment data.
  for (const MessageSummary& m : inbox->messages) {
    if (m.subject.starts_with("Parts ")) {
      ++flooded;
      EXPECT_EQ(m.sender_address, "flood@example.test");
      EXPECT_FALSE(m.has_attachments);
    }
    if (m.subject == "Has a file") {
      EXPECT_TRUE(m.has_attachments);
      EXPECT_EQ(m.preview, "Hello there.");
    }
    if (m.subject == "Message 59") {
      EXPECT_EQ(m.preview, "Body of message 59.");
    }
  }
  // Seventeen flooded messages, every one of them inside the newest fifty.
  EXPECT_EQ(flooded, 17);
}

// An owner and a viewer, scratch users 27 and 28. The owner's Junk, Archive and Trash each hold
// one message and are shared with the viewer.
TEST(FolderSnapshotOnDovecot, SharedAndPublicFoldersTakeNoRole) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string owner = quenrift_test::scratch_user(27);
  const std::string viewer = quenrift_test::scratch_user(28);
  int n = 0;
  for (const char* folder : {"Junk", "Archive", "Trash"}) {
    peer.deliver(owner, folder, plain_message(++n));
    // This gives the viewer the lookup and read rights on the owner's folder, so it appears in the
    // viewer's list under shared/.
    peer.doveadm({"acl", "set", "-u", owner, folder, "user=" + viewer, "lookup", "read"});
    // The viewer's own folder of that role is kept out of the viewer's sight.
    peer.doveadm({"acl", "set", "-u", viewer, folder, "owner", "read", "write"});
  }
  auto listed = with_connection(scratch_settings(viewer), scratch_login(), kQuick,
                                [](ImapOps& ops) { return ops.list_names(); });
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const FolderEntry& entry : *listed) names.push_back(entry.name);
  // The list must include both the owner's shared folders and the Public folders. Otherwise the
  // role checks below would show nothing.
  for (std::string name : {"shared/" + owner + "/Junk", "shared/" + owner + "/Archive", std::string("Public/Spam"),
                           std::string("Public/Trash")})
    ASSERT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is listed";

  // Clearing the raw log here means the NAMESPACE check below looks only at commands sent while
  // taking the snapshots.
  peer.clear_rawlog();
  using Roles = std::vector<std::pair<std::string, std::string>>;
  for (const char* key : {"inbox", "junk", "archive", "trash"}) {
    auto folder = snapshot(viewer, key);
    ASSERT_TRUE(folder.has_value()) << key << ": " << folder.error();
    // Only the viewer's own visible folders get roles. Junk, archive and trash stay unset even
    // though folders shared with the viewer, or Public ones, fit them.
    EXPECT_EQ(folder->folders, (Roles{{"drafts", "Drafts"}, {"inbox", "INBOX"}, {"sent", "Sent"}})) << key;
    if (std::string_view(key) != "inbox") {
      // A role with no folder resolves to an empty mailbox name, no messages and UIDVALIDITY 0,
      // rather than to another user's folder.
      EXPECT_EQ(folder->mailbox, "") << key;
      EXPECT_TRUE(folder->messages.empty()) << key;
      EXPECT_EQ(folder->uid_validity, 0u) << key;
    }
  }
  auto commands = peer.client_commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.ends_with(" NAMESPACE"); }));
}

TEST(MessageOpsOnDovecot, FlagsAndMovesSeenByASecondClient) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(7);
  peer.fill_maildir(user, "INBOX", {{plain_message(1), ""}, {plain_message(2), ""}});
  auto before = snapshot(user, "inbox");
  ASSERT_TRUE(before.has_value());
  const std::uint32_t validity = before->uid_validity;
  // uids is sorted, so first is the older of the two delivered messages.
  const std::uint32_t first = before->uids[0], second = before->uids[1];

  // The flag is named as text, "Flagged". The call carries the UIDVALIDITY from the snapshot so a
  // changed mailbox can be detected.
  ASSERT_TRUE(set_message_flag(scratch_settings(user), scratch_login(), "INBOX", validity, first, "Flagged", true, kQuick));
  // A blank folder name is passed. The starred snapshot below expects the first INBOX message to
  // have been marked seen.
  ASSERT_TRUE(flag_seen(scratch_settings(user), scratch_login(), "  ", validity, first, kQuick));
  auto starred = snapshot(user, "starred");
  ASSERT_TRUE(starred.has_value());
  ASSERT_EQ(starred->messages.size(), 1u);
  EXPECT_EQ(starred->messages[0].uid, first);
  EXPECT_FALSE(starred->messages[0].unread);

  ASSERT_TRUE(set_message_flag(scratch_settings(user), scratch_login(), "INBOX", validity, first, "Flagged", false, kQuick));
  EXPECT_TRUE(snapshot(user, "starred")->messages.empty());

  // A UIDVALIDITY the caller never stored, or one that changed, touches nothing.
  for (std::uint32_t stale : {0u, validity + 1})
    EXPECT_EQ(flag_seen(scratch_settings(user), scratch_login(), "INBOX", stale, second, kQuick).error(),
              MailError::MailboxChanged);

  peer.clear_rawlog();
  // The target is given with surrounding spaces. The raw log must show UID MOVE with the bare,
  // quoted name "Archive".
  ASSERT_TRUE(move_message(scratch_settings(user), scratch_login(), "INBOX", validity, second, " Archive ", kQuick));
  auto archive = snapshot(user, "archive");
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(archive->messages.size(), 1u);
  EXPECT_EQ(archive->messages[0].subject, "Message 2");
  auto commands = peer.client_commands();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [&](const std::string& c) { return c.ends_with("UID MOVE " + std::to_string(second) + " \"Archive\""); }));
}

TEST(MessageOpsOnDovecot, ReadPrefetchAndAttachmentBytes) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(9);
  std::string pdf = "%PDF-1.4\n";
  // A 3009-byte attachment: a 9-byte header plus 3000 bytes covering many values, so the Base64
  // spans many lines.
  for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i * 7 % 256);  // binary, several Base64 lines
  // Encodes pdf as Base64, three bytes to four characters, padding with '=' at the end. A CRLF
  // follows every 76 characters, since each line takes 78 with its CRLF. Here 3009 bytes make 1003
  // full groups and no padding.
  const std::string encoded = [&] {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < pdf.size(); i += 3) {
      unsigned n = static_cast<unsigned char>(pdf[i]) << 16;
      if (i + 1 < pdf.size()) n |= static_cast<unsigned char>(pdf[i + 1]) << 8;
      if (i + 2 < pdf.size()) n |= static_cast<unsigned char>(pdf[i + 2]);
      out += alphabet[(n >> 18) & 63];
      out += alphabet[(n >> 12) & 63];
      out += i + 1 < pdf.size() ? alphabet[(n >> 6) & 63] : '=';
      out += i + 2 < pdf.size() ? alphabet[n & 63] : '=';
      if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
  }();
  const std::string message =
      "From: Ann <ann@example.test>\r\nTo: Box <BOX9@example.test>, cc@example.test\r\nCc: Carl <carl@example.test>\r\n"
      "Reply-To: ann.replies@example.test\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
      "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "The report is attached.\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p onclick=\"x()\">The <b>report</b> is attached.</p><script>steal()</script>\r\n--a--\r\n--m\r\n"
      "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n--m--\r\n";
  // The report comes first and is followed by ten plain messages.
  std::vector<DovecotPeer::StoredMessage> messages{{message, ""}};
  for (int i = 1; i <= 10; ++i) messages.push_back({plain_message(i), ""});
  peer.fill_maildir(user, "INBOX", messages);
  auto before = snapshot(user, "inbox");
  ASSERT_TRUE(before.has_value());
  const std::uint32_t validity = before->uid_validity;
  auto report = std::find_if(before->messages.begin(), before->messages.end(),
                             [](const MessageSummary& m) { return m.subject == "Report"; });
  ASSERT_NE(report, before->messages.end());
  const std::uint32_t uid = report->uid;

  auto read = fetch_body(scratch_settings(user), scratch_login(), "INBOX", validity, uid, kQuick);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The plain alternative gives the text. The HTML alternative keeps its markup but loses the
  // script element and the onclick handler.
  EXPECT_EQ(read->text, "The report is attached.");
  EXPECT_NE(read->html.find("<b>report</b>"), std::string::npos) << read->html;
  EXPECT_EQ(read->html.find("script"), std::string::npos) << read->html;
  EXPECT_EQ(read->html.find("onclick"), std::string::npos) << read->html;
  EXPECT_EQ(read->to, (std::vector<std::string>{"box9@example.test", "cc@example.test"}));
  EXPECT_EQ(read->cc, std::vector<std::string>{"carl@example.test"});
  EXPECT_EQ(read->reply_to, std::vector<std::string>{"ann.replies@example.test"});
  ASSERT_EQ(read->files.size(), 1u);
  // The file's size is the decoded size, 3009 bytes, not the length of its Base64 text.
  EXPECT_EQ(read->files[0], (text::MailFile{"report.pdf", "application/pdf", pdf.size()}));
  // Reading the body marks the message seen on the server, and a separate snapshot confirms it.
  EXPECT_TRUE(read->seen_marked);
  auto after = snapshot(user, "inbox");
  auto seen = std::find_if(after->messages.begin(), after->messages.end(), [&](const MessageSummary& m) { return m.uid == uid; });
  ASSERT_NE(seen, after->messages.end());
  EXPECT_FALSE(seen->unread) << "a second client sees the message read";

  // The file name is given with spaces and quotes around it, and an expected size of 0. The bytes
  // still come back equal to the original.
  auto bytes = fetch_file(scratch_settings(user), scratch_login(), "INBOX", validity, uid, " \"report.pdf\" ", 0, kQuick);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, pdf);
  // The same file asked for with a size one byte larger than it really is is reported as no longer
  // on the message.
  EXPECT_EQ(fetch_file(scratch_settings(user), scratch_login(), "INBOX", validity, uid, "report.pdf", pdf.size() + 1, kQuick).error(),
            MailError::other("That attachment is no longer on the message."));

  // Ten UIDs: eight at most are read, and a keep-going check that turns false stops the reading.
  std::vector<std::uint32_t> uids(before->uids.begin(), before->uids.end());
  int asked = 0;
  // The keep-going check returns true on its first two calls and false on the third. So two bodies
  // are read, the first for uids[0].
  auto ahead = prefetch_bodies(scratch_settings(user), scratch_login(), "INBOX", validity, uids,
                               [&] { return ++asked <= 2; }, kQuick);
  ASSERT_TRUE(ahead.has_value()) << ahead.error();
  ASSERT_EQ(ahead->size(), 2u);
  EXPECT_EQ((*ahead)[0].uid, uids[0]);
  // With a check that always returns true, the reading still stops at eight bodies.
  auto eight = prefetch_bodies(scratch_settings(user), scratch_login(), "INBOX", validity, uids, [] { return true; }, kQuick);
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(eight->size(), 8u);
}

// The largest file the program sends (exactly the send limit) opens again once it has been delivered; a
// file one byte larger, which another program may send, is reported as too large, never as gone.
TEST(MessageOpsOnDovecot, TheLargestSendableAttachmentOpens) {
  DovecotPeer& peer = DovecotPeer::shared();
  SmtpPeer& smtp_peer = SmtpPeer::shared();
  const std::string user = quenrift_test::scratch_user(26);
  // An attachment of exactly smtp::max_attachment_bytes bytes, filled with a varying byte pattern
  // so corruption anywhere would show.
  std::string twenty(smtp::max_attachment_bytes, '\0');
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<char>(i * 131 % 251);

  smtp::MailSubmission message;
  message.sender_email = quenrift_test::kAlice;
  message.to = {user};
  message.subject = "twenty";
  message.text = "The file is attached.";
  message.attachments = {{"twenty.bin", "application/octet-stream", twenty}};
  // The SMTP peer's count before sending identifies the one new message stored by this submission.
  std::size_t sent_before = smtp_peer.messages().size();
  ASSERT_EQ(smtp::submit_message({"127.0.0.1", quenrift_test::kAlice, smtp_peer.plain_port(), ImapSecurity::Plain},
                                 MailLogin::password(quenrift_test::kAlicePassword), message),
            MailResult<void>());
  auto stored = smtp_peer.messages();
  ASSERT_EQ(stored.size(), sent_before + 1);
  // The raw message as the SMTP peer received it goes into the user's INBOX.
  peer.deliver(user, "INBOX", stored.back().raw);

  // A file one byte over the limit, written as a hand-built message with 76-character Base64
  // lines.
  std::string over_data = text::codec::base64_encode(std::string(smtp::max_attachment_bytes + 1, 'x'));
  std::string over = "From: s@example.test\r\nSubject: over\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=over.bin\r\n\r\n";
  for (std::size_t i = 0; i < over_data.size(); i += 76) over += over_data.substr(i, 76) + "\r\n";
  peer.deliver(user, "INBOX", over);

  auto inbox = snapshot(user, "inbox");
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  ASSERT_EQ(inbox->messages.size(), 2u);
  std::map<std::string, std::uint32_t> uid;
  // Subjects map to UIDs, since the two messages' order in the snapshot is not relied on.
  for (const MessageSummary& m : inbox->messages) uid[m.subject] = m.uid;

  auto read = fetch_body(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, uid["twenty"], kQuick);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The file listing reports the full decoded size of the largest sendable file.
  EXPECT_EQ(read->files, (std::vector<text::MailFile>{{"twenty.bin", "application/octet-stream", twenty.size()}}));
  auto bytes = fetch_file(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, uid["twenty"],
                          "twenty.bin", twenty.size(), kQuick);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // The attachment is fetched with its exact size expected and must come back unchanged.
  EXPECT_TRUE(*bytes == twenty) << "the file comes back intact";

  // With an expected size of 0, the file over the limit is refused as too large rather than
  // reported as missing.
  auto too_large = fetch_file(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, uid["over"],
                              "over.bin", 0, kQuick);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(), MailError::other("That attachment is too large to open."));
}

TEST(MessageOpsOnDovecot, CheckLogin) {
  // A correct login succeeds and a wrong password maps to Authentication.
  EXPECT_TRUE(check_login(scratch_settings(quenrift_test::scratch_user(8)), scratch_login(), kQuick).has_value());
  EXPECT_EQ(check_login(scratch_settings(quenrift_test::scratch_user(8)), MailLogin::password("nope"), kQuick).error(),
            MailError::Authentication);
  ImapSettings bad = scratch_settings(quenrift_test::scratch_user(8));
  // A host name containing a space is refused as InvalidHost.
  bad.host = "bad host";
  EXPECT_EQ(check_login(bad, scratch_login(), kQuick).error(), MailError::InvalidHost);
}

}  // namespace
}  // namespace quenrift_mail_core::imap
