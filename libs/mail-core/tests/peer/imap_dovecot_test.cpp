// Logging in to a real IMAP server on 127.0.0.1 over every kind of connection, and the operations on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "imap/session.hpp"
#include "peers.hpp"
#include "test_hosts.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::DovecotPeer;

// Five- and ten-second timeouts passed to every connection in this file, so a server that never
// answers fails the test within seconds.
const NetTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(10)};

ImapSettings settings_for(ImapSecurity security, std::string user = quenrift_test::kAlice,
                          std::string host = "127.0.0.1") {
  DovecotPeer& peer = DovecotPeer::shared();
  bool direct_tls = security == ImapSecurity::Ssl || security == ImapSecurity::Tls;
  return {std::move(host), std::move(user), direct_tls ? peer.imaps_port() : peer.imap_port(), security};
}

// Points OpenSSL's default trust at another CA for one test.
class TrustOnly {
public:
  // Saves the current SSL_CERT_FILE and overwrites it (the final 1 forces replacement), so TLS
  // contexts created while this object lives verify servers against ca_file.
  explicit TrustOnly(const std::string& ca_file) : saved_(std::getenv("SSL_CERT_FILE")) {
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  }
  // Puts the saved value back when the object leaves scope, so tests that run afterwards see the
  // earlier trust setting.
  ~TrustOnly() { ::setenv("SSL_CERT_FILE", saved_.c_str(), 1); }

private:
  std::string saved_;
};

// Opens a connection, logs in and selects INBOX, returning its status. Any connect, TLS or login
// failure comes back as the MailResult error instead.
MailResult<FolderStatus> select_inbox(const ImapSettings& settings, const MailLogin& credentials) {
  return with_connection(settings, credentials, kQuick, [](ImapOps& ops) { return ops.select("INBOX"); });
}

// Each row is a full login and SELECT on a fresh connection, covering all four transports with a
// password and three with a token. Some rows use localhost so that certificate checks run against
// a name as well as an address.
TEST(ImapLogin, EverySecurityWithPasswordAndToken) {
  struct Row {
    ImapSecurity security;
    MailLogin login;
    std::string host;
  };
  const std::vector<Row> rows{
      {ImapSecurity::Plain, MailLogin::password(quenrift_test::kAlicePassword), "127.0.0.1"},
      {ImapSecurity::StartTls, MailLogin::password(quenrift_test::kAlicePassword), "127.0.0.1"},
      {ImapSecurity::Ssl, MailLogin::password(quenrift_test::kAlicePassword), "127.0.0.1"},
      {ImapSecurity::Tls, MailLogin::password(quenrift_test::kAlicePassword), "localhost"},
      {ImapSecurity::Plain, MailLogin::oauth(quenrift_test::kAliceToken), "127.0.0.1"},
      {ImapSecurity::StartTls, MailLogin::oauth(quenrift_test::kAliceToken), "localhost"},
      {ImapSecurity::Ssl, MailLogin::oauth(quenrift_test::kAliceToken), "127.0.0.1"},
  };
  for (const Row& row : rows) {
    auto status = select_inbox(settings_for(row.security, quenrift_test::kAlice, row.host), row.login);
    ASSERT_TRUE(status.has_value()) << row.security.text() << " " << row.host << ": " << status.error();
    EXPECT_TRUE(status->uid_validity.has_value());
  }
}

// Every refused login must map to MailError::Authentication, whatever the transport or mechanism.
// That includes a correct password sent through the token mechanism.
TEST(ImapLogin, RefusedCredentialsAreAuthentication) {
  struct Row {
    const char* name;
    ImapSecurity security;
    MailLogin login;
  };
  const std::vector<Row> rows{
      {"wrong password, plain", ImapSecurity::Plain, MailLogin::password("wrong")},
      {"wrong password, tls", ImapSecurity::Ssl, MailLogin::password("wrong")},
      {"wrong password, starttls", ImapSecurity::StartTls, MailLogin::password("wrong")},
      {"unknown token", ImapSecurity::Ssl, MailLogin::oauth("tok-nobody")},
      {"password offered as a token", ImapSecurity::Plain, MailLogin::oauth(quenrift_test::kAlicePassword)},
  };
  for (const Row& row : rows) {
    auto status = select_inbox(settings_for(row.security), row.login);
    ASSERT_FALSE(status.has_value()) << row.name;
    EXPECT_EQ(status.error(), MailError::Authentication) << row.name << ": " << status.error();
  }
}

TEST(ImapLogin, UntrustedCertificateIsRefusedWithAReadableText) {
  // The object lives for the whole test, so both the direct-TLS and the STARTTLS attempts verify
  // against the other CA and fail the handshake.
  TrustOnly other(quenrift_test::test_pki().other_ca_file.string());
  auto direct = select_inbox(settings_for(ImapSecurity::Ssl), MailLogin::password(quenrift_test::kAlicePassword));
  ASSERT_FALSE(direct.has_value());
  ASSERT_TRUE(direct.error().is_other());
  // A direct-TLS failure is an other error whose text carries the TLS library's verification
  // message, so the user can read why it failed.
  EXPECT_NE(direct.error().text().find("certificate verify failed"), std::string::npos) << direct.error();

  // During a STARTTLS upgrade a refused handshake counts as an unavailable server.
  auto upgraded = select_inbox(settings_for(ImapSecurity::StartTls), MailLogin::password(quenrift_test::kAlicePassword));
  ASSERT_FALSE(upgraded.has_value());
  EXPECT_EQ(upgraded.error(), MailError::Unavailable);
}

