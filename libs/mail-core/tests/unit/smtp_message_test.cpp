// The outgoing message as built, read back with the MIME parser; and the limits that submit_message
// checks before it connects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.hpp"
#include "quenrift/mail/smtp.hpp"
#include "text/addr.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::smtp {
namespace {

namespace mime = text::mime;

// Keeps the wire text beside its parse, so one test can check the bytes and the structure
// together.
struct Built {
  std::string raw;
  mime::Node root;
};

// Uses a fixed sender "Ann" and one To, with no Cc or Bcc. Failures are recorded with EXPECT
// rather than ASSERT, because ASSERT cannot return a value; the caller then goes on with an empty
// or half-filled Built.
Built build(std::string_view text, std::string_view html, const std::vector<OutgoingAttachment>& attachments = {},
            std::string_view subject = "Hello") {
  auto raw = build_message({"Ann", "ann@example.test"}, subject, {"to@example.test"}, {}, {}, text, html,
                           attachments);
  EXPECT_TRUE(raw);
  if (!raw) return {};
  auto root = mime::parse(*raw);
  EXPECT_TRUE(root) << *raw;
  if (!root) return {*raw, {}};
  return {*raw, std::move(*root)};
}

// Keeps the parser's order, which lets a test check the order in which headers were written.
std::vector<std::string> header_names(const mime::Node& node) {
  std::vector<std::string> names;
  for (const auto& header : node.headers) names.push_back(header.name);
  return names;
}

// Decoded bodies keep CRLF line ends; dropping every CR lets them compare with LF test text.
std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

bool has_header(const mime::Node& node, std::string_view name) { return node.header(name) != nullptr; }

// The wire form every message must have: CRLF only, no line over 998 bytes, 7-bit.
void expect_wire_safe(const std::string& raw) {
  // Counts the bytes since the last CRLF; CR itself is not counted, so 998 is the limit without
  // the line end.
  std::size_t line_length = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    // An ASSERT inside this void helper stops only the helper, at the first bad byte.
    ASSERT_LT(c, 0x80) << "8-bit byte at " << i;
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
      line_length = 0;
    } else if (c == '\r') {
      ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
    } else {
      ASSERT_LE(++line_length, 998u);
    }
  }
}

// Rows map the inputs to a shape: no HTML gives a single text/plain part, HTML gives
// multipart/alternative, and attachments give multipart/mixed with the body first. HTML that
// sanitises to white space counts as none.
TEST(SmtpMessage, BodyStructureFollowsAttachmentsAndHtml) {
  const std::vector<OutgoingAttachment> one{{"a.txt", "text/plain", "data"}};
  struct Row {
    const char* name;
    std::string html;
    std::vector<OutgoingAttachment> attachments;
    std::string root_type;
    std::vector<std::string> child_types;
  };
  const std::vector<Row> rows{
      {"plain text alone", "", {}, "text/plain", {}},
      {"HTML that sanitises to white space", "<script>x()</script> \n ", {}, "text/plain", {}},
      {"text and HTML", "<p>Hi</p>", {}, "multipart/alternative", {"text/plain", "text/html"}},
      {"HTML and an attachment", "<p>Hi</p>", one, "multipart/mixed", {"multipart/alternative", "text/plain"}},
      {"text and an attachment", "<script>x()</script>", one, "multipart/mixed", {"text/plain", "text/plain"}},
  };
  for (const auto& row : rows) {
    // Every row uses the text "Hi", which the single-part branch checks below.
    Built built = build("Hi", row.html, row.attachments);
    expect_wire_safe(built.raw);
    EXPECT_EQ(built.root.content_type, row.root_type) << row.name;
    std::vector<std::string> child_types;
    for (const auto& child : built.root.children) child_types.push_back(child.content_type);
    EXPECT_EQ(child_types, row.child_types) << row.name;
    // Only multipart messages say MIME-Version.
    auto version = built.root.raw_header("MIME-Version");
    if (built.root.is_multipart()) {
      ASSERT_TRUE(version) << row.name;
      EXPECT_EQ(*version, "1.0") << row.name;
    } else {
      EXPECT_FALSE(version) << row.name << "\n" << built.raw;
      // The single part carries its own charset and transfer encoding in the top-level headers.
      EXPECT_EQ(built.root.content_type_param("charset"), "utf-8") << row.name;
      EXPECT_TRUE(built.root.raw_header("Content-Transfer-Encoding")) << row.name;
      // The last line end of a single-part message belongs to its body.
      EXPECT_EQ(without_cr(*built.root.text()), "Hi\n") << row.name;
    }
  }
}

