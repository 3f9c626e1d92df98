// Messages as people really send them, stored in a real IMAP server: the previews built from the server's
// own body structure and body fragment, and forwarded messages read, listed and fetched as files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "peers.hpp"
#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/text.hpp"
#include "real_mail_shapes.hpp"
#include "scratch_mailbox.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::DovecotPeer;
using quenrift_test::scratch_login;
using quenrift_test::scratch_settings;
// Short time-outs shared with the other scratch-mailbox tests.
const auto& kQuick = quenrift_test::kScratchTimeouts;

// Prepends fixed From, To, Subject, Date and MIME-Version headers; the argument must hold the
// remaining headers, the blank line and the body, each with CRLF line ends.
std::string message(std::string_view subject, std::string_view headers_and_body) {
  return "From: Sender <s@example.test>\r\nTo: box@example.test\r\nSubject: " + std::string(subject) +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n" + std::string(headers_and_body);
}

// Base64 of `text`, in lines of 76 characters.
std::string base64_lines(std::string_view text) {
  // The standard base64 alphabet; each index 0 to 63 picks one character.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Casting through uint8_t keeps bytes above 0x7F from sign-extending into the upper bits
    // before the shift.
    std::uint32_t n = static_cast<std::uint8_t>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<std::uint8_t>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<std::uint8_t>(text[i + 2]);
    // Each group of three input bytes becomes a 24-bit number split into four 6-bit indexes; a
    // group short of input gets '=' in place of its missing characters, so four bytes give eight
    // characters ending in "==".
    flat += kAlphabet[(n >> 18) & 63];
    flat += kAlphabet[(n >> 12) & 63];
    flat += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
    flat += i + 2 < text.size() ? kAlphabet[n & 63] : '=';
  }
  std::string out;
  // Wraps at 76 characters with CRLF after every line, the last included; an empty text gives an
  // empty string.
  for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

// The scratch user's inbox as a folder refresh lists it, once the messages are stored in it.
MailResult<FolderSnapshot> stored_inbox(const std::string& user, const std::vector<std::string>& raws) {
  // Every message is stored with an empty second field, written straight into the user's maildir
  // under INBOX.
  std::vector<DovecotPeer::StoredMessage> stored;
  for (const std::string& raw : raws) stored.push_back({raw, ""});
  DovecotPeer::shared().fill_maildir(user, "INBOX", stored);
  // The refresh then runs over IMAP with the lower-case name "inbox", which IMAP treats as the
  // same mailbox.
  return fetch_folder(scratch_settings(user), scratch_login(), "inbox", kQuick);
}

std::map<std::string, MessageSummary> summaries_by_subject(const FolderSnapshot& inbox) {
  std::map<std::string, MessageSummary> by_subject;
  // A repeated subject overwrites the earlier summary, so callers compare the map's size with the
  // number of stored messages to catch duplicates and losses.
  for (const MessageSummary& summary : inbox.messages) by_subject[summary.subject] = summary;
  return by_subject;
}

// A complete quoted-printable message, embedded below as a message/rfc822 part of the "forward"
// message.
const std::string kForwarded =
    "From: Bob <bob@example.test>\r\nSubject: Lunch plans\r\nDate: Tue, 2 Dec 2025 12:00:00 +0100\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Noon at the caf=C3=A9?\r\n";

