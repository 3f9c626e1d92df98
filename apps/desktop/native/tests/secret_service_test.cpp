// The secret store against a real gnome-keyring on a private session bus.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keyring_peer.hpp"
#include "secrets/secret_service_backend.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::secrets {
namespace {

// Counts the items of one keychain account, straight through libsecret rather than the store.
int items_for(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("Quenrift"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

class SecretServiceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { desktop_test::KeyringPeer::shared(); }

  // Each test uses its own accounts; a store with a fresh cache sees the keyring itself.
  Cache cache;
  SecretStore store{secret_service_backend(), cache};
};

TEST_F(SecretServiceTest, StoreReadOverwriteDelete) {
  const std::string account = "6f9c1f0e-0000-4000-8000-000000000001";
  ASSERT_EQ(store.set_password(account, "first pw"), SecretStatus());
  Cache first_reader;
  EXPECT_EQ(SecretStore(secret_service_backend(), first_reader).get_password(account), "first pw");

  ASSERT_EQ(store.set_password(account, "second pw"), SecretStatus());
  EXPECT_EQ(items_for(account), 1);
  Cache fresh;
  EXPECT_EQ(SecretStore(secret_service_backend(), fresh).get_password(account), "second pw");

  // The separate SMTP item is another item; deleting one leaves the other.
  ASSERT_EQ(store.set_password(account + ":smtp", "smtp pw"), SecretStatus());
  ASSERT_EQ(store.delete_password(account), SecretStatus());
  EXPECT_EQ(items_for(account), 0);
  EXPECT_EQ(store.get_password(account), std::unexpected(std::string("password_required")));
  EXPECT_EQ(store.get_password(account + ":smtp"), "smtp pw");
  EXPECT_EQ(store.delete_password(account), SecretStatus());  // nothing left to delete
}

TEST_F(SecretServiceTest, EmptySecretIsStoredAndReadAsEmpty) {
  const std::string account = "6f9c1f0e-0000-4000-8000-000000000002";
  ASSERT_EQ(store.set_password(account, ""), SecretStatus());
  Cache fresh;
  EXPECT_EQ(SecretStore(secret_service_backend(), fresh).get_password(account), "");
}

TEST_F(SecretServiceTest, NonUtf8ItemReadsAsPasswordRequired) {
  const std::string account = "6f9c1f0e-0000-4000-8000-000000000003";
  ASSERT_TRUE(secret_service_backend().store(account, "\xFF\xFE\x00pw"));
  EXPECT_EQ(store.get_password(account), std::unexpected(std::string("password_required")));
}

TEST_F(SecretServiceTest, MissingItemIsAnsweredFromTheCacheOnSecondRead) {
  const std::string account = "6f9c1f0e-0000-4000-8000-000000000004";
  EXPECT_EQ(store.get_password(account), std::unexpected(std::string("password_required")));
  // Created behind the store's back: the cached answer still stands.
  ASSERT_TRUE(secret_service_backend().store(account, "pw"));
  EXPECT_EQ(store.get_password(account), std::unexpected(std::string("password_required")));
}

// Run only as a child of NoSecretServiceGivesClearErrors, on the session bus it is given.
TEST(SecretServiceAbsentChild, Report) {
  if (std::getenv("QUENRIFT_TEST_BUS") == nullptr) GTEST_SKIP() << "runs only as a child process";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("QUENRIFT_TEST_BUS"), 1);
  const SecretResult read = get_password("acct");
  const SecretStatus written = set_password("acct", "pw");
  std::printf("READ[%s]\nWRITE[%s]\n", read ? "ok" : read.error().c_str(),
              written ? "ok" : written.error().c_str());
}

// Run only as a child of LockedKeyringIsReportedAsLocked, on a keyring of its own.
TEST(SecretServiceLockedChild, Report) {
  if (std::getenv("QUENRIFT_TEST_LOCKED_BUS") == nullptr) GTEST_SKIP() << "runs only as a child process";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("QUENRIFT_TEST_LOCKED_BUS"), 1);
  ASSERT_TRUE(set_password("acct", "pw"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_EQ(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), g_list_length(collections));
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  Cache fresh;
  SecretStore store(secret_service_backend(), fresh);
  const SecretResult read = store.get_password("acct");
  const SecretStatus written = store.set_password("other", "pw");
  std::printf("READ[%s]\nWRITE[%s]\n", read ? "ok" : read.error().c_str(),
              written ? "ok" : written.error().c_str());
}

// Run only as a child of NoDefaultKeyringIsNotALockedOne, on a keyring of its own.
TEST(SecretServiceNoDefaultChild, Report) {
  if (std::getenv("QUENRIFT_TEST_NO_DEFAULT_BUS") == nullptr) GTEST_SKIP() << "runs only as a child process";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("QUENRIFT_TEST_NO_DEFAULT_BUS"), 1);
  // The person deleted the default keyring (the login one, which the peer made the default).
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  ASSERT_TRUE(secret_collection_delete_sync(collection, nullptr, &error));
  g_object_unref(collection);
  g_object_unref(service);
  Cache fresh;
  SecretStore store(secret_service_backend(), fresh);
  const SecretStatus written = store.set_password("acct", "pw");
  const SecretResult read = store.get_password("acct");
  std::printf("READ[%s]\nWRITE[%s]\n", read ? "ok" : read.error().c_str(), written ? "ok" : written.error().c_str());
}

