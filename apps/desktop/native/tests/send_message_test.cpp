// Sending through a real SMTP server: the signature, Cc and Bcc, attachments arriving byte for byte, the
// recipients remembered as contacts; and the settings, logins, attachment decoding and failures before
// anything is sent.

#include <gtest/gtest.h>

#include "commands/base64.hpp"
#include "commands/send_message.hpp"
#include "message_fixture.hpp"
#include "smtp_peer.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::MessageFixture;
using quenrift_test::SmtpPeer;
namespace json = quenrift_mail_core::json;

std::string without_line_breaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

class SendTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto db = lock_db(fixture.state);
    db::NewAccount account = desktop_test::message_account("acc-send", quenrift_test::kAlice,
                                                           quenrift_test::DovecotPeer::shared().imaps_port(), "ssl");
    account.display_name = "Alice Sender";
    account.smtp_host = "127.0.0.1";
    account.smtp_port = SmtpPeer::shared().tls_port();
    account.smtp_security = " SSL ";
    ASSERT_TRUE(db::insert_account(**db, account));
    store_test::exec(**db, "UPDATE accounts SET signature_html = '<p>Alice Sig</p>' WHERE id = 'acc-send'");
    fixture.backend.items["acc-send"] = quenrift_test::kAlicePassword;
  }

  std::size_t sent_before = SmtpPeer::shared().messages().size();
  desktop_test::CommandFixture fixture;
};

TEST_F(SendTest, SignatureCopiesAttachmentsAndContacts) {
  std::string small(1024, '\0'), medium, large;
  for (int i = 0; i < 1024; ++i) small[i] = static_cast<char>(i * 7);
  for (int i = 0; i < 100 * 1024; ++i) medium += static_cast<char>(i * 13 + 5);
  large.reserve(10 * 1024 * 1024);
  for (int i = 0; i < 10 * 1024 * 1024; ++i) large += static_cast<char>((i * 31) ^ (i >> 9));

  json::Value request = json::Value::object();
  request["accountId"] = "acc-send";
  request["to"] = "Bob@Example.test; carol@example.test";
  request["cc"] = "dave@example.test";
  request["bcc"] = "erin@example.test";
  request["subject"] = "Quarterly files";
  request["body"] = "Here they are.";
  json::Value files = json::Value::array();
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, const std::string*>>{
           {"small.bin", &small}, {"medium.bin", &medium}, {"large.bin", &large}})
    files.push_back(json::Value::array({name, "application/octet-stream", " " + base64_encode(*bytes) + "\n"}));
  // Unicode white space (no-break space, ideographic space) around the data is trimmed like ASCII's.
  files.push_back(json::Value::array({"padded.txt", "text/plain", "\u00a0\u2003aGVsbG8=\u3000\u0085"}));
  request["attachments"] = std::move(files);
  json::Value args = json::Value::object();
  args["request"] = std::move(request);

  auto answer = fixture.call("send_message", json::dump(args));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "null");

  auto messages = SmtpPeer::shared().messages();
  ASSERT_EQ(messages.size(), sent_before + 1);
  const quenrift_test::SmtpStoredMessage& sent = messages.back();
  EXPECT_EQ(sent.mail_from, quenrift_test::kAlice);
  EXPECT_EQ(sent.rcpt_tos, (std::vector<std::string>{"Bob@Example.test", "carol@example.test", "dave@example.test",
                                                     "erin@example.test"}));
  EXPECT_EQ(sent.auth_login, std::optional<std::string>(quenrift_test::kAlice));
  EXPECT_NE(sent.raw.find("Alice Sig"), std::string::npos) << "the signature was appended";
  EXPECT_EQ(sent.raw.find("erin@"), std::string::npos) << "Bcc stays in the envelope";
  const std::string flat = without_line_breaks(sent.raw);
  for (const std::string* bytes : {&small, &medium, &large})
    EXPECT_NE(flat.find(base64_encode(*bytes)), std::string::npos) << bytes->size() << " bytes arrived intact";
  EXPECT_NE(sent.raw.find("padded.txt"), std::string::npos);
  EXPECT_NE(flat.find("aGVsbG8="), std::string::npos) << "the padded attachment arrived as its five bytes";

  auto db = lock_db(fixture.state);
  EXPECT_EQ(store_test::single(**db, "SELECT group_concat(email || '=' || seen_count) FROM (SELECT * FROM contacts "
                                     "ORDER BY email)"),
            "t:bob@example.test=1,carol@example.test=1,dave@example.test=1,erin@example.test=1");
}

