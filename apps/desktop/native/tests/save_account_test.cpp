// "save_account" through the dispatcher: every field checked before anything is stored, the login proved
// against a real IMAP server, the secrets written and read back.

#include <gtest/gtest.h>

#include <string>

#include <quenrift/mail/json.hpp>

#include "command_fixture.hpp"
#include "db/accounts.hpp"
#include "peers.hpp"
#include "secrets/memory_card_store.hpp"

namespace desktop_test {
namespace {

namespace db = desktop_lib::db;
namespace json = quenrift_mail_core::json;
using quenrift_test::DovecotPeer;

// SetUpTestSuite starts the shared test server once before any test. The constructor points the
// app at the in-memory card store, so the cards a shared account writes can be inspected.
class SaveAccountTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { DovecotPeer::shared(); }
  SaveAccountTest() { fixture.app.cards = &cards; }

  // A request for a scratch mailbox of the test server, as the settings page sends it.
  json::Value request(int box, const std::string& password) {
    // Several fields are deliberately untidy (padded host, upper-case security, blank username,
    // short colour). The second test checks that each comes back normalised.
    json::Value r = json::Value::object();
    r["id"] = "";
    r["email"] = quenrift_test::scratch_user(box);
    r["displayName"] = "";
    r["imapHost"] = " 127.0.0.1 ";
    r["imapPort"] = DovecotPeer::shared().imaps_port();
    r["imapSecurity"] = "SSL";
    r["username"] = " ";
    r["password"] = password;
    r["smtpHost"] = "";
    // An empty SMTP host and port 0 are filled in from the IMAP host and an inferred port of 465,
    // as the second test shows.
    r["smtpPort"] = 0;
    r["smtpSecurity"] = " STARTTLS ";
    r["smtpUsername"] = "";
    r["smtpPassword"] = "";
    r["avatarColor"] = "#ABC";
    r["avatarIcon"] = nullptr;
    r["icloudSync"] = true;
    return r;
  }

  RecordingResponder::Answer save(const json::Value& r) {
    json::Value args = json::Value::object();
    args["request"] = r;
    auto answer = fixture.call("save_account", json::dump(args));
    EXPECT_TRUE(answer);
    return answer.value_or(RecordingResponder::Answer{});
  }

  // A failed read also gives an empty list, so an emptiness check passes on a read error too.
  std::vector<db::AccountRecord> accounts() {
    auto db = fixture.state.db.lock();
    return db::list_accounts(**db).value_or(std::vector<db::AccountRecord>{});
  }

  CommandFixture fixture;
  desktop_lib::secrets::MemoryCardStore cards;
};

TEST_F(SaveAccountTest, RefusesBadFieldsBeforeContactingTheServer) {
  struct Row {
    const char* name;
    std::string key;
    json::Value value;
    std::string expected;
  };
  // Each row changes one field of an otherwise valid request and names the error code expected
  // back.
  const std::vector<Row> rows{
      {"blank address", "email", " ", "invalid_email"},
      {"unknown security", "imapSecurity", "tls1.3", "invalid_security"},
      {"port 0", "imapPort", 0, "invalid_port"},
      {"bad host", "imapHost", "bad host", "invalid_host"},
      {"unknown SMTP security", "smtpSecurity", "secure", "invalid_security"},
      {"bad colour", "avatarColor", "blue", "invalid_color"},
      {"svg icon", "avatarIcon", "data:image/svg+xml;base64,PHN2Zz4=", "invalid_icon"},
      {"new without password", "password", "", "password_required"},
      {"unknown account", "id", "no-such-account", "not_found"},
  };
  for (const Row& row : rows) {
    json::Value r = request(13, "box-pw");
    // A check passing with this port would reach the network and answer "unavailable". Each
    // expected code therefore shows its refusal came before any connection.
    r["imapPort"] = quenrift_test::unused_port();  // a check that got this far would fail differently
    r[row.key] = row.value;
    EXPECT_EQ(save(r).text, row.expected) << row.name;
  }
  json::Value unreadable = request(13, "box-pw");
  // A number where a string belongs makes the argument unreadable. The answer names "request" but
  // must not echo the value.
  unreadable["password"] = 12345;
  auto answer = save(unreadable);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("request"), std::string::npos) << answer.text;
  EXPECT_EQ(answer.text.find("12345"), std::string::npos) << "argument errors never echo values";
  EXPECT_TRUE(accounts().empty());
  EXPECT_TRUE(fixture.backend.items.empty());
}