TEST(RealMailOnDovecot, PreviewsAndForwardedMessages) {
  const std::string user = quenrift_test::scratch_user(30);
  // 12000 characters after the opening sentence; only the start of the preview is checked, so its
  // length limit is left free.
  const std::string long_text = "Start of a long note. " + std::string(12000, 'x');
  // A large base64 part made of 6000 copies of one byte, which must not reach the preview.
  const std::string png = base64_lines(std::string(6000, '\x89'));
  // std::map keeps its keys sorted, so the messages are stored in subject order; lookups go by
  // subject, so that order does not matter.
  const std::map<std::string, std::string> messages = {
      {"qp", message("qp", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                           "Hello=20there =\r\nSecond line. J'esp=C3=A8re que la r=C3=A9union=\r\n ira bien.\r\n")},
      {"b64", message("b64", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                 base64_lines("Caf\xE9 cr\xE8me, please.") + "%%%%\r\n")},
      {"qphtml", message("qphtml", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                   "<html><body><p style=3D\"color:red\">Visible=\r\n <b>words</b></p></body></html>\r\n")},
      {"photo", message("photo", "Content-Type: multipart/mixed; boundary=\"==b1==\"\r\n\r\n"
                                 "This is a multi-part message in MIME format.\r\n--==b1==\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n\r\nHere are the photo and the invoice.\r\n"
                                 "--==b1==\r\nContent-Type: image/png; name=\"photo.png\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\n" + png + "--==b1==--\r\n")},
      {"long", message("long", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(long_text) + "--b\r\n"
                               "Content-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n")},
      {"forward", message("forward", "Content-Type: multipart/mixed; boundary=f\r\n\r\n--f\r\n"
                                     "Content-Type: message/rfc822\r\n\r\n" + kForwarded + "--f--\r\n")},
  };
  std::vector<std::string> raws;
  for (const auto& [subject, raw] : messages) raws.push_back(raw);
  const auto inbox = stored_inbox(user, raws);
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  std::map<std::string, MessageSummary> by_subject = summaries_by_subject(*inbox);
  // Equal sizes mean every subject came back exactly once.
  ASSERT_EQ(by_subject.size(), messages.size());

  // The soft line breaks ("=" before CRLF) join lines, "=20" becomes a space, and the UTF-8 bytes
  // of the accented letters are decoded.
  EXPECT_EQ(by_subject["qp"].preview, "Hello there Second line. J'esp\xC3\xA8re que la r\xC3\xA9union ira bien.");
  // The ISO-8859-1 body is converted to UTF-8, and the "%%%%" line after the base64 text adds
  // nothing to the preview.
  EXPECT_EQ(by_subject["b64"].preview, "Caf\xC3\xA9 cr\xC3\xA8me, please.");
  // "=3D" decodes to "=" and the markup is stripped, leaving only the visible words.
  EXPECT_EQ(by_subject["qphtml"].preview, "Visible words");
  // The multipart preamble before the first boundary does not count as text; the preview comes
  // from the text/plain part.
  EXPECT_EQ(by_subject["photo"].preview, "Here are the photo and the invoice.");
  EXPECT_TRUE(by_subject["photo"].has_attachments);
  EXPECT_TRUE(by_subject["long"].preview.starts_with("Start of a long note. xxx")) << by_subject["long"].preview;
  EXPECT_EQ(by_subject["forward"].preview, "Noon at the caf\xC3\xA9?");
  // A forwarded message counts as an attachment.
  EXPECT_TRUE(by_subject["forward"].has_attachments);

  // The forwarded message is read under its heading, listed as a file and fetched by its listed name.
  const MessageSummary& forward = by_subject["forward"];
  // Fetched by the uid validity and uid the listing reported, so the body belongs to the listed
  // message.
  auto body = fetch_body(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, forward.uid, kQuick);
  ASSERT_TRUE(body.has_value()) << body.error();
  // The reader shows the forwarded message's headers, a blank line and its decoded body, with LF
  // line ends.
  EXPECT_EQ(body->text,
            "From: Bob <bob@example.test>\nSubject: Lunch plans\nDate: Tue, 2 Dec 2025 12:00:00 +0100\n\nNoon at the caf\xC3\xA9?");
  ASSERT_EQ(body->files.size(), 1u);
  // The file's name is the forwarded message's subject with ".eml".
  EXPECT_EQ(body->files[0].filename, "Lunch plans.eml");
  EXPECT_EQ(body->files[0].content_type, "message/rfc822");
  // Fetched by the listed name and size; the returned size must match the listed one.
  auto file = fetch_file(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, forward.uid,
                         body->files[0].filename, body->files[0].size, kQuick);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->size(), body->files[0].size);
  EXPECT_NE(file->find("Subject: Lunch plans"), std::string::npos);
}