TEST(ImapLogin, HostNameMismatchIsRefused) {
  // The server's certificate names localhost and 127.0.0.1; 127.0.0.2 reaches the same server.
  auto status = select_inbox(settings_for(ImapSecurity::Tls, quenrift_test::kAlice, "127.0.0.2"),
                             MailLogin::password(quenrift_test::kAlicePassword));
  ASSERT_FALSE(status.has_value());
  ASSERT_TRUE(status.error().is_other());
  EXPECT_NE(status.error().text().find("mismatch"), std::string::npos) << status.error();
}

// A name that resolves to ::1 first and 127.0.0.1 second, while the server listens on IPv4 only.
TEST(ImapLogin, AHostIsReachedAtALaterAddress) {
  // Resolving dual-stack.test gives ::1 first. Nothing listens there, so the login succeeds only
  // if the connection moves on to 127.0.0.1.
  quenrift_test::TestHostName name("dual-stack.test", {"::1", "127.0.0.1"});
  auto status = select_inbox(settings_for(ImapSecurity::Plain, quenrift_test::kAlice, name.name()),
                             MailLogin::password(quenrift_test::kAlicePassword));
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->uid_validity.has_value());
}

TEST(ImapLogin, ClosedPortIsUnavailable) {
  ImapSettings settings = settings_for(ImapSecurity::Plain);
  // With nothing listening on this port the connect fails, and that must map to Unavailable rather
  // than an other error.
  settings.port = quenrift_test::unused_port();
  auto status = select_inbox(settings, MailLogin::password(quenrift_test::kAlicePassword));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), MailError::Unavailable);
}

// Bob's INBOX receives one known message. A single connection then lists, selects, searches,
// stores a flag, fetches and moves, in that order, each step relying on INBOX staying selected.
TEST(ImapOpsOnDovecot, ListFlagSearchFetchAndMove) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string message =
      "From: Dora <dora@example.test>\r\nTo: bob@example.test\r\nSubject: ops\r\n"
      "Message-ID: <ops-1@example.test>\r\n\r\nHello Bob.\r\n";
  peer.deliver(quenrift_test::kBob, "INBOX", message);
  ImapSettings settings = settings_for(ImapSecurity::Ssl, quenrift_test::kBob);
  MailLogin login = MailLogin::password(quenrift_test::kBobPassword);

  auto result = with_connection(settings, login, kQuick, [&](ImapOps& ops) -> MailResult<void> {
    auto folders = ops.list_names();
    if (!folders) return std::unexpected(folders.error());
    // Junk must be listed and must carry the \\Junk special-use attribute.
    auto junk = std::find_if(folders->begin(), folders->end(), [](const FolderEntry& e) { return e.name == "Junk"; });
    EXPECT_NE(junk, folders->end());
    if (junk != folders->end()) {
      EXPECT_NE(std::find(junk->attributes.begin(), junk->attributes.end(), "\\Junk"), junk->attributes.end());
    }

    auto status = ops.select("INBOX");
    if (!status) return std::unexpected(status.error());
    EXPECT_GE(status->exists, 1u);
    auto uids = ops.uid_search(SearchKey::All);
    if (!uids || uids->empty()) return fail(MailError::other("no UIDs"));
    // The largest UID is taken as the message just delivered, since the body fetched below must
    // equal it byte for byte.
    std::uint32_t uid = *std::max_element(uids->begin(), uids->end());

    // Each failing step returns early from the lambda, so result carries the first IMAP error and
    // the final ASSERT prints it.
    if (auto flagged = ops.uid_store_flag(uid, Flag::Flagged, true); !flagged) return flagged;
    auto starred = ops.uid_search(SearchKey::Flagged);
    if (!starred) return std::unexpected(starred.error());
    EXPECT_NE(std::find(starred->begin(), starred->end(), uid), starred->end());

    auto body = ops.uid_fetch_body(uid);
    if (!body) return std::unexpected(body.error());
    EXPECT_EQ(body->value_or(""), message);

    // Summaries are fetched by sequence number. Only the last returned entry is checked for
    // ENVELOPE and BODYSTRUCTURE.
    auto summaries = ops.fetch(SequenceSet::from(1), FetchItems::Summary);
    if (!summaries) return std::unexpected(summaries.error());
    EXPECT_FALSE(summaries->empty());
    if (!summaries->empty()) {
      EXPECT_NE(summaries->back().find("ENVELOPE"), nullptr);
      EXPECT_NE(summaries->back().find("BODYSTRUCTURE"), nullptr);
    }

    // After the move, a search on the same connection must no longer return the UID in INBOX.
    if (auto moved = ops.uid_move_to(uid, "Archive"); !moved) return moved;
    auto after = ops.uid_search(SearchKey::All);
    if (!after) return std::unexpected(after.error());
    EXPECT_EQ(std::find(after->begin(), after->end(), uid), after->end());
    return {};
  });
  ASSERT_TRUE(result.has_value()) << result.error();
}

}  // namespace
}  // namespace quenrift_mail_core::imap