TEST_F(SaveAccountTest, ProvesTheLoginThenStoresSecretsAndRow) {
  // A wrong password fails at login, before any secret or row is written.
  EXPECT_EQ(save(request(13, "wrong")).text, "authentication");
  EXPECT_TRUE(accounts().empty());
  EXPECT_TRUE(fixture.backend.items.empty());

  json::Value r = request(13, "box-pw");
  r["smtpPassword"] = "smtp-secret";
  auto saved = save(r);
  ASSERT_TRUE(saved.ok) << saved.text;
  auto view = json::parse(saved.text);
  ASSERT_TRUE(view);
  const std::string id = (*view)["id"];
  EXPECT_EQ((*view)["imapHost"], "127.0.0.1");
  EXPECT_EQ((*view)["imapSecurity"], "ssl");
  EXPECT_EQ((*view)["username"], quenrift_test::scratch_user(13));
  // An empty display name is replaced by one derived for the mailbox.
  EXPECT_EQ((*view)["displayName"], "box13");
  EXPECT_EQ((*view)["smtpHost"], "127.0.0.1");
  EXPECT_EQ((*view)["smtpPort"], 465) << "the port stays the inferred one";
  EXPECT_EQ((*view)["smtpSecurity"], "starttls");
  EXPECT_EQ((*view)["smtpUsername"], quenrift_test::scratch_user(13));
  EXPECT_EQ((*view)["avatarColor"], "#aabbcc");
  EXPECT_EQ((*view)["hasPassword"], true);
  EXPECT_EQ((*view)["hasSmtpPassword"], true);
  EXPECT_EQ((*view)["icloudSync"], true);
  EXPECT_EQ(fixture.backend.items.at(id), "box-pw");
  EXPECT_EQ(fixture.backend.items.at(id + ":smtp"), "smtp-secret");
  EXPECT_EQ(cards.items.size(), 1u) << "a shared account writes its card";

  // Editing with an empty password checks the stored one and writes no secret again.
  const int stores = fixture.backend.stores;
  json::Value edit = request(13, "");
  // The padded id is trimmed and still finds the saved account.
  edit["id"] = " " + id + " ";
  edit["displayName"] = std::string(250, 'n');
  edit["icloudSync"] = false;
  auto edited = save(edit);
  ASSERT_TRUE(edited.ok) << edited.text;
  EXPECT_EQ(fixture.backend.stores, stores);
  ASSERT_EQ(accounts().size(), 1u);
  // The 250-character name is stored cut to 200.
  EXPECT_EQ(accounts()[0].display_name, std::string(200, 'n'));
  EXPECT_FALSE(accounts()[0].icloud_sync);
  EXPECT_TRUE(cards.items.empty()) << "sharing off forgets the card";

  // A wrong new password is refused and the stored one stays.
  edit["password"] = "wrong";
  EXPECT_EQ(save(edit).text, "authentication");
  // The refused password left the stored secret unchanged.
  EXPECT_EQ(fixture.backend.items.at(id), "box-pw");
}

TEST_F(SaveAccountTest, UnreachableServerIsUnavailable) {
  json::Value r = request(14, "box-pw");
  // Nothing listens on this port, so the login attempt fails as "unavailable" and no account is
  // stored.
  r["imapPort"] = quenrift_test::unused_port();
  EXPECT_EQ(save(r).text, "unavailable");
  EXPECT_TRUE(accounts().empty());
}

}  // namespace
}  // namespace desktop_test
