// "save_account" between its two writes: the secrets go into the keyring first, the row after. A row that
// cannot be written takes the secrets away again; a crash between the two leaves secrets that the next
// start removes, and only those; the row carries its sharing state from its first write.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <quenrift/mail/json.hpp>

#include "command_fixture.hpp"
#include "commands/unfinished_saves.hpp"
#include "db/accounts.hpp"
#include "peers.hpp"
#include "secrets/memory_card_store.hpp"
#include "store_fixture.hpp"

namespace desktop_test {
namespace {

namespace db = desktop_lib::db;
namespace json = quenrift_mail_core::json;
using desktop_lib::commands::remove_unfinished_saves;
using desktop_lib::commands::unfinished_saves;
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
  EXPECT_TRUE(unfinished_saves(fixture.data_dir.path()).empty()) << "nothing is left for the next start";
}

TEST_F(SaveAccountSteps, CrashBetweenSecretsAndRowLeavesOnlyItsOwnSecretsForTheNextStart) {
  // An account that is there keeps its secrets; so do the items this store never recorded a save of:
  // another copy of the program's on the same keyring, and one written before saves were recorded.
  exec(R"(INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username,
            avatar_color, created_at) VALUES ('kept', 'k@example.test', 'K', 'h.example.test', 993, 'ssl',
            'k@example.test', '#2563eb', '2026-01-01T00:00:00Z'))");
  fixture.backend.items["kept"] = "pw";
  fixture.backend.items["kept:smtp"] = "smtp-pw";
  fixture.backend.items["00000000-0000-4000-8000-00000000000a"] = "another store's pw";
  fixture.backend.items["00000000-0000-4000-8000-00000000000b:smtp"] = "written before saves were recorded";

  // The process dies after the secrets are stored and before the row is written.
  fixture.app.before_account_row = [] { throw std::runtime_error("killed"); };
  const auto answer = save(request(false));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(single("SELECT COUNT(*) FROM accounts"), "i:1");
  EXPECT_EQ(fixture.backend.items.size(), 6u) << "the crashed save left its two secrets behind";

  // The next start finds the one save it recorded, and removes that save's secrets and record only.
  const auto recorded = unfinished_saves(fixture.data_dir.path());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(fixture.backend.items.contains(recorded[0]));
  EXPECT_EQ(remove_unfinished_saves(fixture.app, fixture.data_dir.path(), recorded), 1u);
  std::vector<std::string> left;
  for (const auto& [item, secret] : fixture.backend.items) left.push_back(item);
  EXPECT_EQ(left, (std::vector<std::string>{"00000000-0000-4000-8000-00000000000a",
                                            "00000000-0000-4000-8000-00000000000b:smtp", "kept", "kept:smtp"}));
  EXPECT_TRUE(unfinished_saves(fixture.data_dir.path()).empty());
}

TEST_F(SaveAccountSteps, ASaveWhoseSecretsCannotBeRemovedStaysRecordedAndOneWithItsRowLosesOnlyItsRecord) {
  fixture.app.before_account_row = [] { throw std::runtime_error("killed"); };
  ASSERT_FALSE(save(request(false)).ok);
  const auto recorded = unfinished_saves(fixture.data_dir.path());
  ASSERT_EQ(recorded.size(), 1u);

  // The keyring cannot be used: nothing is removed, and the save stays recorded for the next start.
  fixture.backend.fail_next = desktop_lib::secrets::BackendFailure{desktop_lib::secrets::BackendFailure::TimedOut, "x"};
  EXPECT_EQ(remove_unfinished_saves(fixture.app, fixture.data_dir.path(), recorded), 0u);
  EXPECT_EQ(unfinished_saves(fixture.data_dir.path()), recorded);
  EXPECT_EQ(fixture.backend.items.size(), 1u) << "the SMTP password went; the password stays until the next try";

  // A crash after the row was written: the account keeps its secrets, the record goes.
  exec("INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, username, avatar_color, "
       "created_at) VALUES ('" + recorded[0] + "', 'r@example.test', 'R', 'h.example.test', 993, 'ssl', "
       "'r@example.test', '#2563eb', '2026-01-01T00:00:00Z')");
  EXPECT_EQ(remove_unfinished_saves(fixture.app, fixture.data_dir.path(), recorded), 0u);
  EXPECT_EQ(fixture.backend.items.size(), 1u);
  EXPECT_TRUE(unfinished_saves(fixture.data_dir.path()).empty());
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