// The display name has quotes and accents, and the subject has non-ASCII characters, so both must
// be encoded and decode back exactly. The Bcc address must not appear anywhere in the raw bytes,
// not only in the headers.
TEST(SmtpMessage, HeadersInOrderWithoutBccOrExtras) {
  auto raw = build_message({"Zo\u00eb \"Q\" M\u00fcller", "zoe@example.test"}, "Gr\u00fc\u00dfe \u2014 caf\u00e9",
                           {"a@example.test", "b@example.test"}, {"c@example.test"}, {"hidden@example.test"},
                           "body", "", {});
  ASSERT_TRUE(raw);
  expect_wire_safe(*raw);
  auto root = mime::parse(*raw);
  ASSERT_TRUE(root);
  auto names = header_names(*root);
  // At least five headers: the four checked in order, then Date somewhere after them.
  ASSERT_GE(names.size(), 5u) << *raw;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"From", "Subject", "To", "Cc"}));
  auto from = addr::parse_address_list(*root->decoded_header("From"));
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, (std::vector<addr::Address>{addr::Mailbox{"Zo\u00eb \"Q\" M\u00fcller", "zoe@example.test"}}));
  EXPECT_EQ(root->decoded_header("Subject"), "Gr\u00fc\u00dfe \u2014 caf\u00e9");
  EXPECT_EQ(root->decoded_header("To"), "a@example.test, b@example.test");
  EXPECT_EQ(root->decoded_header("Cc"), "c@example.test");
  EXPECT_TRUE(has_header(*root, "Date"));
  for (const char* absent : {"Bcc", "Message-ID", "Reply-To", "In-Reply-To", "References", "X-Mailer", "User-Agent"})
    EXPECT_FALSE(has_header(*root, absent)) << absent;
  EXPECT_EQ(raw->find("hidden@"), std::string::npos);
}

TEST(SmtpMessage, LongestSubjectIsFoldedAndComesBackWhole) {
  std::string subject;
  // Almost every character is a two-byte é, so the 998-character subject is far over 998 bytes and
  // must be encoded and folded over several lines.
  for (int i = 0; i < 998; ++i) subject += (i % 7 == 0) ? " " : "\u00e9";
  // The loop puts a space at position 0; replacing it keeps the subject from starting with white
  // space, so the round trip compares like with like.
  subject = "x" + subject.substr(1);
  Built built = build("t", "", {}, subject);
  expect_wire_safe(built.raw);
  EXPECT_EQ(built.root.decoded_header("Subject"), subject);
}

// An empty subject still writes a Subject header, an empty display name gives a bare address, and
// an empty Cc list writes no Cc header.
TEST(SmtpMessage, EmptySubjectAndBareFromStillWritten) {
  auto raw = build_message({"", "ann@example.test"}, "", {"to@example.test"}, {}, {}, "x", "", {});
  ASSERT_TRUE(raw);
  auto root = mime::parse(*raw);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->decoded_header("Subject"), "");
  EXPECT_EQ(root->decoded_header("From"), "ann@example.test");
  EXPECT_FALSE(has_header(*root, "Cc"));
}

