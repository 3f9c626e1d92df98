// The secret store's cache over an in-memory back end: what is cached, what is not, and the bypass
// after a holder of the cache ended abnormally.

#include <gtest/gtest.h>

#include <stdexcept>

#include "secrets/memory_backend.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::secrets {
namespace {

class SecretStoreTest : public ::testing::Test {
protected:
  MemoryBackend backend;
  Cache cache;
  SecretStore store{backend, cache};
};

TEST_F(SecretStoreTest, MissingItemIsPasswordRequiredAndSecondReadComesFromCache) {
  EXPECT_EQ(store.get_password("acct"), std::unexpected(std::string("password_required")));
  EXPECT_EQ(store.get_password("acct"), std::unexpected(std::string("password_required")));
  EXPECT_EQ(backend.lookups, 1);
}

TEST_F(SecretStoreTest, WriteFillsCacheAndDeleteMakesNextReadQueryAgain) {
  ASSERT_TRUE(store.set_password("acct", "s3cret"));
  EXPECT_EQ(store.get_password("acct"), "s3cret");
  EXPECT_EQ(backend.lookups, 0);  // the read-back after a write needs no query

  ASSERT_TRUE(store.delete_password("acct"));
  EXPECT_EQ(store.get_password("acct"), std::unexpected(std::string("password_required")));
  EXPECT_EQ(backend.lookups, 1);
}

TEST_F(SecretStoreTest, DeletingAMissingItemSucceedsAndForgetsItsEntry) {
  EXPECT_FALSE(store.get_password("acct"));
  backend.items["acct"] = "added elsewhere";
  ASSERT_TRUE(store.delete_password("acct"));
  ASSERT_TRUE(store.delete_password("acct"));  // now nothing is there
  EXPECT_EQ(store.get_password("acct"), std::unexpected(std::string("password_required")));
  EXPECT_EQ(backend.lookups, 2);
}

TEST_F(SecretStoreTest, StoredBytesAreReadAsTheyAre) {
  struct Row {
    const char* name;
    std::string stored;
    SecretResult expected;
  };
  const std::vector<Row> rows = {
      {"empty", "", std::string()},
      {"spaces kept", "  pw \n", std::string("  pw \n")},
      {"nul inside", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"utf8", "p\xC3\xA4ss", std::string("p\xC3\xA4ss")},
      {"invalid utf8", "\xFF\xFE", std::unexpected(std::string("password_required"))},
      {"truncated sequence", "ok\xC3", std::unexpected(std::string("password_required"))},
  };
  for (const Row& row : rows) {
    backend.items[row.name] = row.stored;
    EXPECT_EQ(store.get_password(row.name), row.expected) << row.name;
  }
}

// A keyring that could not be used is reported by its code (the service's own text goes to the log) and
// is asked again next time; a failure of no known kind keeps its text and is remembered.
TEST_F(SecretStoreTest, KeyringFailuresGiveTheirCodeAndAreNotCachedOthersAre) {
  struct Row {
    BackendFailure::Kind kind;
    std::string seen;
    bool cached;
  };
  const std::vector<Row> rows = {
      {BackendFailure::Locked, "keyring_locked", false},
      {BackendFailure::Dismissed, "keyring_dismissed", false},
      {BackendFailure::NoProvider, "keyring_missing", false},
      {BackendFailure::Unreachable, "keyring_unreachable", false},
      {BackendFailure::TimedOut, "keyring_timeout", false},
      {BackendFailure::NoDefault, "keyring_no_default", false},
      {BackendFailure::Other, "the service says no", true},
  };
  int index = 0;
  for (const Row& row : rows) {
    const std::string account = "acct" + std::to_string(index++);
    backend.items[account] = "pw";
    backend.fail_next = BackendFailure{row.kind, "the service says no"};
    EXPECT_EQ(store.get_password(account), std::unexpected(row.seen)) << row.seen;
    const SecretResult second = store.get_password(account);
    if (row.cached) {
      EXPECT_EQ(second, std::unexpected(row.seen)) << account;
    } else {
      EXPECT_EQ(second, "pw") << account;
    }
    backend.fail_next = BackendFailure{row.kind, "the service says no"};
    EXPECT_EQ(store.set_password(account, "new"), std::unexpected(row.seen)) << row.seen;
  }
}

TEST_F(SecretStoreTest, FailingWriteOrDeleteLeavesItemAndCacheAsTheyWere) {
  ASSERT_TRUE(store.set_password("acct", "old"));
  backend.fail_next = BackendFailure{BackendFailure::Other, "write refused"};
  EXPECT_EQ(store.set_password("acct", "new"), std::unexpected(std::string("write refused")));
  backend.fail_next = BackendFailure{BackendFailure::Unreachable, "bus gone"};
  EXPECT_EQ(store.delete_password("acct"), std::unexpected(std::string("keyring_unreachable")));
  EXPECT_EQ(store.get_password("acct"), "old");
  EXPECT_EQ(backend.items.at("acct"), "old");
}

TEST_F(SecretStoreTest, PoisonedCacheIsBypassed) {
  ASSERT_TRUE(store.set_password("acct", "pw"));
  EXPECT_THROW(cache.with_entries([](Cache::Entries&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  EXPECT_FALSE(cache.usable());

  // Reads always query and keep nothing; writes and deletes still reach the back end.
  EXPECT_EQ(store.get_password("acct"), "pw");
  EXPECT_EQ(store.get_password("acct"), "pw");
  EXPECT_EQ(backend.lookups, 2);
  ASSERT_TRUE(store.set_password("acct", "pw2"));
  EXPECT_EQ(backend.items.at("acct"), "pw2");
  EXPECT_EQ(store.get_password("acct"), "pw2");
  ASSERT_TRUE(store.delete_password("acct"));
  EXPECT_EQ(store.get_password("acct"), std::unexpected(std::string("password_required")));
  EXPECT_EQ(backend.lookups, 4);
}

}  // namespace
}  // namespace desktop_lib::secrets
