// The test peers themselves: the scripted server plays its script exactly, and the Dovecot peer takes
// logins, stores deliveries, reloads and logs what clients send.

#include "peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quenrift_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A deliberately simple client: blocking socket, 5 s receive time-out, optional TLS that verifies the
// server against the default trust store (SSL_CERT_FILE, the test CA).
class RawClient {
public:
  // Connects in the constructor and never throws: a failed connect only leaves connected_ false,
  // so a test that needs the connection has to assert connected() itself.
  explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The 5 s receive time-out turns a silent server into a failed read, so fill() returns false
    // and line() or rest() come back instead of blocking the test for ever.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    // Frees the TLS object before the context it was made from; the socket is closed separately
    // because SSL_set_fd only attached it.
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  // Verifies the certificate for `host` (a DNS name or an IP address).
  bool start_tls(const std::string& host) {
    // After the handshake all reads go through SSL_read, so plaintext already buffered here would
    // be read as if it came over TLS; a server that sent bytes behind its STARTTLS reply fails
    // this expectation.
    EXPECT_TRUE(buffer_.empty()) << "bytes before the TLS handshake: " << buffer_;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx_);
    // With SSL_VERIFY_PEER, SSL_connect fails unless the server's chain leads to a certificate in
    // the default trust store loaded on the line above.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Makes the name check part of verification, so a certificate that does not cover `host` fails
    // the handshake; the mismatch tests depend on this returning false rather than connecting.
    SSL_set1_host(ssl_, host.c_str());
    return SSL_connect(ssl_) == 1;
  }

  void send(const std::string& bytes) {
    // An ASSERT inside a void helper returns only from send(); the calling test keeps running
    // after a short write.
    if (ssl_)
      ASSERT_EQ(SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    else
      ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The next line without CRLF, or "<closed>" / "<error>".
  std::string line() {
    for (;;) {
      // Lines end only at CRLF; a bare LF stays inside the returned line.
      if (auto at = buffer_.find("\r\n"); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        // Drops the line and its two terminator bytes and keeps anything after it for the next
        // call, so several lines from one read are handed out one at a time.
        buffer_.erase(0, at + 2);
        return line;
      }
      // On close, error or time-out an unterminated tail comes back as it is and the buffer is
      // emptied; a following call then gives "<closed>". This is how "* BYE" sent without CRLF is
      // read.
      if (!fill()) return buffer_.empty() ? "<closed>" : std::exchange(buffer_, {});
    }
  }

  // Tells the server that nothing more comes (it then ends the conversation).
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes.
  std::string rest() {
    // Reads until the server closes, a read fails or the 5 s time-out passes, then returns
    // everything buffered, including lines line() had not taken yet.
    while (fill()) {
    }
    return std::exchange(buffer_, {});
  }

private:
  bool fill() {
    char chunk[4096];
    int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    // Zero (orderly close) and negative results (error or time-out) both end reading; callers
    // cannot tell them apart.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

TEST(ScriptedServer, CapturesTagsAndSendsEscapedLines) {
  ScriptedServer server(R"(
    S: * OK ready
    C: {tag} LOGIN {any}
    S: {tag} OK done\r\n* 1 EXISTS
    C: {tag} LOGOUT
    S-: * BYE
  )");
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.line(), "* OK ready");
  client.send("x1 LOGIN alice secret\r\n");
  EXPECT_EQ(client.line(), "x1 OK done");
  EXPECT_EQ(client.line(), "* 1 EXISTS");
  // Two commands in one send, the second past the end of the script; client_lines below shows the
  // server still records it.
  client.send("x2 LOGOUT\r\nx3 NOOP\r\n");
  // Half-closes the socket so the server sees end of input and finishes, which lets rest() return
  // instead of waiting for the time-out.
  client.finish_sending();
  EXPECT_EQ(client.rest(), "* BYE");  // without CRLF

  EXPECT_THAT(server.client_lines(), ElementsAre("x1 LOGIN alice secret", "x2 LOGOUT", "x3 NOOP"));
  EXPECT_THAT(server.errors(), IsEmpty());
}

TEST(ScriptedServer, RecordsAMismatchAndHangsUp) {
  ScriptedServer server(R"(
    S: * OK ready
    C: a LOGIN alice secret
    S: a OK never sent
  )");
  RawClient client(server.port());
  EXPECT_EQ(client.line(), "* OK ready");
  client.send("a LOGIN alice wrong\r\n");
  // After the mismatch the server sends nothing further and closes, so the scripted "a OK never
  // sent" never arrives.
  EXPECT_EQ(client.rest(), "");

  EXPECT_THAT(server.client_lines(), ElementsAre("a LOGIN alice wrong"));
  auto errors = server.errors();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr("a LOGIN alice wrong"));
}

TEST(ScriptedServer, StartsTlsAfterInjectedPlaintext) {
  ScriptedServer server(R"(
    S: * OK ready
    C: {tag} STARTTLS
    S: {tag} OK Begin TLS\r\n* OK injected
    !starttls
    C: {tag} NOOP
    S: {tag} OK inside
    !close
  )");
  RawClient client(server.port());
  EXPECT_EQ(client.line(), "* OK ready");
  client.send("s1 STARTTLS\r\n");
  EXPECT_EQ(client.line(), "s1 OK Begin TLS");
  // The injected line arrives in plaintext before the handshake and must be read here; otherwise
  // start_tls finds it buffered and its expectation fails.
  EXPECT_EQ(client.line(), "* OK injected");
  ASSERT_TRUE(client.start_tls("localhost"));
  client.send("s2 NOOP\r\n");
  EXPECT_EQ(client.line(), "s2 OK inside");
  EXPECT_EQ(client.line(), "<closed>");

  EXPECT_THAT(server.client_lines(), ElementsAre("s1 STARTTLS", "s2 NOOP"));
  EXPECT_THAT(server.errors(), IsEmpty());
}

TEST(ScriptedServer, ImplicitTlsIsTrustedOnlyForLocalhostAndSilenceRecordsTheRest) {
  ScriptedServer server(R"(
    S: * OK secure
    !silence
    S: * never sent
  )",
                        {.implicit_tls = true, .timeout = 3000ms});
  auto client = std::make_unique<RawClient>(server.port());
  ASSERT_TRUE(client->start_tls("localhost"));
  EXPECT_EQ(client->line(), "* OK secure");
  client->send("a CAPABILITY\r\nb LOGOUT\r\n");
  client->send("partial");
  // Destroying the client closes the connection while "partial" has no CRLF; the server still
  // records it as the last client line.
  client.reset();

  EXPECT_THAT(server.client_lines(), ElementsAre("a CAPABILITY", "b LOGOUT", "partial"));
  EXPECT_THAT(server.errors(), IsEmpty());

  ScriptedServer wrong_name("S: * OK", {.implicit_tls = true});
  RawClient mismatch(wrong_name.port());
  // The server's certificate is accepted for "localhost" only, so verifying against another name
  // must fail.
  EXPECT_FALSE(mismatch.start_tls("mail.example.test"));
}