TEST(SmtpMessage, BodiesAndAttachmentsComeBackUnchanged) {
  // Lines starting with dots and a 1200-character line over the 998 limit test that the body comes
  // back exactly after wire encoding.
  std::string text = "caf\u00e9\n.leading dot\n..two\n" + std::string(1200, 'w') + "\nend";
  std::string binary;
  // Covers every byte value, then adds bare LF, bare CR and dot lines, so the binary must pass
  // through untouched.
  for (int i = 0; i < 1024; ++i) binary.push_back(static_cast<char>(i % 256));
  binary += "\n.\r\n.\rlone";
  const std::vector<OutgoingAttachment> attachments{
      {"/tmp/r\u00e9sum\u00e9 \u00fcber.bin", "Application/Octet-Stream; x=1", binary},
      {"notes.txt", "TEXT/PLAIN; charset=latin1", "line one\nline two\n"},
      {"bad\";type", "text/html\r\nBcc: x@y.z", "<b>x</b>"},
  };
  Built built = build(text, "<p>caf\u00e9 <script>alert(1)</script></p>", attachments);
  expect_wire_safe(built.raw);
  // The first child is the alternative, followed by one child per attachment, in order.
  ASSERT_EQ(built.root.children.size(), 4u);
  const mime::Node& alternative = built.root.children[0];
  ASSERT_EQ(alternative.children.size(), 2u);
  EXPECT_EQ(without_cr(*alternative.children[0].text()), text);
  EXPECT_EQ(alternative.children[0].content_type_param("charset"), "utf-8");
  std::string html = *alternative.children[1].text();
  EXPECT_NE(html.find("caf\u00e9"), std::string::npos);
  // Sanitising drops the script element but keeps the surrounding text.
  EXPECT_EQ(html.find("script"), std::string::npos);
  EXPECT_EQ(alternative.children[1].content_type_param("charset"), "utf-8");

  struct Expected {
    std::string type, filename, data;
  };
  const std::vector<Expected> expected{
      {"application/octet-stream", "r\u00e9sum\u00e9 \u00fcber.bin", binary},
      {"text/plain", "notes.txt", "line one\nline two\n"},
      {"application/octet-stream", "badtype", "<b>x</b>"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const mime::Node& part = built.root.children[i + 1];
    EXPECT_EQ(part.content_type, expected[i].type) << i;
    EXPECT_EQ(part.body, expected[i].data) << i;
    auto disposition = mime::disposition(part);
    ASSERT_TRUE(disposition) << i;
    EXPECT_EQ(disposition->type, "attachment") << i;
    EXPECT_EQ(disposition->param("filename"), expected[i].filename) << i;
  }
  // The latin1 text attachment is re-declared as utf-8, as attachment_type promises.
  EXPECT_EQ(built.root.children[2].content_type_param("charset"), "utf-8");
  EXPECT_FALSE(has_header(built.root, "Bcc"));
}

// Each address here fails is_mailbox, both as the sender and in Bcc, so an unwritten Bcc is still
// checked.
TEST(SmtpMessage, AddressesThatAreNoMailboxFail) {
  const std::vector<std::string> bad{"<a@b.cd>", "a>@b.cd", "a\"b@c.de", "a@b@c.de"};
  for (const std::string& address : bad) {
    EXPECT_EQ(build_message({"", address}, "s", {"to@x.y"}, {}, {}, "t", "", {}),
              std::unexpected(MailError::InvalidEmail))
        << address;
    EXPECT_EQ(build_message({"", "a@x.y"}, "s", {"to@x.y"}, {}, {address}, "t", "", {}),
              std::unexpected(MailError::InvalidEmail))
        << address;
  }
}

// Limits are checked before any connection: a message just inside every limit gets as far as connecting
// (to a port where nothing listens), one just outside fails with its own code.
class SmtpLimits : public ::testing::Test {
protected:
  // Nothing listens on this port, so a message that passes every check fails only at connect with
  // Unavailable, which the tables read as "within limits".
  ImapSettings settings{"127.0.0.1", "ann", quenrift_test::unused_port(), ImapSecurity::Plain};
  MailLogin login = MailLogin::password("pw");

  // A minimal message that passes every check; each row changes only what it tests.
  static MailSubmission valid() {
    MailSubmission message;
    message.sender_name = "Ann";
    message.sender_email = "ann@example.test";
    message.to = {"to@example.test"};
    message.subject = "s";
    message.text = "t";
    return message;
  }
  static std::vector<std::string> addresses(int count, const char* prefix) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i) + "@example.test");
    return list;
  }
};

