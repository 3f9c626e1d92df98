// A keyring daemon that stops answering (SIGSTOP: its name stays on the bus, calls are delivered and never
// answered). Every keyring call ends within its bound with "keyring_timeout", calls right after one that
// timed out fail at once, and the commands that read accounts, messages and secrets answer within seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// The program with three accounts whose secrets it has never read, started while the keyring hangs.
TEST_F(HungKeyring, AccountsAndMessagesAnswerWithinSecondsAndNoPasswordLooksMissing) {
  store_test::TempDir data;
  std::vector<std::string> ids;
  {
    auto connection = db::Connection::open((data.path() / "quenrift.db").string());
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(db::migrate(*connection));
    for (int n = 1; n <= 3; ++n) {
      const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
      const std::string email = "hung" + std::to_string(n) + "@example.test";
      const db::NewAccount row{id,     email,      "Hung " + std::to_string(n), "127.0.0.1", 1, "ssl", email,
                               "#2563eb", "",      "2026-01-01T00:00:00Z",       "password", "127.0.0.1", 1,
                               "ssl",  email};
      ASSERT_TRUE(db::insert_account(*connection, row));
      ASSERT_TRUE(secrets::secret_service_backend().store(id, "pw-" + std::to_string(n)));
      ids.push_back(id);
    }
  }

  desktop_test::StoppedKeyring stopped;
  desktop_test::HarnessProcess harness(data.path(), std::nullopt, {"--secret-service"});
  auto invoke = [&harness](const std::string& command, const json::Value& args) {
    return harness.post("/__quenrift/invoke/" + command, json::dump(args));
  };
  json::Value folder_args = json::Value::object();
  folder_args["accountId"] = "";
  folder_args["folder"] = "inbox";

  // Both at once, as the mail window asks when it opens.
  const auto start = Clock::now();
  auto accounts = std::async(std::launch::async, [&] {
    auto answer = invoke("list_accounts", json::Value::object());
    return std::make_pair(answer, Clock::now() - start);
  });
  auto messages = std::async(std::launch::async, [&] {
    auto answer = invoke("list_messages", folder_args);
    return std::make_pair(answer, Clock::now() - start);
  });
  const auto [listed, listed_after] = accounts.get();
  const auto [mail, mail_after] = messages.get();
  EXPECT_LT(listed_after, 5s);
  EXPECT_LT(mail_after, 5s);
  EXPECT_LT(mail_after, 1s) << "the message list never waits for the keyring";
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(mail.status, 200) << mail.body;
  auto views = json::parse(listed.body);
  ASSERT_TRUE(views && views->is_array() && views->size() == 3) << listed.body;
  for (const json::Value& view : *views) {
    EXPECT_EQ(view["hasPassword"], true) << "a keyring that cannot be read is not a missing password";
  }

  // A refresh that needs the password ends in the keyring's own code, within seconds.
  json::Value refresh_args = json::Value::object();
  refresh_args["accountId"] = ids[0];
  refresh_args["folder"] = "inbox";
  desktop_test::HttpAnswer refreshed;
  const auto refresh_time = timed([&] { refreshed = invoke("refresh_inbox", refresh_args); });
  EXPECT_LT(refresh_time, 5s);
  EXPECT_NE(refreshed.status, 200);
  EXPECT_EQ(json::parse(refreshed.body).value_or(nullptr), json::Value("keyring_timeout")) << refreshed.body;
}

}  // namespace