// A keyring with no default collection to keep items in has nothing to unlock: saving says so in words of
// its own, and reading finds no password.
TEST(SecretServiceNoDefault, NoDefaultKeyringIsNotALockedOne) {
  desktop_test::BareBus keyring(true);
  const desktop_test::CommandOutput child = desktop_test::run_shell(
      "QUENRIFT_TEST_NO_DEFAULT_BUS='" + keyring.address() + "' /proc/" + std::to_string(::getpid()) +
      "/exe --gtest_filter=SecretServiceNoDefaultChild.Report");
  ASSERT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("WRITE[keyring_no_default]"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("READ[password_required]"), std::string::npos) << child.output;
}

// A locked keyring is reported as locked (the person can unlock it), never as a missing password; the
// program does not ask to unlock it.
TEST(SecretServiceLocked, LockedKeyringIsReportedAsLocked) {
  desktop_test::BareBus keyring(true);
  const desktop_test::CommandOutput child = desktop_test::run_shell(
      "QUENRIFT_TEST_LOCKED_BUS='" + keyring.address() + "' /proc/" + std::to_string(::getpid()) +
      "/exe --gtest_filter=SecretServiceLockedChild.Report");
  ASSERT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("READ[keyring_locked]"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("WRITE[keyring_locked]"), std::string::npos) << child.output;
}

// Without a usable keyring every operation ends in the code of what is wrong, and the log keeps the
// service's own words.
TEST(SecretServiceAbsent, NoSecretServiceGivesClearErrors) {
  desktop_test::BareBus bus;
  struct Row {
    const char* name;
    std::string address;
    std::string code;
    std::string logged;
  };
  const std::vector<Row> rows{
      {"nothing offers the service", bus.address(), "keyring_missing",
       "The name org.freedesktop.secrets was not provided by any .service files"},
      {"no session bus at that address", "unix:path=/nonexistent/quenrift-bus", "keyring_unreachable",
       "Could not connect: No such file or directory"},
  };
  for (const Row& row : rows) {
    const desktop_test::CommandOutput child = desktop_test::run_shell(
        "QUENRIFT_TEST_BUS='" + row.address + "' /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=SecretServiceAbsentChild.Report");
    ASSERT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("READ[" + row.code + "]"), std::string::npos) << row.name << child.output;
    EXPECT_NE(child.output.find("WRITE[" + row.code + "]"), std::string::npos) << row.name << child.output;
    EXPECT_NE(child.output.find("quenrift: keyring read failed: " + row.logged), std::string::npos)
        << row.name << child.output;
  }
}

}  // namespace
}  // namespace desktop_lib::secrets