TEST_F(SendTest, SmtpPasswordNoSignatureAndAStoreThatIsGone) {
  // The stored SMTP password is the one that logs in; the account's own is only needed to exist.
  fixture.backend.items["acc-send"] = "not-the-smtp-password";
  fixture.backend.items["acc-send:smtp"] = quenrift_test::kAlicePassword;
  auto answer = fixture.call(
      "send_message", R"({"request":["acc-send","bob@example.test","  ","","No sig","Plain body.","",[],false]})");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
  auto sent = SmtpPeer::shared().messages().back();
  EXPECT_EQ(sent.raw.find("Alice Sig"), std::string::npos);
  EXPECT_EQ(sent.rcpt_tos, std::vector<std::string>{"bob@example.test"});

  // A poisoned database lock before sending: the account cannot even be read, so nothing goes.
  try {
    auto held = fixture.state.db.lock();
    throw std::runtime_error("abandoned while holding the database");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(fixture.state.db.poisoned());
  answer = fixture.call("send_message", R"({"request":["acc-send","carol@example.test","","","Again","Body"]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "sync: The local database is busy.") << "the account cannot even be read";
}

TEST_F(SendTest, ContactsThatCannotBeRecordedAfterTheServerTookTheMessage) {
  {
    auto db = lock_db(fixture.state);
    ASSERT_TRUE(db);
    store_test::exec(**db, "CREATE TRIGGER refuse_contacts BEFORE INSERT ON contacts "
                           "BEGIN SELECT RAISE(ABORT, 'contacts refused'); END");
  }
  auto answer = fixture.call("send_message",
                             R"({"request":["acc-send","frank@example.test","","","Recorded?","Body"]})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "null");
  auto messages = SmtpPeer::shared().messages();
  ASSERT_EQ(messages.size(), sent_before + 1);
  EXPECT_EQ(messages.back().rcpt_tos, std::vector<std::string>{"frank@example.test"});
  auto db = lock_db(fixture.state);
  ASSERT_TRUE(db) << "the failed contact write left the store usable";
  EXPECT_EQ(store_test::single(**db, "SELECT count(*) FROM contacts"), "i:0");
}

TEST_F(SendTest, FailuresBeforeAnythingIsSent) {
  auto request = [](const std::string& fields) { return R"({"request":{"accountId":"acc-send",)" + fields + "}}"; };
  const std::string base = R"("subject":"S","body":"B")";
  std::string too_many;
  for (int i = 0; i < 21; ++i) too_many += std::string(i ? "," : "") + R"(["a","text/plain","YQ=="])";
  struct Row {
    const char* name;
    std::string args;
    std::string error;  // ends with "*": the start of it
  };
  const std::vector<Row> rows{
      {"cc null", request(R"("to":"b@example.test","cc":null,)" + base), "Invalid argument `request` of command `send_message`*"},
      {"no body", request(R"("to":"b@example.test","subject":"S")"), "Invalid argument `request`*"},
      {"five elements", R"({"request":["acc-send","b@example.test","","","S"]})", "Invalid argument `request`*"},
      {"attachment of two", request(R"("to":"b@example.test","attachments":[["a","b"]],)" + base), "Invalid argument `request`*"},
      {"unknown account", R"({"request":["nobody","b@example.test","","","S","B"]})", "not_found"},
      {"empty To", request(R"("to":" ; ",)" + base), "invalid_email"},
      {"bad Cc", request(R"("to":"b@example.test","cc":"not an address",)" + base), "invalid_email"},
      {"21 attachments", request(R"("to":"","attachments":[)" + too_many + "]," + base), "message_too_large"},
      {"line break inside", request(R"("to":"b@example.test","attachments":[["a","text/plain","YWJj\nZGVm"]],)" + base),
       "sync: An attachment could not be read."},
  };
  for (const Row& row : rows) {
    auto answer = fixture.call("send_message", row.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << row.name;
    if (row.error.ends_with("*")) {
      EXPECT_TRUE(answer->text.starts_with(row.error.substr(0, row.error.size() - 1))) << row.name << ": " << answer->text;
    } else {
      EXPECT_EQ(answer->text, row.error) << row.name;
    }
  }
  // Without the account's own password nothing goes, even with an SMTP password stored.
  fixture.backend.items["acc-send:smtp"] = quenrift_test::kAlicePassword;
  ASSERT_TRUE(fixture.secrets.delete_password("acc-send"));
  auto answer = fixture.call("send_message", request(R"("to":"b@example.test",)" + base));
  EXPECT_EQ(answer->text, "password_required");
  EXPECT_EQ(SmtpPeer::shared().messages().size(), sent_before);
}

TEST(SmtpSettings, StoredValuesOverInferredOnes) {
  db::AccountRecord account;
  account.id = "a";
  account.email = account.username = "a@example.test";
  account.imap_host = "imap.example.test";
  account.imap_port = 993;
  account.imap_security = "ssl";
  struct Row {
    const char* name;
    std::string host, security, username;
    std::uint16_t port;
    std::string expected;  // host:port:security:user, or the error
  };
  const std::vector<Row> rows{
      {"all inferred", "", "", "", 0, "smtp.example.test:465:ssl:a@example.test"},
      {"stored", "smtp.example.test", "STARTTLS  ", "sender", 2525, "smtp.example.test:2525:starttls:sender"},
      {"blank values", "  ", " ", " ", 0, "smtp.example.test:465:ssl:a@example.test"},
      {"unknown security", "", "tls1.3", "", 0, "invalid_security"},
      {"bad host", "bad host", "", "", 0, "invalid_host"},
  };
  for (const Row& row : rows) {
    account.smtp_host = row.host;
    account.smtp_security = row.security;
    account.smtp_username = row.username;
    account.smtp_port = row.port;
    auto settings = smtp_settings(account);
    std::string got = settings ? settings->host + ":" + std::to_string(settings->port) + ":" +
                                     std::string(settings->security.text()) + ":" + settings->username
                               : command_error_code(settings.error());
    EXPECT_EQ(got, row.expected) << row.name;
  }
  account.imap_security = "plain";
  account.smtp_host = account.smtp_security = account.smtp_username = "";
  account.smtp_port = 0;
  EXPECT_EQ(smtp_settings(account)->port, 25);
  account.imap_security = "nonsense";
  EXPECT_EQ(command_error_code(smtp_settings(account).error()), "invalid_security");
}

db::AccountRecord record(const std::string& id, const std::string& auth_kind) {
  db::AccountRecord account;
  account.id = id;
  account.auth_kind = auth_kind;
  return account;
}

TEST(SmtpLogin, OAuthTokenSmtpSecretOrTheAccountLogin) {
  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore store(backend, cache);
  backend.items["pw:smtp"] = "smtp-secret";
  backend.items["empty:smtp"] = "";
  backend.items["g:smtp"] = "never-read";
  const auto imap = quenrift_mail_core::MailLogin::password("imap-secret");
  const auto token = quenrift_mail_core::MailLogin::oauth("token");
  EXPECT_EQ(smtp_login(record("pw", "password"), imap, store).secret, "smtp-secret");
  EXPECT_EQ(smtp_login(record("empty", "password"), imap, store).secret, "imap-secret");
  EXPECT_EQ(smtp_login(record("none", "password"), imap, store).secret, "imap-secret");
  EXPECT_EQ(smtp_login(record("g", "google"), token, store).kind, quenrift_mail_core::MailLogin::OAuth);
  EXPECT_EQ(smtp_login(record("g", "google"), token, store).secret, "token");
}

}  // namespace
}  // namespace desktop_lib::commands
