// Submissions to a real SMTP server on 127.0.0.1; every stored message is parsed back and compared with
// what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/smtp.hpp"
#include "smtp_peer.hpp"
#include "test_hosts.hpp"
#include "text/addr.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::smtp {
namespace {

using quenrift_test::kAlice;
using quenrift_test::SmtpPeer;
using quenrift_test::SmtpStoredMessage;
namespace mime = text::mime;

std::string without_cr(std::string text) {
  // Removes every CR, also one inside a line, so text sent with LF compares with text stored as
  // CRLF.
  std::erase(text, '\r');
  return text;
}

// Returns the addresses of the plain mailboxes in the header; group entries are skipped, and a
// missing or unparsable header gives an empty list.
std::vector<std::string> addresses_in(const mime::Node& root, std::string_view header) {
  std::vector<std::string> found;
  auto value = root.decoded_header(header);
  if (!value) return found;
  auto list = addr::parse_address_list(*value);
  if (!list) return found;
  for (const auto& entry : *list)
    if (const auto* mailbox = std::get_if<addr::Mailbox>(&entry)) found.push_back(mailbox->address);
  return found;
}

std::string binary_data() {
  std::string data;
  // 70000 bytes stepping by 7 modulo 256; because 7 is odd, every byte value appears.
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>((i * 7) % 256));
  // Ends with lines holding only a dot, after CRLF and after a bare LF, which would end the SMTP
  // data early unless escaped.
  return data + "\r\n.\r\n.\n";
}

MailSubmission rich_message(const std::string& subject) {
  MailSubmission m;
  // Non-ASCII sender name, text starting a line with a dot, HTML with a script, and an attachment
  // named with a Windows path; each is checked after delivery.
  m.sender_name = "Alice Lidd\u00e9ll";
  m.sender_email = kAlice;
  m.to = {"to1@example.test", "to2@example.test"};
  m.cc = {"cc@example.test"};
  m.bcc = {"hidden@example.test"};
  m.subject = subject;
  m.text = "Gr\u00fc\u00dfe\n.a line with a dot\n\u2014 Alice";
  m.html = "<p>Gr\u00fc\u00dfe <b>bold</b><script>alert(1)</script></p>";
  m.attachments = {{"C:\\docs\\\u00fcbersicht.bin", "application/octet-stream", binary_data()},
                   {"notes.txt", "text/plain; charset=latin1", "one\ntwo\n"}};
  return m;
}

// Submits one message and returns what the peer stored for it.
SmtpStoredMessage submit_and_fetch(const ImapSettings& settings, const MailLogin& login,
                                   const MailSubmission& message) {
  SmtpPeer& peer = SmtpPeer::shared();
  // The peer keeps every message it stored across tests, so only the growth in count shows this
  // submission.
  std::size_t before = peer.messages().size();
  auto result = submit_message(settings, login, message);
  // A default-constructed MailResult<void> is the success value.
  EXPECT_EQ(result, MailResult<void>());
  auto stored = peer.messages();
  EXPECT_EQ(stored.size(), before + 1);
  // Returns an empty message after a failed expectation instead of reading past an empty list.
  return stored.empty() ? SmtpStoredMessage{} : stored.back();
}

void expect_same_message(const SmtpStoredMessage& stored, const MailSubmission& sent) {
  EXPECT_EQ(stored.mail_from, kAlice);
  // Envelope recipients are To, then Cc, then Bcc, in that order.
  EXPECT_EQ(stored.rcpt_tos, (std::vector<std::string>{"to1@example.test", "to2@example.test", "cc@example.test",
                                                       "hidden@example.test"}));
  auto root = mime::parse(stored.raw);
  ASSERT_TRUE(root);
  auto from = addr::parse_address_list(*root->decoded_header("From"));
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, (std::vector<addr::Address>{addr::Mailbox{sent.sender_name, kAlice}}));
  EXPECT_EQ(root->decoded_header("Subject"), sent.subject);
  EXPECT_EQ(addresses_in(*root, "To"), sent.to);
  EXPECT_EQ(addresses_in(*root, "Cc"), sent.cc);
  EXPECT_EQ(root->header("Bcc"), nullptr);
  // Bcc is only an envelope recipient: no Bcc header, and the address appears nowhere in the
  // stored bytes.
  EXPECT_EQ(stored.raw.find("hidden@"), std::string::npos);

  ASSERT_EQ(root->content_type, "multipart/mixed");
  // Three parts: the text/HTML alternative and the two attachments, in the order they were given.
  ASSERT_EQ(root->children.size(), 3u);
  const mime::Node& alternative = root->children[0];
  ASSERT_EQ(alternative.children.size(), 2u);
  EXPECT_EQ(without_cr(*alternative.children[0].text()), sent.text);
  // The HTML part holds the sanitized HTML, so the script in the submitted HTML is compared after
  // sanitizing.
  EXPECT_EQ(*alternative.children[1].text(), text::sanitize_email_html(sent.html));
  EXPECT_EQ(root->children[1].body, sent.attachments[0].data);
  // Only the last element of the Windows path survives as the file name.
  EXPECT_EQ(mime::disposition(root->children[1])->param("filename"), "\u00fcbersicht.bin");
  EXPECT_EQ(root->children[2].body, sent.attachments[1].data);
  // The latin1 text attachment is stored with charset utf-8 while its bytes stay equal to what was
  // sent.
  EXPECT_EQ(root->children[2].content_type_param("charset"), "utf-8");
}

