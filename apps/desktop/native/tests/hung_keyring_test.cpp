// A keyring daemon that stops answering (SIGSTOP: its name stays on the bus, calls are delivered and never
// answered), or answers every call slowly. Every keyring call ends within its bound with "keyring_timeout",
// calls right after one that timed out fail at once, and the commands that read accounts, messages and
// secrets answer within seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "db/accounts.hpp"
#include "db/migrations.hpp"
#include "harness_process.hpp"
#include "keyring_peer.hpp"
#include "secrets/call_bound.hpp"
#include "secrets/quiet_after_timeout.hpp"
#include "secrets/secret_service_backend.hpp"
#include "secrets/secret_store.hpp"
#include "store_fixture.hpp"

namespace {

namespace db = desktop_lib::db;
namespace json = quenrift_mail_core::json;
namespace secrets = desktop_lib::secrets;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class HungKeyring : public ::testing::Test {
protected:
  static void SetUpTestSuite() { desktop_test::KeyringPeer::shared(); }
  // The quiet time after a time-out is process-wide; later tests start with a keyring that answers.
  void TearDown() override { secrets::libsecret::reset_hung_service(); }
};

template <class F>
std::chrono::milliseconds timed(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(HungKeyring, EveryCallEndsWithinItsBoundAndTheNextOnesAtOnce) {
  secrets::Cache cache;
  secrets::SecretStore store(secrets::secret_service_backend(), cache);
  ASSERT_TRUE(store.set_password("hung-1", "pw"));
  secrets::Cache fresh;
  secrets::SecretStore reader(secrets::secret_service_backend(), fresh);
  {
    desktop_test::StoppedKeyring stopped;
    secrets::SecretResult read;
    const auto first = timed([&] { read = reader.get_password("hung-1"); });
    EXPECT_EQ(read, std::unexpected(std::string("keyring_timeout")));
    EXPECT_GE(first, secrets::libsecret::kCallBound - 100ms);
    EXPECT_LT(first, secrets::libsecret::kCallBound + 2s);

    // Within the quiet time nothing waits on the keyring again: reads, writes and removals fail at once.
    secrets::SecretStatus written;
    secrets::SecretStatus removed;
    const auto next = timed([&] {
      read = reader.get_password("hung-2");
      written = reader.set_password("hung-2", "pw");
      removed = reader.delete_password("hung-1");
    });
    EXPECT_EQ(read, std::unexpected(std::string("keyring_timeout")));
    EXPECT_EQ(written, std::unexpected(std::string("keyring_timeout")));
    EXPECT_EQ(removed, std::unexpected(std::string("keyring_timeout")));
    EXPECT_LT(next, 500ms);
  }
  // A time-out is not remembered: once the keyring answers again (and the quiet time is over), the
  // same store reads the secret.
  secrets::libsecret::reset_hung_service();
  EXPECT_EQ(reader.get_password("hung-1"), "pw");
  EXPECT_TRUE(store.delete_password("hung-1"));
}

// A data directory with three accounts (shared, as saved on this system) whose secrets are in the keyring.
class ThreeAccounts {
public:
  ThreeAccounts() {
    auto connection = db::Connection::open((data_.path() / "quenrift.db").string());
    if (!connection) throw std::runtime_error(connection.error());
    if (!db::migrate(*connection)) throw std::runtime_error("migration failed");
    for (int n = 1; n <= 3; ++n) {
      const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
      const std::string email = "hung" + std::to_string(n) + "@example.test";
      const db::NewAccount row{id,     email,      "Hung " + std::to_string(n), "127.0.0.1", 1, "ssl", email,
                               "#2563eb", "",      "2026-01-01T00:00:00Z",       "password", "127.0.0.1", 1,
                               "ssl",  email};
      if (!db::insert_account(*connection, row)) throw std::runtime_error("insert failed");
      if (!secrets::secret_service_backend().store(id, "pw-" + std::to_string(n))) throw std::runtime_error("store failed");
      ids_.push_back(id);
    }
  }
  ~ThreeAccounts() {
    for (const std::string& id : ids_) (void)secrets::secret_service_backend().remove(id);
  }
  const std::filesystem::path& path() const { return data_.path(); }
  const std::vector<std::string>& ids() const { return ids_; }

private:
  store_test::TempDir data_;
  std::vector<std::string> ids_;
};

desktop_test::HttpAnswer invoke(const desktop_test::HarnessProcess& harness, const std::string& command,
                                const json::Value& args) {
  return harness.post("/__quenrift/invoke/" + command, json::dump(args));
}

// The program with three accounts whose secrets it has never read, started while the keyring hangs.
TEST_F(HungKeyring, AccountsAndMessagesAnswerWithinSecondsAndNoPasswordLooksMissing) {
  ThreeAccounts accounts;
  desktop_test::StoppedKeyring stopped;
  desktop_test::HarnessProcess harness(accounts.path(), std::nullopt, {"--secret-service"});
  json::Value folder_args = json::Value::object();
  folder_args["accountId"] = "";
  folder_args["folder"] = "inbox";

  // As the mail window asks when it opens: the accounts, and the messages once the accounts are known to
  // be waiting on the keyring (the program calls it for nothing else at this point).
  desktop_test::KeyringMonitor monitor;
  const auto start = Clock::now();
  auto listing = std::async(std::launch::async, [&] {
    auto answer = invoke(harness, "list_accounts", json::Value::object());
    return std::make_pair(answer, Clock::now() - start);
  });
  ASSERT_TRUE(monitor.wait_for_calls(1, 30s)) << "list_accounts never asked the keyring";
  const auto asked = Clock::now();
  const auto mail = invoke(harness, "list_messages", folder_args);
  const auto mail_after = Clock::now() - asked;
  const bool accounts_still_waiting = listing.wait_for(0s) != std::future_status::ready;
  const auto [listed, listed_after] = listing.get();
  EXPECT_TRUE(accounts_still_waiting) << "the messages were asked for while the accounts waited on the keyring";
  EXPECT_LT(mail_after, 1s) << "the message list never waits for the keyring";
  EXPECT_LT(listed_after, 5s);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(mail.status, 200) << mail.body;
  auto views = json::parse(listed.body);
  ASSERT_TRUE(views && views->is_array() && views->size() == 3) << listed.body;
  for (const json::Value& view : *views) {
    EXPECT_EQ(view["hasPassword"], true) << "a keyring that cannot be read is not a missing password";
  }

  // A refresh that needs the password ends in the keyring's own code, within seconds.
  json::Value refresh_args = json::Value::object();
  refresh_args["accountId"] = accounts.ids()[0];
  refresh_args["folder"] = "inbox";
  desktop_test::HttpAnswer refreshed;
  const auto refresh_time = timed([&] { refreshed = invoke(harness, "refresh_inbox", refresh_args); });
  EXPECT_LT(refresh_time, 5s);
  EXPECT_NE(refreshed.status, 200);
  EXPECT_EQ(json::parse(refreshed.body).value_or(nullptr), json::Value("keyring_timeout")) << refreshed.body;
}

// A keyring that answers every call, but each after a while: 0.3 s (so that no bounded keyring operation,
// several calls long, runs out of time) or 0.8 s (so that the first one may). The program's first listing
// of three accounts answers within five seconds more than with the keyring answering at once, timed in the
// same run: it reads what it needs in a few rounds, not one call after another.
TEST_F(HungKeyring, AccountsAnswerWithinFiveSecondsFromAKeyringThatAnswersEveryCallSlowly) {
  ThreeAccounts accounts;
  const auto first_listing = [&] {
    desktop_test::HarnessProcess harness(accounts.path(), std::nullopt, {"--secret-service"});
    desktop_test::HttpAnswer listed;
    const auto took = timed([&] { listed = invoke(harness, "list_accounts", json::Value::object()); });
    EXPECT_EQ(listed.status, 200) << listed.body;
    // Cards other tests left in the shared keyring may bring accounts of their own.
    auto views = json::parse(listed.body);
    std::size_t ours = 0;
    for (const json::Value& view : views && views->is_array() ? *views : json::Value::array()) {
      if (std::ranges::find(accounts.ids(), view["id"].get<std::string>()) == accounts.ids().end()) continue;
      ++ours;
      EXPECT_EQ(view["hasPassword"], true) << listed.body;
    }
    EXPECT_EQ(ours, 3u) << listed.body;
    return took;
  };
  (void)first_listing();  // an earlier run: the accounts' cards are written
  const auto answering = first_listing();
  for (const auto delay : {300ms, 800ms}) {
    desktop_test::SlowKeyring slow(delay);
    const auto slowly = first_listing();
    std::cout << "list_accounts: " << answering.count() << " ms with the keyring answering, " << slowly.count()
              << " ms with every call taking " << delay.count() << " ms (" << slow.calls() << " keyring calls)"
              << std::endl;
    EXPECT_LT(slowly, answering + 5s) << "every call taking " << delay.count() << " ms";
  }
}

}  // namespace