// Each limit appears at its exact value and one past it: 50 recipients across To, Cc and Bcc with
// at least one To, 998 subject characters, max_body_bytes per body, 20 attachments and
// max_attachment_bytes of attachment data in total.
TEST_F(SmtpLimits, ExactBoundaries) {
  std::string chars998;
  for (int i = 0; i < 998; ++i) chars998 += "\u00e9";
  struct Row {
    const char* name;
    // A plain function pointer only accepts lambdas without captures, so chars998 is passed in as
    // an argument.
    void (*change)(MailSubmission&, const std::string&);
    MailError expected;
  };
  const std::vector<Row> rows{
      {"50 To", [](MailSubmission& m, const std::string&) { m.to = addresses(50, "t"); },
       MailError::Unavailable},
      {"51 To", [](MailSubmission& m, const std::string&) { m.to = addresses(51, "t"); }, MailError::InvalidEmail},
      {"30 To + 20 Cc", [](MailSubmission& m, const std::string&) {
         m.to = addresses(30, "t");
         m.cc = addresses(20, "c");
       },
       MailError::Unavailable},
      {"30 To + 21 Cc", [](MailSubmission& m, const std::string&) {
         m.to = addresses(30, "t");
         m.cc = addresses(21, "c");
       },
       MailError::InvalidEmail},
      {"49 To + 2 Bcc", [](MailSubmission& m, const std::string&) {
         m.to = addresses(49, "t");
         m.bcc = addresses(2, "b");
       },
       MailError::InvalidEmail},
      {"no To", [](MailSubmission& m, const std::string&) {
         m.to.clear();
         m.cc = {"c@example.test"};
       },
       MailError::InvalidEmail},
      {"998 characters", [](MailSubmission& m, const std::string& s) { m.subject = s; }, MailError::Unavailable},
      {"999 characters", [](MailSubmission& m, const std::string& s) { m.subject = s + "x"; },
       MailError::SubjectTooLong},
      {"998 after trimming and line breaks", [](MailSubmission& m, const std::string&) {
         // Trimming removes the outer spaces and the final "\n ", and CR and LF each become one
         // space: 497 + 2 + 499 is exactly 998.
         m.subject = "  " + std::string(497, 'a') + "\r\n" + std::string(499, 'b') + "\n ";
       },
       MailError::Unavailable},
      {"text at 5 MiB", [](MailSubmission& m, const std::string&) { m.text.assign(max_body_bytes, 'x'); },
       MailError::Unavailable},
      {"text over 5 MiB", [](MailSubmission& m, const std::string&) { m.text.assign(max_body_bytes + 1, 'x'); },
       MailError::MessageTooLarge},
      {"HTML over 5 MiB", [](MailSubmission& m, const std::string&) { m.html.assign(max_body_bytes + 1, ' '); },
       MailError::MessageTooLarge},
      {"20 attachments", [](MailSubmission& m, const std::string&) { m.attachments.resize(20, {"a", "b/c", "d"}); },
       MailError::Unavailable},
      {"21 attachments", [](MailSubmission& m, const std::string&) { m.attachments.resize(21, {"a", "b/c", "d"}); },
       MailError::MessageTooLarge},
      {"20 MiB of attachments", [](MailSubmission& m, const std::string&) {
         // max_attachment_bytes - 1 bytes plus 1 byte is exactly the limit, summed over
         // attachments; the next row adds one byte.
         m.attachments = {{"a", "x/y", std::string(max_attachment_bytes - 1, 'a')}, {"b", "x/y", "b"}};
       },
       MailError::Unavailable},
      {"one byte more", [](MailSubmission& m, const std::string&) {
         m.attachments = {{"a", "x/y", std::string(max_attachment_bytes, 'a')}, {"b", "x/y", "b"}};
       },
       MailError::MessageTooLarge},
  };
  for (const auto& row : rows) {
    MailSubmission message = valid();
    row.change(message, chars998);
    // Only the error code is compared, so each row relies on every earlier check passing.
    EXPECT_EQ(submit_message(settings, login, message), std::unexpected(row.expected)) << row.name;
  }
}