TEST(SmtpPeerSubmission, EveryModeAndMechanismDeliversTheSameMessage) {
  SmtpPeer& peer = SmtpPeer::shared();
  struct Row {
    const char* name;
    std::uint16_t port;
    ImapSecurity security;
    MailLogin login;
    const char* mechanism;
    bool tls;
  };
  // Each mode and mechanism is paired with the peer port that offers it; Ssl and Tls both go to
  // the implicit TLS port.
  const std::vector<Row> rows{
      {"STARTTLS with PLAIN", peer.starttls_port(), ImapSecurity::StartTls,
       MailLogin::password(quenrift_test::kAlicePassword), "PLAIN", true},
      {"implicit TLS with PLAIN", peer.tls_port(), ImapSecurity::Ssl,
       MailLogin::password(quenrift_test::kAlicePassword),
       "PLAIN", true},
      {"implicit TLS with XOAUTH2", peer.tls_port(), ImapSecurity::Tls, MailLogin::oauth(quenrift_test::kAliceToken),
       "XOAUTH2", true},
      {"STARTTLS with XOAUTH2", peer.starttls_port(), ImapSecurity::StartTls,
       MailLogin::oauth(quenrift_test::kAliceToken), "XOAUTH2", true},
      {"plain with PLAIN", peer.plain_port(), ImapSecurity::Plain, MailLogin::password(quenrift_test::kAlicePassword),
       "PLAIN", false},
      {"plain with LOGIN", peer.login_port(), ImapSecurity::Plain, MailLogin::password(quenrift_test::kAlicePassword),
       "LOGIN", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MailSubmission message = rich_message(std::string("Caf\u00e9 \u2615 ") + row.name);
    SmtpStoredMessage stored = submit_and_fetch({"127.0.0.1", kAlice, row.port, row.security}, row.login, message);
    EXPECT_EQ(stored.auth_login, kAlice);
    EXPECT_EQ(stored.auth_mechanism, row.mechanism);
    // The peer records whether TLS was in use, so a row can't pass by falling back to plaintext.
    EXPECT_EQ(stored.tls, row.tls);
    expect_same_message(stored, message);
  }
}

TEST(SmtpPeerSubmission, PlainTextMessageArrivesAsOnePart) {
  MailSubmission message = rich_message("only text");
  // With no HTML, no attachments and no Bcc the message should be a single text/plain part.
  message.html = "";
  message.attachments.clear();
  message.bcc.clear();
  const ImapSettings settings{"127.0.0.1", kAlice, SmtpPeer::shared().plain_port(), ImapSecurity::Plain};
  SmtpStoredMessage stored =
      submit_and_fetch(settings, MailLogin::password(quenrift_test::kAlicePassword), message);
  auto root = mime::parse(stored.raw);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->content_type, "text/plain");
  // A single-part message is expected without a MIME-Version header.
  EXPECT_EQ(root->raw_header("MIME-Version"), std::nullopt);
  // The message's last line end may belong to the body of a single-part message.
  std::string text = without_cr(*root->text());
  // Drops one trailing newline only when the sent text had none.
  if (text.ends_with('\n') && !message.text.ends_with('\n')) text.pop_back();
  EXPECT_EQ(text, message.text);
}