TEST(ScriptedServer, StopsPromptlyWhenNobodyConnects) {
  auto started = std::chrono::steady_clock::now();
  { ScriptedServer server("S: * OK", {.timeout = 60'000ms}); }
  // Under 2 s although the time-out is 60 s: destroying a server nobody connected to must not wait
  // out its time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(DovecotPeer, LogsInStoresMailAndLogsClientCommands) {
  DovecotPeer& dovecot = DovecotPeer::shared();
  // The Dovecot peer is shared by every test, so the raw log is cleared first and client_commands
  // sees only this connection.
  dovecot.clear_rawlog();
  {
    RawClient client(dovecot.imap_port());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.line().starts_with("* OK "));
    // SELECT pipelined behind LOGIN: the login process reads it, the mail process executes it.
    client.send("a LOGIN alice@example.test alice-pw\r\nb SELECT Drafts\r\n");
    EXPECT_TRUE(client.line().starts_with("a OK ")) << "LOGIN refused";
    std::string line;
    // Skips untagged replies to SELECT until the tagged "b" reply, stopping at "<closed>" so a
    // dropped connection cannot loop for ever.
    while (!(line = client.line()).starts_with("b ") && line != "<closed>") {
    }
    EXPECT_TRUE(line.starts_with("b OK ")) << line;
    client.send("c LOGOUT\r\n");
    // Drains the LOGOUT reply until the server closes, so the raw log is complete when the block
    // ends.
    client.rest();
  }
  EXPECT_THAT(dovecot.client_commands(),
              ElementsAre("a LOGIN alice@example.test alice-pw", "b SELECT Drafts", "c LOGOUT"));
  dovecot.clear_rawlog();
  EXPECT_THAT(dovecot.client_commands(), IsEmpty());

  // Other tests share the server and its mailboxes: count what this delivery adds.
  auto drafts = [&](const char* user) {
    std::string status = dovecot.doveadm({"mailbox", "status", "-u", user, "messages", "Drafts"});
    EXPECT_TRUE(status.starts_with("Drafts messages=")) << status;
    // Reads the number after the first '='; for "Drafts messages=3" this gives 3.
    return std::stoi(status.substr(status.find('=') + 1));
  };
  int alice_before = drafts(kAlice);
  int bob_before = drafts(kBob);
  dovecot.deliver(kAlice, "Drafts", "From: alice@example.test\r\nSubject: draft\r\n\r\nbody\r\n");
  EXPECT_EQ(drafts(kAlice), alice_before + 1);
  EXPECT_EQ(drafts(kBob), bob_before);
  // Delivery to a folder that does not exist throws instead of creating it.
  EXPECT_THROW(dovecot.deliver(kAlice, "No such folder", "Subject: x\r\n\r\nx\r\n"), std::runtime_error);
}

TEST(DovecotPeer, RefusesPasswordsAsTokensAndServesTlsForLocalhostOnly) {
  DovecotPeer& dovecot = DovecotPeer::shared();
  {
    RawClient client(dovecot.imap_port(), "127.0.0.2");
    EXPECT_TRUE(client.line().starts_with("* OK "));
    // base64("user=alice@example.test\1auth=Bearer alice-pw\1\1")
    client.send("a AUTHENTICATE XOAUTH2 dXNlcj1hbGljZUBleGFtcGxlLnRlc3QBYXV0aD1CZWFyZXIgYWxpY2UtcHcBAQ==\r\n");
    // A failed XOAUTH2 login first gets a "+ " continuation; the client answers it with an empty
    // line before the tagged NO arrives.
    EXPECT_TRUE(client.line().starts_with("+ "));
    client.send("\r\n");
    EXPECT_THAT(client.line(), HasSubstr("a NO [AUTHENTICATIONFAILED]"));
    // base64("user=alice@example.test\1auth=Bearer tok-alice\1\1")
    client.send("b AUTHENTICATE XOAUTH2 dXNlcj1hbGljZUBleGFtcGxlLnRlc3QBYXV0aD1CZWFyZXIgdG9rLWFsaWNlAQE=\r\n");
    EXPECT_TRUE(client.line().starts_with("b OK ")) << "token refused";
  }
  RawClient trusted(dovecot.imaps_port(), "127.0.0.1");
  EXPECT_TRUE(trusted.start_tls("127.0.0.1"));
  EXPECT_TRUE(trusted.line().starts_with("* OK "));
  RawClient mismatch(dovecot.imaps_port(), "127.0.0.2");
  EXPECT_FALSE(mismatch.start_tls("127.0.0.2"));
}

TEST(DovecotPeer, ReloadsExtraConfiguration) {
  DovecotPeer& dovecot = DovecotPeer::shared();
  dovecot.set_extra_config("login_greeting = Extra configuration active.");
  RawClient changed(dovecot.imap_port());
  // The greeting ends with the configured text after the closing bracket of its response code.
  EXPECT_TRUE(changed.line().ends_with("] Extra configuration active."));

  // An empty string removes the extra settings again, and the next greeting no longer carries the
  // text.
  dovecot.set_extra_config("");
  RawClient restored(dovecot.imap_port());
  EXPECT_FALSE(restored.line().ends_with("] Extra configuration active."));

  // An unknown setting makes set_extra_config throw; the check below shows the server still greets
  // new connections afterwards.
  EXPECT_THROW(dovecot.set_extra_config("no_such_setting = 1"), std::runtime_error);
  RawClient still_running(dovecot.imap_port());
  EXPECT_TRUE(still_running.line().starts_with("* OK "));
}

}  // namespace
}  // namespace quenrift_test