// A message whose only part names its transfer encoding loosely: the list line is decoded as the reader
// decodes the body, although the server's body structure may report no usable encoding for it.
TEST(RealMailOnDovecot, LooselyWrittenTransferEncodingsListDecoded) {
  struct Row {
    std::string subject;
    std::string headers;  // Content-Type and Content-Transfer-Encoding
    std::string body;
    // The expected text, compared with both the preview and the body the reader shows.
    std::string text;  // the list line and the reader alike
  };
  const std::string utf8_plain = "Content-Type: text/plain; charset=utf-8\r\n";
  const std::string cafe = "Caf\xC3\xA9 au lait at noon.";
  const std::vector<Row> rows = {
      {"qp with a semicolon", utf8_plain + "Content-Transfer-Encoding: quoted-printable;\r\n",
       "Caf=C3=A9 au lait =\r\nat noon.\r\n", cafe},
      {"qp capitalised with a semicolon", utf8_plain + "Content-Transfer-Encoding: Quoted-Printable;\r\n",
       "Caf=C3=A9 au lait at noon.\r\n", cafe},
      {"qp with a comment", utf8_plain + "Content-Transfer-Encoding: quoted-printable (mailer 2.1)\r\n",
       "Caf=C3=A9 au lait at noon.\r\n", cafe},
      {"qp html with a semicolon", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable;\r\n",
       "<p style=3D\"color:red\">Caf=C3=A9 au lait at noon.</p>\r\n", cafe},
      {"qp latin-1 with a semicolon", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable;\r\n",
       "Caf=E9 au lait at noon.\r\n", cafe},
      {"base64 with a semicolon", utf8_plain + "Content-Transfer-Encoding: base64;\r\n", base64_lines(cafe), cafe},
      {"base64 capitalised with a blank", utf8_plain + "Content-Transfer-Encoding: Base64 \r\n", base64_lines(cafe), cafe},
      {"7bit with a semicolon", "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit;\r\n",
       "Cafe au lait at noon.\r\n", "Cafe au lait at noon."},
      {"8-bit", utf8_plain + "Content-Transfer-Encoding: 8-bit\r\n", cafe + "\r\n", cafe},
      {"7bits", utf8_plain + "Content-Transfer-Encoding: 7bits\r\n", cafe + "\r\n", cafe},
      {"8 bit", utf8_plain + "Content-Transfer-Encoding: 8 bit\r\n", cafe + "\r\n", cafe},
      {"8BIT with a semicolon", utf8_plain + "Content-Transfer-Encoding: 8BIT;\r\n", cafe + "\r\n", cafe},
  };
  const std::string user = quenrift_test::scratch_user(24);
  std::vector<std::string> raws;
  // Joins the headers, the blank line that ends them and the body into a full message.
  for (const Row& row : rows) raws.push_back(message(row.subject, row.headers + "\r\n" + row.body));
  const auto inbox = stored_inbox(user, raws);
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  std::map<std::string, MessageSummary> by_subject = summaries_by_subject(*inbox);
  ASSERT_EQ(by_subject.size(), rows.size());
  for (const Row& row : rows) {
    // Names the row in any failure, since every row is checked in the same loop.
    SCOPED_TRACE(row.subject);
    const MessageSummary& summary = by_subject[row.subject];
    // The preview must decode as the body does, also where the encoding header carries a
    // semicolon, a comment, other capitals or an unknown spelling.
    EXPECT_EQ(summary.preview, row.text);
    EXPECT_FALSE(summary.has_attachments);
    auto body = fetch_body(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, summary.uid, kQuick);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(body->text, row.text);
    EXPECT_TRUE(body->files.empty());
  }
}

// The same shapes the unit tests read directly, stored in a real server: the list line and attachment mark
// come from the server's own body structure and body start, the reader's text, addresses and files from
// the message as the server hands it out.
TEST(RealMailOnDovecot, ShapesListAndReadAsSent) {
  const std::string user = quenrift_test::scratch_user(31);
  const auto shapes = quenrift_test::real_mail_shapes();
  std::vector<std::string> raws;
  for (const auto& shape : shapes) raws.push_back(shape.raw);
  const auto inbox = stored_inbox(user, raws);
  ASSERT_TRUE(inbox.has_value()) << inbox.error();
  const std::map<std::string, MessageSummary> by_subject = summaries_by_subject(*inbox);
  ASSERT_EQ(by_subject.size(), shapes.size());
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.subject);
    // A shape's subject may be written as encoded words while summaries hold the decoded subject,
    // so it is decoded before the lookup.
    const auto found = by_subject.find(text::decode_header(shape.subject));
    ASSERT_NE(found, by_subject.end());
    const MessageSummary& summary = found->second;
    EXPECT_EQ(summary.preview, shape.preview);
    EXPECT_EQ(summary.has_attachments, shape.has_attachments);

    auto body = fetch_body(scratch_settings(user), scratch_login(), "INBOX", inbox->uid_validity, summary.uid, kQuick);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(body->text, shape.text);
    EXPECT_EQ(body->to, shape.to);
    std::vector<std::string> names;
    for (const auto& file : body->files) names.push_back(file.filename);
    // File names are compared in order, so order and count both have to match.
    EXPECT_EQ(names, shape.files);
  }
}

}  // namespace
}  // namespace quenrift_mail_core::imap
