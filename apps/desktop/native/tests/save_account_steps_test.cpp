// "save_account" between its two writes: the secrets go into the keyring first, the row after. A row that
// cannot be written takes the secrets away again; a crash between the two leaves secrets that the next
// start removes; the row carries its sharing state from its first write.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <quenrift/mail/json.hpp>

#include "command_fixture.hpp"
#include "commands/account_secrets.hpp"
#include "db/accounts.hpp"
#include "peers.hpp"
#include "secrets/memory_card_store.hpp"

namespace desktop_test {
namespace {

namespace db = desktop_lib::db;
namespace json = quenrift_mail_core::json;
using desktop_lib::commands::NewAccountClaim;
using desktop_lib::commands::remove_orphaned_secrets;
using quenrift_test::DovecotPeer;

class SaveAccountSteps : public ::testing::Test {
protected:
  static void SetUpTestSuite() { DovecotPeer::shared(); }
  SaveAccountSteps() { fixture.app.cards = &cards; }

  json::Value request(bool shared) {
    json::Value r = json::Value::object();
    r["id"] = "";
    r["email"] = quenrift_test::scratch_user(15);
    r["imapHost"] = "127.0.0.1";
    r["imapPort"] = DovecotPeer::shared().imaps_port();
    r["imapSecurity"] = "ssl";
    r["password"] = quenrift_test::kScratchPassword;
    r["smtpPassword"] = "smtp-secret";
    r["avatarColor"] = "#2563eb";
    r["icloudSync"] = shared;
    return r;
  }

  RecordingResponder::Answer save(const json::Value& r) {
    json::Value args = json::Value::object();
    args["request"] = r;
    return fixture.call("save_account", json::dump(args)).value_or(RecordingResponder::Answer{});
  }

  void exec(std::string_view sql) {
    auto db = fixture.state.db.lock();
    store_test::exec(**db, sql);
  }
  std::string single(std::string_view sql) {
    auto db = fixture.state.db.lock();
    return store_test::single(**db, sql);
  }

  CommandFixture fixture;
  desktop_lib::secrets::MemoryCardStore cards;
};

TEST_F(SaveAccountSteps, RowThatCannotBeWrittenTakesItsSecretsAway) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  const auto answer = save(request(false));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "sync: database or disk is full");
  EXPECT_EQ(single("SELECT COUNT(*) FROM accounts"), "i:0");
  EXPECT_TRUE(fixture.backend.items.empty()) << "both the password and the SMTP password are removed again";
}

TEST_F(SaveAccountSteps, CrashBetweenSecretsAndRowLeavesSecretsTheNextStartRemoves) {
  // An account that is there keeps its secrets; so does one whose save is under way.
  exec(R"(INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
            avatar_color, created_at) VALUES ('kept', 'k@example.test', 'K', 'h.example.test', 993, 'ssl',
            'k@example.test', '#2563eb', '2026-01-01T00:00:00Z'))");
  fixture.backend.items["kept"] = "pw";
  fixture.backend.items["kept:smtp"] = "smtp-pw";
  NewAccountClaim under_way("saving");
  fixture.backend.items["saving"] = "pw";

  // The process dies after the secrets are stored and before the row is written.
  fixture.app.before_account_row = [] { throw std::runtime_error("killed"); };
  const auto answer = save(request(false));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(single("SELECT COUNT(*) FROM accounts"), "i:1");
  EXPECT_EQ(fixture.backend.items.size(), 5u) << "the crashed save left its two secrets behind";

  auto removed = remove_orphaned_secrets(fixture.app);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  std::vector<std::string> left;
  for (const auto& [item, secret] : fixture.backend.items) left.push_back(item);
  EXPECT_EQ(left, (std::vector<std::string>{"kept", "kept:smtp", "saving"}));

  // A keyring that cannot be read removes nothing and says why.
  fixture.backend.fail_next = desktop_lib::secrets::BackendFailure{desktop_lib::secrets::BackendFailure::TimedOut, "x"};
  EXPECT_EQ(remove_orphaned_secrets(fixture.app), std::unexpected(std::string("keyring_timeout")));
}

TEST_F(SaveAccountSteps, NewRowCarriesItsSharingStateFromItsFirstWrite) {
  exec(R"(CREATE TABLE first_write (sync INTEGER, stamp TEXT);
          CREATE TRIGGER record AFTER INSERT ON accounts
          BEGIN INSERT INTO first_write VALUES (NEW.icloud_sync, NEW.icloud_updated_at); END;)");
  const auto unshared = save(request(false));
  ASSERT_TRUE(unshared.ok) << unshared.text;
  EXPECT_EQ(single("SELECT sync FROM first_write"), "i:0") << "never written as shared, not even for a moment";
  exec("DELETE FROM accounts; DELETE FROM first_write;");

  const auto shared = save(request(true));
  ASSERT_TRUE(shared.ok) << shared.text;
  EXPECT_EQ(single("SELECT sync FROM first_write"), "i:1");
  EXPECT_EQ(single("SELECT stamp != '' FROM first_write"), "i:1");
  EXPECT_EQ(single("SELECT icloud_updated_at = (SELECT stamp FROM first_write) FROM accounts"), "i:1");
}

}  // namespace
}  // namespace desktop_test
