// The secret store against a real gnome-keyring on a private session bus.

#include <gtest/gtest.h>
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "keyring_peer.hpp"
#include "secrets/call_bound.hpp"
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

// An account text the Secret Service cannot carry (a NUL, bytes that are not UTF-8) is refused before any
// call, in the words of this system's keyring.
TEST_F(SecretServiceTest, AccountTextTheServiceCannotCarryIsRefusedInKeyringWords) {
  for (const std::string account : {std::string("acct\0x", 6), std::string("acct\xFF")}) {
    EXPECT_EQ(store.set_password(account, "pw"), std::unexpected(std::string("The keyring account is not valid text.")));
  }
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

// Locks every collection of the keyring the process's session bus leads to.
void lock_every_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_EQ(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), g_list_length(collections));
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

// Run only as a child of UnlockWaitsForThePersonAtTheKeyringsOwnRequest, on a bus of its own: it puts the
// prompter on the bus, then the keyring daemon that asks it.
TEST(SecretServiceUnlockChild, Report) {
  const char* dir = std::getenv("QUENRIFT_TEST_UNLOCK_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as a child process";
  std::string address;
  std::getline(std::ifstream(std::string(dir) + "/bus.address"), address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("GNOME_KEYRING_TEST_PROMPTER", gcr_mock_prompter_start(), 1);
  desktop_test::start_keyring_on(dir);

  ASSERT_TRUE(set_password("acct", "pw"));
  lock_every_collection();
  const auto read = [] {
    Cache fresh;
    const SecretResult result = SecretStore(secret_service_backend(), fresh).get_password("acct");
    return result ? *result : result.error();
  };
  const auto unlock = [] {
    Cache fresh;
    const SecretStatus result = SecretStore(secret_service_backend(), fresh).unlock_keyring();
    return result ? std::string("ok") : result.error();
  };
  std::printf("LOCKED[%s]\n", read().c_str());
  // The person closes the request.
  gcr_mock_prompter_expect_password_cancel();
  const std::string closed = unlock();
  std::printf("CLOSED[%s] STILL[%s]\n", closed.c_str(), read().c_str());
  // The person takes longer to answer than any other keyring call may take, then types the password.
  gcr_mock_prompter_set_delay_msec(static_cast<guint>(libsecret::kCallBound.count() * 3 / 2));
  gcr_mock_prompter_expect_password_ok("test-keyring-pw\n", nullptr);  // as keyring-up gave it, newline and all
  const std::string unlocked = unlock();
  std::printf("UNLOCKED[%s] READ[%s]\n", unlocked.c_str(), read().c_str());
  // Nothing is locked now: the unlock succeeds without a request (one the prompter does not expect would
  // be dismissed).
  const std::string again = unlock();
  std::printf("AGAIN[%s] PROMPTED[%d]\n", again.c_str(), gcr_mock_prompter_is_prompting() ? 1 : 0);
  gcr_mock_prompter_stop();
}

// The Unlock action asks the keyring to unlock with the desktop's own request and waits for the person,
// beyond the bound of every other keyring call; a closed request leaves the keyring locked and says so.
TEST(SecretServiceUnlock, UnlockWaitsForThePersonAtTheKeyringsOwnRequest) {
  desktop_test::BareBus bus;
  const desktop_test::CommandOutput child = desktop_test::run_shell(
      "QUENRIFT_TEST_UNLOCK_DIR='" + bus.dir().string() + "' /proc/" + std::to_string(::getpid()) +
      "/exe --gtest_filter=SecretServiceUnlockChild.Report");
  ASSERT_EQ(child.status, 0) << child.output;
  for (const char* seen : {"LOCKED[keyring_locked]", "CLOSED[keyring_dismissed] STILL[keyring_locked]",
                           "UNLOCKED[ok] READ[pw]", "AGAIN[ok] PROMPTED[0]"}) {
    EXPECT_NE(child.output.find(seen), std::string::npos) << seen << "\n" << child.output;
  }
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
