// Two copies of the program (two data directories, two databases) on one real keyring: the start-up of
// one removes the secrets of its own save cut short by a crash, and never the other's secrets, nor ones
// written before saves were recorded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/unfinished_saves.hpp"
#include "db/accounts.hpp"
#include "fake_shell.hpp"
#include "keyring_peer.hpp"
#include "secrets/secret_service_backend.hpp"
#include "secrets/secret_store.hpp"
#include "store_fixture.hpp"

namespace desktop_test {
namespace {

namespace commands = desktop_lib::commands;
namespace db = desktop_lib::db;
namespace secrets = desktop_lib::secrets;

// One copy of the program: its own data directory and database, the real keyring behind its own cache.
struct Store {
  Store() : app{shell, runtime, state, store} { shell.data_dir = data_dir.path(); }

  void add_account(const std::string& id) {
    auto connection = state.db.lock();
    const db::NewAccount row{id, id + "@example.test", "A", "imap.example.test", 993, "ssl", id + "@example.test",
                             "#2563eb", "", "2026-01-01T00:00:00Z", "password", "", 0, "", ""};
    ASSERT_TRUE(db::insert_account(**connection, row));
  }
  // Reads through a fresh cache, so that the keyring itself answers.
  secrets::SecretResult read(const std::string& item) {
    secrets::Cache fresh;
    return secrets::SecretStore(secrets::secret_service_backend(), fresh).get_password(item);
  }

  store_test::TempDir data_dir;
  FakeShell shell;
  secrets::Cache cache;
  secrets::SecretStore store{secrets::secret_service_backend(), cache};
  commands::AppState state{store_test::open_migrated()};
  desktop_lib::runtime::Runtime runtime;
  commands::App app;
};

TEST(TwoStoresOnOneKeyring, StartUpRemovesOnlyWhatItsOwnCrashedSaveLeft) {
  KeyringPeer::shared();
  const std::string first_account = "5a0c0e41-0000-4000-8000-000000000001";
  const std::string before_records = "5a0c0e41-0000-4000-8000-000000000002";
  const std::string crashed = "5a0c0e41-0000-4000-8000-000000000003";

  // The first copy has an account with both secrets; an item from before saves were recorded lies about.
  Store first;
  first.add_account(first_account);
  ASSERT_TRUE(first.store.set_password(first_account, "first-pw"));
  ASSERT_TRUE(first.store.set_password(first_account + ":smtp", "first-smtp-pw"));
  ASSERT_TRUE(first.store.set_password(before_records, "old-pw"));

  // The second copy, a fresh profile, crashed between writing a new account's secrets and its row.
  Store second;
  {
    auto unfinished = commands::UnfinishedSave::start(second.app, crashed);
    ASSERT_TRUE(unfinished);
    ASSERT_TRUE(second.store.set_password(crashed, "crashed-pw"));
    ASSERT_TRUE(second.store.set_password(crashed + ":smtp", "crashed-smtp-pw"));
  }

  // Both start again; each removes what it recorded and nothing else.
  for (Store* store : {&second, &first}) {
    const auto recorded = commands::unfinished_saves(store->data_dir.path());
    EXPECT_EQ(recorded, store == &second ? std::vector<std::string>{crashed} : std::vector<std::string>{});
    commands::remove_unfinished_saves(store->app, store->data_dir.path(), recorded);
  }

  EXPECT_EQ(first.read(first_account), "first-pw") << "the first copy's refresh still finds its password";
  EXPECT_EQ(first.read(first_account + ":smtp"), "first-smtp-pw");
  EXPECT_EQ(first.read(before_records), "old-pw");
  EXPECT_EQ(second.read(crashed), std::unexpected(std::string("password_required")));
  EXPECT_EQ(second.read(crashed + ":smtp"), std::unexpected(std::string("password_required")));
  EXPECT_TRUE(commands::unfinished_saves(second.data_dir.path()).empty());

  for (const std::string& item : {first_account, first_account + ":smtp", before_records}) {
    (void)first.store.delete_password(item);
  }
}

}  // namespace
}  // namespace desktop_test