TEST(SmtpPeerSubmission, RefusedLoginsSendNothing) {
  SmtpPeer& peer = SmtpPeer::shared();
  struct Row {
    const char* name;
    ImapSettings settings;
    MailLogin login;
  };
  const std::vector<Row> rows{
      {"wrong password", {"127.0.0.1", kAlice, peer.starttls_port(), ImapSecurity::StartTls},
       MailLogin::password("wrong-pw")},
      {"wrong token", {"127.0.0.1", kAlice, peer.tls_port(), ImapSecurity::Ssl}, MailLogin::oauth("tok-wrong")},
      {"a password is no token", {"127.0.0.1", kAlice, peer.plain_port(), ImapSecurity::Plain},
       MailLogin::oauth(quenrift_test::kAlicePassword)},
  };
  for (const auto& row : rows) {
    std::size_t before = peer.messages().size();
    // Each refusal comes back as MailError::Authentication, and the count check below shows no
    // message was stored.
    EXPECT_EQ(submit_message(row.settings, row.login, rich_message(row.name)),
              std::unexpected(MailError::Authentication))
        << row.name;
    EXPECT_EQ(peer.messages().size(), before) << row.name;
  }
}

// A submission port that offers the login only after STARTTLS, reached without TLS: the server refused
// nothing, and the user reads that it wants an encrypted connection; nothing goes out, and the same port
// takes the message over STARTTLS.
TEST(SmtpPeerSubmission, LoginOfferedOnlyAfterStartTls) {
  SmtpPeer& peer = SmtpPeer::shared();
  // The exact message the user reads; submission must fail with this rather than an authentication
  // error.
  const MailError wants_encryption = MailError::other(
      "The server offers login only on an encrypted connection. Choose STARTTLS or TLS for outgoing mail.");
  // Both ports offer AUTH only after STARTTLS; each is tried without TLS using a password and a
  // token.
  for (std::uint16_t port : {peer.tls_auth_port(), peer.starttls_port()}) {
    for (const MailLogin& login :
         {MailLogin::password(quenrift_test::kAlicePassword), MailLogin::oauth(quenrift_test::kAliceToken)}) {
      std::size_t before = peer.messages().size();
      EXPECT_EQ(submit_message({"127.0.0.1", kAlice, port, ImapSecurity::Plain}, login, rich_message("plain")),
                std::unexpected(wants_encryption))
          << port;
      EXPECT_EQ(peer.messages().size(), before) << port;
    }
  }
  // The same port that refused plaintext accepts the message once STARTTLS is chosen.
  SmtpStoredMessage stored =
      submit_and_fetch({"127.0.0.1", kAlice, peer.tls_auth_port(), ImapSecurity::StartTls},
                       MailLogin::password(quenrift_test::kAlicePassword), rich_message("encrypted"));
  EXPECT_TRUE(stored.tls);
  EXPECT_EQ(stored.auth_login, kAlice);
}

// The size goes with MAIL FROM, and a message over the server's SIZE never goes out.
TEST(SmtpPeerSubmission, SizeIsDeclaredAndALargerMessageIsRefusedBeforeSending) {
  SmtpPeer& peer = SmtpPeer::shared();
  const ImapSettings settings{"127.0.0.1", kAlice, peer.size_port(), ImapSecurity::Plain};
  const MailLogin login = MailLogin::password(quenrift_test::kAlicePassword);
  MailSubmission small = rich_message("small");
  small.attachments.clear();
  SmtpStoredMessage stored = submit_and_fetch(settings, login, small);
  // The declared SIZE equals the byte count of the message as stored.
  EXPECT_EQ(stored.mail_options, std::vector<std::string>{"SIZE=" + std::to_string(stored.raw.size())});

  MailSubmission large = rich_message("large");
  // Twice the server's limit, so the message exceeds SIZE whatever the encoding adds.
  large.attachments = {{"big.bin", "application/octet-stream", std::string(2 * quenrift_test::kSmtpSizeLimit, 'x')}};
  std::size_t before = peer.messages().size();
  // Refused as MessageTooLarge from the size check, and nothing reaches the peer.
  EXPECT_EQ(submit_message(settings, login, large), std::unexpected(MailError::MessageTooLarge));
  EXPECT_EQ(peer.messages().size(), before);
}

// A name that resolves to ::1 first and 127.0.0.1 second, while the server listens on IPv4 only.
TEST(SmtpPeerSubmission, AHostIsReachedAtALaterAddress) {
  quenrift_test::TestHostName name("dual-stack.test", {"::1", "127.0.0.1"});
  // Nothing listens on ::1, so delivery only succeeds if submission goes on to 127.0.0.1.
  SmtpStoredMessage stored =
      submit_and_fetch({name.name(), kAlice, SmtpPeer::shared().plain_port(), ImapSecurity::Plain},
                       MailLogin::password(quenrift_test::kAlicePassword), rich_message("second address"));
  EXPECT_EQ(stored.auth_login, kAlice);
}

}  // namespace
}  // namespace quenrift_mail_core::smtp