// Each row breaks two checks and expects the earlier one's error, giving the order host, port,
// username, empty secret, addresses (Bcc included), subject, sizes, then sender.
TEST_F(SmtpLimits, ChecksRunInOrderBeforeConnecting) {
  struct Row {
    const char* name;
    ImapSettings settings;
    std::string secret;
    void (*change)(MailSubmission&);
    MailError expected;
  };
  // A host with a space, port 0 and a username with a line feed each fail before the secret, even
  // when the secret is empty.
  const ImapSettings bad_host{"bad host", "ann", 25, ImapSecurity::Plain};
  const ImapSettings no_port{"127.0.0.1", "ann", 0, ImapSecurity::Plain};
  const ImapSettings bad_user{"127.0.0.1", "ann\n", 25, ImapSecurity::Plain};
  // Leaves the message valid, so only the settings or the secret decide the result.
  auto same = [](MailSubmission&) {};
  const std::vector<Row> rows{
      {"host before the secret", bad_host, "", same, MailError::InvalidHost},
      {"port", no_port, "pw", same, MailError::InvalidPort},
      {"user name", bad_user, "pw", same, MailError::InvalidUsername},
      {"empty secret before addresses", settings, "", [](MailSubmission& m) { m.to = {"broken"}; },
       MailError::Authentication},
      {"a Bcc address", settings, "pw", [](MailSubmission& m) { m.bcc = {"nope"}; }, MailError::InvalidEmail},
      {"addresses before the subject", settings, "pw",
       [](MailSubmission& m) {
         m.to.clear();
         m.subject.assign(2000, 's');
       },
       MailError::InvalidEmail},
      {"subject before sizes", settings, "pw",
       [](MailSubmission& m) {
         m.subject.assign(2000, 's');
         m.text.assign(max_body_bytes + 1, 't');
       },
       MailError::SubjectTooLong},
      {"sizes before the sender", settings, "pw",
       [](MailSubmission& m) {
         m.sender_email = "<ann@example.test>";
         // Twenty-one default attachments fail on count before the bracketed sender is looked at.
         m.attachments.resize(21);
       },
       MailError::MessageTooLarge},
      {"sender with angle brackets", settings, "pw", [](MailSubmission& m) { m.sender_email = "<ann@example.test>"; },
       MailError::InvalidEmail},
      {"sender without @", settings, "pw", [](MailSubmission& m) { m.sender_email = "ann"; }, MailError::InvalidEmail},
      {"recipient with a display name", settings, "pw", [](MailSubmission& m) { m.cc = {"Bo<bo@example.test>"}; },
       MailError::InvalidEmail},
      {"sender name on two lines is fine", settings, "pw", [](MailSubmission& m) { m.sender_name = "Ann\r\nBcc: x"; },
       MailError::Unavailable},
  };
  for (const auto& row : rows) {
    MailSubmission message = valid();
    row.change(message);
    EXPECT_EQ(submit_message(row.settings, MailLogin::password(row.secret), message), std::unexpected(row.expected))
        << row.name;
  }
}

}  // namespace
}  // namespace quenrift_mail_core::smtp
