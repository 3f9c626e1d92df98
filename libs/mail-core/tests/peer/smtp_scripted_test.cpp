// SMTP submissions against a scripted server on 127.0.0.1: the commands the client sends, and the way
// refusals, silence, hang-ups and echoed credentials come back to the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peers.hpp"
#include "quenrift/mail/smtp.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::smtp {
namespace {

using quenrift_test::ScriptedServer;
using text::codec::base64_encode;

// Two and a bit seconds of waiting at most, so that the rows where the server goes silent each end
// within a couple of seconds.
const net::NetTimeouts kShort{std::chrono::seconds(2), std::chrono::milliseconds(700)};
const std::string kSecret = "s3cr3t-pw";
// The SASL PLAIN initial response: an empty authorisation identity, NUL, the user "ann", NUL, the
// password, all base64-encoded; scripts expect this exact line, so any change to how the client
// encodes PLAIN shows here.
const std::string kPlain = base64_encode(std::string("\0ann\0", 5) + kSecret);
// The XOAUTH2 initial response: user and bearer token separated by 0x01 bytes and ended by two of
// them, then base64-encoded.
const std::string kXoauth2 = base64_encode("user=ann\x01" "auth=Bearer " + kSecret + "\x01\x01");

// Settings that point the client at the scripted server's port with user "ann"; the default Plain
// security makes the client talk without TLS, as most scripts expect.
ImapSettings at(const ScriptedServer& server, ImapSecurity security = ImapSecurity::Plain) {
  return {"127.0.0.1", "ann", server.port(), security};
}

MailSubmission message() {
  MailSubmission m;
  m.sender_name = "Ann";
  m.sender_email = "ann@example.test";
  m.to = {"to@example.test"};
  m.cc = {"cc@example.test"};
  m.bcc = {"bcc@example.test"};
  m.subject = "Hello";
  m.text = "first\n.dot line\nlast";
  return m;
}

// True if any line the client sent contains the part anywhere, so a header or command can be
// checked without knowing its full line or position.
bool sent(const std::vector<std::string>& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Every script starts with the server's 220 greeting and the client's EHLO under any name; in the
// scripts, "S:" lines are what the server sends (with "\r\n" splitting a multi-line reply), "C:"
// lines are what the client must send, and "{any}" matches whatever stands there.
const std::string kGreeting = "S: 220 test ESMTP\nC: EHLO {any}\n";

// The whole happy path: the 251 reply for the Cc is taken as acceptance, the 300 ms pauses make
// the client wait for the final 250 and then send QUIT before the server closes.
TEST(SmtpScripted, PlainSubmissionWithEnvelopeDotStuffingAndQuit) {
  ScriptedServer server(kGreeting +
                        "S: 250-test\\r\\n250-SIZE 1000000\\r\\n250-AUTH LOGIN PLAIN\\r\\n250 8BITMIME\n"
                        "C: AUTH PLAIN " + kPlain + "\n"
                        "S: 235 2.7.0 ok\n"
                        "C: MAIL FROM:<ann@example.test> SIZE={any}\nS: 250 ok\n"
                        "C: RCPT TO:<to@example.test>\nS: 250 ok\n"
                        "C: RCPT TO:<cc@example.test>\nS: 251 forwarded\n"
                        "C: RCPT TO:<bcc@example.test>\nS: 250 ok\n"
                        "C: DATA\nS: 354 go ahead\n"
                        "!sleep 300\nS: 250 queued\n!sleep 300\n!close");
  EXPECT_EQ(submit_message(at(server), MailLogin::password(kSecret), message(), kShort), MailResult<void>());
  EXPECT_EQ(server.errors(), std::vector<std::string>{});
  auto lines = server.client_lines();
  // At least three lines are needed before indexing the last two, or lines[size - 2] would read
  // outside the vector.
  ASSERT_GE(lines.size(), 3u);
  // The body ends with a lone "." and QUIT is the last thing sent, after the server's 250 for the
  // message.
  EXPECT_EQ(lines[lines.size() - 2], ".");
  EXPECT_EQ(lines.back(), "QUIT");
  EXPECT_TRUE(sent(lines, "From: Ann <ann@example.test>"));
  // The body line ".dot line" must go out with its leading dot doubled, or the server would drop
  // the dot.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "..dot line") != lines.end());
  // The Bcc address gets its RCPT TO in the script but must never appear in the message's headers.
  EXPECT_FALSE(sent(lines, "Bcc"));
}

TEST(SmtpScripted, PasswordMechanismChoice) {
  struct Row {
    const char* name;
    std::string script;
    MailError expected;
  };
  // Each row ends the login differently; all must come back as Authentication, however the server
  // words its refusal.
  const std::vector<Row> rows{
      {"PLAIN refused with 535", kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN LOGIN\nC: AUTH PLAIN " + kPlain +
                                     "\nS: 535 5.7.8 Error: authentication failed",
       MailError::Authentication},
      {"PLAIN refused in other words", kGreeting + "S: 250-test\\r\\n250 AUTH=PLAIN\nC: AUTH PLAIN {any}\n"
                                                   "S: 454 4.7.0 Temporary failure",
       MailError::Authentication},
      {"PLAIN without an initial response", kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\n"
                                                        "S: 334 \nC: " + kPlain + "\nS: 535 5.7.8 no",
       MailError::Authentication},
      {"LOGIN only", kGreeting + "S: 250-test\\r\\n250 AUTH LOGIN\nC: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: " +
                         base64_encode("ann") + "\nS: 334 UGFzc3dvcmQ6\nC: " + base64_encode(kSecret) +
                         "\nS: 535 5.7.8 no",
       MailError::Authentication},
      {"echo of the PLAIN response", kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\n"
                                                 "S: 501 5.5.2 Invalid AUTH data: " + kPlain,
       MailError::Authentication},
  };
  // A fresh server for every row; an empty errors() means the client sent exactly the lines the
  // script expected, and no MAIL FROM means a failed login never goes on to send the message.
  for (const auto& row : rows) {
    ScriptedServer server(row.script);
    EXPECT_EQ(submit_message(at(server), MailLogin::password(kSecret), message(), kShort),
              std::unexpected(row.expected))
        << row.name;
    EXPECT_EQ(server.errors(), std::vector<std::string>{}) << row.name;
    EXPECT_FALSE(sent(server.client_lines(), "MAIL FROM")) << row.name;
  }
}

// With an OAuth login only XOAUTH2 is tried: after the server's 334 error challenge the client
// answers with an empty line and then takes the 535 as an authentication failure.
TEST(SmtpScripted, OAuthUsesXoauth2Only) {
  ScriptedServer refused(kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN LOGIN XOAUTH2\nC: AUTH XOAUTH2 " + kXoauth2 +
                         "\nS: 334 eyJzdGF0dXMiOiI0MDEifQ==\nC: \nS: 535 5.7.8 Username and Password not accepted");
  EXPECT_EQ(submit_message(at(refused), MailLogin::oauth(kSecret), message(), kShort),
            std::unexpected(MailError::Authentication));
  EXPECT_EQ(refused.errors(), std::vector<std::string>{});

  // When XOAUTH2 is not offered, no AUTH of any kind goes out, so the token is never sent through
  // PLAIN or LOGIN.
  ScriptedServer no_xoauth2(kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN LOGIN");
  EXPECT_EQ(submit_message(at(no_xoauth2), MailLogin::oauth(kSecret), message(), kShort),
            std::unexpected(MailError::Authentication));
  EXPECT_FALSE(sent(no_xoauth2.client_lines(), "AUTH"));
}

// A password was given but the server offers no AUTH; the client fails rather than sending the
// message unauthenticated.
TEST(SmtpScripted, CredentialsAreNeverDroppedWhenTheServerOffersNoLogin) {
  ScriptedServer server(kGreeting + "S: 250-test\\r\\n250 8BITMIME");
  EXPECT_EQ(submit_message(at(server), MailLogin::password(kSecret), message(), kShort),
            std::unexpected(MailError::Authentication));
  auto lines = server.client_lines();
  EXPECT_FALSE(sent(lines, "MAIL FROM"));
  EXPECT_FALSE(sent(lines, "DATA"));
}

// A server that advertises SIZE learns the message's size in MAIL FROM, and a message over its limit is
// refused before anything of it goes out, instead of after the server has taken every byte.
TEST(SmtpScripted, SizeLimitIsKeptBeforeAnythingIsSent) {
  // Script lines for a login that succeeds, shared by the rows below.
  const std::string logged_in = "C: AUTH PLAIN {any}\nS: 235 ok\n";
  // A limit of 100 bytes is smaller than this message, so the client must stop after logging in
  // and go straight to QUIT.
  ScriptedServer small(kGreeting + "S: 250-test\\r\\n250-SIZE 100\\r\\n250 AUTH PLAIN\n" + logged_in + "C: QUIT");
  EXPECT_EQ(submit_message(at(small), MailLogin::password(kSecret), message(), kShort),
            std::unexpected(MailError::MessageTooLarge));
  EXPECT_EQ(small.errors(), std::vector<std::string>{});
  EXPECT_FALSE(sent(small.client_lines(), "MAIL FROM"));

  // SIZE without a number (or 0) sets no limit; the size is declared all the same.
  for (std::string size : {"SIZE", "SIZE 0"}) {
    // With no usable limit the client goes on to MAIL FROM with a SIZE; the server's own 552 then
    // comes back word for word as an "other" error.
    ScriptedServer open_ended(kGreeting + "S: 250-test\\r\\n250-" + size + "\\r\\n250 AUTH PLAIN\n" + logged_in +
                              "C: MAIL FROM:<ann@example.test> SIZE={any}\nS: 552 5.3.4 too big for today");
    EXPECT_EQ(submit_message(at(open_ended), MailLogin::password(kSecret), message(), kShort),
              std::unexpected(MailError::other("552 5.3.4 too big for today")))
        << size;
    EXPECT_EQ(open_ended.errors(), std::vector<std::string>{}) << size;
  }
}

TEST(SmtpScripted, Refusals) {
  // Script up to the point where the client has logged in and sent MAIL FROM; each row adds the
  // server's next move.
  const std::string authenticated =
      kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\nS: 235 ok\nC: MAIL FROM:{any}\n";
  struct Row {
    const char* name;
    std::string script;
    MailError expected;
  };
  // Worked cases: a multi-line "550-..." reply gives only its first line, with the hyphen after
  // the code shown as a space; the plain password quoted back is cut out, leaving two spaces; its
  // base64 form quoted back turns the whole reply into Authentication.
  const std::vector<Row> rows{
      {"550 on RCPT gives its first line",
       authenticated + "S: 250 ok\nC: RCPT TO:<to@example.test>\nS: 250 ok\nC: RCPT TO:<cc@example.test>\n"
                       "S: 550-5.1.1 <cc@example.test>: Recipient address rejected\\r\\n550 5.1.1 second line",
       MailError::other("550 5.1.1 <cc@example.test>: Recipient address rejected")},
      {"the password quoted back is removed", authenticated + "S: 553 5.7.1 Sender " + kSecret + " not allowed",
       MailError::other("553 5.7.1 Sender  not allowed")},
      {"the password's LOGIN form quoted back", authenticated + "S: 553 5.7.1 Sender " + base64_encode(kSecret),
       MailError::Authentication},
      {"the message refused after DATA",
       authenticated + "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                       "C: DATA\nS: 354 go\n!sleep 200\nS: 552 5.3.4 Message too big for system",
       MailError::other("552 5.3.4 Message too big for system")},
      {"no service", "S: 554 5.3.2 no service here", MailError::other("554 5.3.2 no service here")},
      {"garbage instead of a reply", "S: hello there", MailError::other("the server sent a malformed reply")},
      // Before the message began to go out nothing can have been delivered: a plain failure.
      {"silent server", "!silence", MailError::Unavailable},
      {"silent after MAIL FROM", authenticated + "!silence", MailError::Unavailable},
      {"dropped after RCPT", authenticated + "S: 250 ok\nC: RCPT {any}\n!close", MailError::Unavailable},
      // What the server says in its own reply is its sentence, whatever words it uses.
      {"too many connections at the greeting", "S: 421 4.7.0 Too many connections",
       MailError::other("421 4.7.0 Too many connections")},
      {"relaying refused on RCPT",
       authenticated + "S: 250 ok\nC: RCPT TO:<to@example.test>\nS: 554 5.7.1 <to@example.test>: Relay access refused",
       MailError::other("554 5.7.1 <to@example.test>: Relay access refused")},
      {"a network word refused after DATA",
       authenticated + "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                       "C: DATA\nS: 354 go\n!sleep 200\nS: 550 5.7.1 Message refused by network policy",
       MailError::other("550 5.7.1 Message refused by network policy")},
      {"dropped before the answer to DATA",
       authenticated + "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                       "C: DATA\n!close",
       MailError::Unavailable},
      // Once it was going out, the server may hold it.
      {"silent after the message",
       authenticated + "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                       "C: DATA\nS: 354 go\n!silence",
       MailError::DeliveryUncertain},
      {"dropped after the message",
       authenticated + "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                       "C: DATA\nS: 354 go\n!sleep 200\n!close",
       MailError::DeliveryUncertain},
  };
  for (const auto& row : rows) {
    ScriptedServer server(row.script);
    auto result = submit_message(at(server), MailLogin::password(kSecret), message(), kShort);
    EXPECT_EQ(result, std::unexpected(row.expected)) << row.name;
    // Whatever the failure, its text must never contain the password.
    if (!result) {
      EXPECT_EQ(result.error().text().find(kSecret), std::string::npos) << row.name;
    }
  }
}

// Nothing listens on the port, so for every security mode, TLS or not, a refused connection is
// Unavailable.
TEST(SmtpScripted, RefusedConnectionIsAPlainFailure) {
  for (ImapSecurity security : {ImapSecurity::Ssl, ImapSecurity::StartTls, ImapSecurity::Plain}) {
    ImapSettings settings{"127.0.0.1", "ann", quenrift_test::unused_port(), security};
    EXPECT_EQ(submit_message(settings, MailLogin::password(kSecret), message(), kShort),
              std::unexpected(MailError::Unavailable))
        << security.text();
  }
}

TEST(SmtpScripted, AServerFrozenInTheMiddleOfTheMessageCostsOneTimeOut) {
  // The server stops reading after its 354 and stays so until the client has given up; the message is
  // larger than the socket buffers, so the client stalls while writing it. It gives up one time-out after
  // the last of its bytes arrived (half a time-out is left for a busy machine), and sends nothing more: a
  // QUIT would wait for a second time-out.
  const net::NetTimeouts timeouts{std::chrono::seconds(2), std::chrono::milliseconds(2000)};
  MailSubmission large = message();
  // 3u << 20 is 3 MiB of 'x', larger than the socket buffers, so the writes block once the server
  // stops reading.
  large.attachments.push_back({"big.bin", "application/octet-stream", std::string(3u << 20, 'x')});
  ScriptedServer server(kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\nS: 235 ok\n"
                        "C: MAIL FROM:{any}\nS: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\n"
                        "C: RCPT {any}\nS: 250\nC: DATA\nS: 354 go\n!deaf");
  auto started = std::chrono::steady_clock::now();
  auto result = submit_message(at(server), MailLogin::password(kSecret), large, timeouts);
  auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(result, std::unexpected(MailError::DeliveryUncertain));
  // The client cannot give up before at least one I/O time-out has passed.
  EXPECT_GE(ended - started, timeouts.io);
  // With io at 2000 ms the bound is 3000 ms after the server's last input; a QUIT waiting for a
  // second time-out would take at least 4000 ms and fail here.
  EXPECT_LT(ended - server.last_input(), timeouts.io * 3 / 2) << "one time-out after the last progress, not two";
}

TEST(SmtpScripted, StartTlsIsRequired) {
  struct Row {
    const char* name;
    std::string script;
    MailResult<void> expected;
  };
  // Rows in turn: STARTTLS not offered, refused with 454, an extra reply line sent with the 220,
  // and a full upgrade followed by a second EHLO, login and delivery.
  const std::vector<Row> rows{
      {"not offered", kGreeting + "S: 250-test\\r\\n250 AUTH PLAIN",
       std::unexpected(MailError::other("the server does not offer STARTTLS"))},
      {"refused", kGreeting + "S: 250-test\\r\\n250 STARTTLS\nC: STARTTLS\nS: 454 4.7.0 TLS not available",
       std::unexpected(MailError::other("STARTTLS rejected: 454 4.7.0 TLS not available"))},
      {"bytes injected before the handshake",
       kGreeting + "S: 250-test\\r\\n250 STARTTLS\nC: STARTTLS\nS: 220 go\\r\\n250-AUTH PLAIN",
       std::unexpected(MailError::other("the server sent data ahead of the TLS handshake"))},
      {"upgraded, then a second EHLO", kGreeting +
           "S: 250-test\\r\\n250 STARTTLS\nC: STARTTLS\nS: 220 go\n!starttls\nC: EHLO {any}\n"
           "S: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN " + kPlain + "\nS: 235 ok\nC: MAIL FROM:<ann@example.test>\n"
           "S: 250 ok\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: RCPT {any}\nS: 250\nC: DATA\nS: 354 go\n"
           "!sleep 200\nS: 250 queued\n!sleep 200\n!close",
       MailResult<void>()},
  };
  for (const auto& row : rows) {
    ScriptedServer server(row.script);
    EXPECT_EQ(submit_message(at(server, ImapSecurity::StartTls), MailLogin::password(kSecret), message(), kShort),
              row.expected)
        << row.name;
    EXPECT_EQ(server.errors(), std::vector<std::string>{}) << row.name;
    // For the failing rows no AUTH may have gone out, so the password never crossed the link in
    // plaintext.
    if (!row.expected) {
      auto lines = server.client_lines();
      EXPECT_FALSE(sent(lines, "AUTH")) << row.name;
      // After STARTTLS was asked for, a failed upgrade only closes: not even QUIT goes out in plaintext.
      auto asked = std::find(lines.begin(), lines.end(), "STARTTLS");
      if (asked != lines.end()) {
        EXPECT_EQ(asked + 1, lines.end()) << row.name;
      }
    }
  }
}

// Trusts only the given CA while it lives (TLS settings read SSL_CERT_FILE when they are made).
class TrustOnly {
public:
  // Saves the current SSL_CERT_FILE and points it at the given CA file for as long as the object
  // lives.
  explicit TrustOnly(const std::string& ca_file) : saved_(std::getenv("SSL_CERT_FILE")) {
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  // Puts back the saved value when the object is destroyed.
  ~TrustOnly() { ::setenv("SSL_CERT_FILE", saved_.c_str(), 1); }
  TrustOnly(const TrustOnly&) = delete;
  TrustOnly& operator=(const TrustOnly&) = delete;

private:
  std::string saved_;
};

// The test PKI is set up before any TLS server is made; with its CA trusted, the 554 greeting
// arriving as an "other" error shows that the handshake succeeded.
TEST(SmtpScripted, ImplicitTlsChecksTheCertificate) {
  quenrift_test::test_pki();
  ScriptedServer::Options tls;
  tls.implicit_tls = true;
  ScriptedServer good("S: 554 5.3.2 closed for today", tls);
  EXPECT_EQ(submit_message(at(good, ImapSecurity::Tls), MailLogin::password(kSecret), message(), kShort),
            std::unexpected(MailError::other("554 5.3.2 closed for today")));

  // Frozen in the handshake: unavailable, as a server frozen at any other point.
  ScriptedServer frozen("!silence");
  // This server sends nothing, so the TLS handshake never completes and the client gives up as it
  // does with any silent server.
  EXPECT_EQ(submit_message(at(frozen, ImapSecurity::Ssl), MailLogin::password(kSecret), message(), kShort),
            std::unexpected(MailError::Unavailable));

  ScriptedServer dropped("S: 220 hi\nC: EHLO {any}\n!close", tls);
  EXPECT_EQ(submit_message(at(dropped, ImapSecurity::Ssl), MailLogin::password(kSecret), message(), kShort),
            std::unexpected(MailError::Unavailable));

  // A certificate the system does not trust is a TLS failure in its own words, not a lost connection.
  ScriptedServer untrusted("S: 220 never read", tls);
  // Only the other CA is trusted from here on, so the server's certificate fails verification.
  TrustOnly other(quenrift_test::test_pki().other_ca_file.string());
  auto result = submit_message(at(untrusted, ImapSecurity::Ssl), MailLogin::password(kSecret), message(), kShort);
  ASSERT_FALSE(result);
  // The failure must be an "other" error whose text names TLS, not Unavailable.
  EXPECT_TRUE(result.error().is_other()) << result.error();
  EXPECT_NE(result.error().text().find("TLS"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quenrift_mail_core::smtp
