// Accounts end to end: the harness with Dovecot behind it and the desktop's Secret Service (a private
// gnome-keyring) for its secrets and shared account cards, driven over HTTP as the settings page drives it.
// The keyring is looked at straight through libsecret, not through the program's own stores. The browser
// sign-in runs against a fake provider on 127.0.0.1, with the test playing the user's browser.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <libsecret/secret.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "fake_token_endpoint.hpp"
#include "harness_process.hpp"
#include "keyring_peer.hpp"
#include "oauth/sign_in.hpp"
#include "peers.hpp"
#include "store_fixture.hpp"

namespace {

namespace json = quenrift_mail_core::json;
using desktop_test::HarnessProcess;
using desktop_test::HttpAnswer;
using quenrift_test::DovecotPeer;
using namespace std::chrono_literals;

constexpr int kBox = 17;

// How many keyring items carry all of `attributes`; -1 (and a failure) when the search fails.
int keyring_items(const std::map<std::string, std::string>& attributes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(table);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

int password_items(const std::string& account) {
  return keyring_items({{"service", "Quenrift"}, {"account", account}});
}
int card_items(const std::string& sync_key) {
  return keyring_items({{"service", "Quenrift.icloud"}, {"account", sync_key}});
}

class AccountsHarness : public ::testing::Test {
protected:
  // The keyring first: the harness inherits the session bus address it sets.
  static void SetUpTestSuite() {
    desktop_test::KeyringPeer::shared();
    DovecotPeer::shared();
  }

  HttpAnswer invoke(const std::string& command, const json::Value& args) {
    return harness.post("/__quenrift/invoke/" + command, json::dump(args));
  }

  // A new password account for the scratch mailbox, as the settings page sends it.
  json::Value save_request(const std::string& password) {
    json::Value r = json::Value::object();
    r["id"] = "";
    r["email"] = email;
    r["displayName"] = "Box";
    r["imapHost"] = "127.0.0.1";
    r["imapPort"] = DovecotPeer::shared().imaps_port();
    r["imapSecurity"] = "ssl";
    r["username"] = "";
    r["password"] = password;
    r["smtpHost"] = "";
    r["smtpPort"] = 0;
    r["smtpSecurity"] = "";
    r["smtpUsername"] = "";
    r["smtpPassword"] = "";
    r["avatarColor"] = "#2563eb";
    r["avatarIcon"] = nullptr;
    r["icloudSync"] = false;
    return r;
  }

  HttpAnswer save(const json::Value& request) {
    json::Value args = json::Value::object();
    args["request"] = request;
    return invoke("save_account", args);
  }

  json::Value accounts() {
    auto listed = invoke("list_accounts", json::Value::object());
    EXPECT_EQ(listed.status, 200) << listed.body;
    auto parsed = json::parse(listed.body);
    if (!parsed || !parsed->is_array()) {
      ADD_FAILURE() << listed.body;
      return json::Value::array();
    }
    return *parsed;
  }

  HttpAnswer set_sharing(const std::string& id, bool enabled) {
    json::Value args = json::Value::object();
    args["accountId"] = id;
    args["enabled"] = enabled;
    return invoke("set_icloud_sync", args);
  }

  const std::string email = quenrift_test::scratch_user(kBox);
  const std::string sync_key = email + "|127.0.0.1";
  store_test::TempDir data;
  HarnessProcess harness{data.path(), std::nullopt, {"--secret-service"}};
};

TEST_F(AccountsHarness, SavesSharesAndDeletesAnAccountInTheKeyring) {
  const int passwords_before = keyring_items({{"service", "Quenrift"}});

  // A wrong password is refused by the server and leaves nothing behind.
  auto refused = save(save_request("wrong-pw"));
  EXPECT_NE(refused.status, 200);
  EXPECT_EQ(json::parse(refused.body).value_or(nullptr), json::Value("authentication")) << refused.body;
  EXPECT_EQ(accounts().size(), 0u);
  EXPECT_EQ(keyring_items({{"service", "Quenrift"}}), passwords_before) << "no password item was written";
  EXPECT_EQ(card_items(sync_key), 0);

  // The right one: listed with the outgoing settings inferred from the incoming ones, its secret in the keyring.
  auto saved = save(save_request(quenrift_test::kScratchPassword));
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto view = json::parse(saved.body);
  ASSERT_TRUE(view && view->is_object()) << saved.body;
  const std::string id = (*view)["id"];
  auto listed = accounts();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["email"], email);
  EXPECT_EQ(listed[0]["smtpHost"], "127.0.0.1");
  EXPECT_EQ(listed[0]["smtpUsername"], email);
  EXPECT_EQ(listed[0]["hasPassword"], true);
  EXPECT_EQ(listed[0]["icloudSync"], false);
  EXPECT_EQ(password_items(id), 1);
  EXPECT_EQ(card_items(sync_key), 0) << "an account that is not shared has no card";

  // Sharing on writes the card into the keyring; off removes it again.
  auto on = set_sharing(id, true);
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(card_items(sync_key), 1);
  EXPECT_EQ(accounts()[0]["icloudSync"], true);
  auto off = set_sharing(id, false);
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(card_items(sync_key), 0);
  EXPECT_EQ(accounts()[0]["icloudSync"], false);

  // Deleting removes the row and every secret of the account.
  json::Value args = json::Value::object();
  args["accountId"] = id;
  auto deleted = invoke("delete_account", args);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(accounts().size(), 0u);
  EXPECT_EQ(password_items(id), 0);
  EXPECT_EQ(password_items(id + ":smtp"), 0);
  EXPECT_EQ(card_items(sync_key), 0);
}

// The browser's one request to the sign-in's loopback callback; gives what came back.
std::string send_to_callback(const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(desktop_lib::oauth::kLoopbackPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return "(no connection)";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The value of one query parameter, as it stands in the URL (still percent-encoded).
std::string raw_parameter(const std::string& url, const std::string& name) {
  for (const std::string& lead : {"?" + name + "=", "&" + name + "="}) {
    auto at = url.find(lead);
    if (at == std::string::npos) continue;
    at += lead.size();
    return url.substr(at, url.find('&', at) - at);
  }
  return "";
}

TEST(AccountsHarnessSignIn, BrowserSignInWritesTheAccountOnceTheMailboxAcceptsTheToken) {
  DovecotPeer& peer = DovecotPeer::shared();
  // The callback port is fixed: another test process signing in at the same time holds it for a moment.
  for (auto limit = std::chrono::steady_clock::now() + 60s;
       !desktop_lib::oauth::LoopbackListener::open() && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(100ms);
  }
  desktop_test::FakeTokenEndpoint provider({desktop_test::json_response(
      R"({"access_token":")" + std::string(quenrift_test::kAliceToken) +
      R"(","refresh_token":"refresh-1","token_type":"Bearer","scope":"https://mail.google.com/ email",)"
      R"("id_token":"eyJhbGciOiJub25lIn0.eyJlbWFpbCI6ImFsaWNlQGV4YW1wbGUudGVzdCIsIm5hbWUiOiJBbGljZSBBIn0.sig"})")});
  store_test::TempDir data;
  // The client identity comes from the environment the harness inherits; nothing else here reads it.
  ::setenv("QUENRIFT_GOOGLE_CLIENT_ID", "g-client", 1);
  ::setenv("QUENRIFT_GOOGLE_CLIENT_SECRET", "g-secret", 1);
  HarnessProcess harness(data.path(), std::nullopt,
                         {"--oauth-port", std::to_string(provider.port()), "--sign-in-imap-port",
                          std::to_string(peer.imaps_port())});
  ::unsetenv("QUENRIFT_GOOGLE_CLIENT_ID");
  ::unsetenv("QUENRIFT_GOOGLE_CLIENT_SECRET");

  auto signing_in = std::async(std::launch::async, [&harness] {
    return harness.post("/__quenrift/invoke/connect_provider",
                        R"({"request":{"id":"","provider":"google","avatarIcon":null,"avatarColor":"#F00"}})");
  });
  // The browser: the authorization page the program opened sends it straight back to the callback.
  std::string url;
  for (auto limit = std::chrono::steady_clock::now() + 10s; url.empty() && std::chrono::steady_clock::now() < limit;) {
    auto opened = json::parse(harness.get("/__test/opened").body);
    if (opened && opened->is_object() && !(*opened)["urls"].empty()) url = (*opened)["urls"][0];
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(url.empty()) << "the sign-in never opened the browser";
  EXPECT_EQ(raw_parameter(url, "client_id"), "g-client");
  const std::string page = send_to_callback("GET /callback?code=code-1&state=" + raw_parameter(url, "state") +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;

  auto answer = signing_in.get();
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto view = json::parse(answer.body);
  ASSERT_TRUE(view && view->is_object()) << answer.body;
  EXPECT_EQ((*view)["email"], "alice@example.test");
  EXPECT_EQ((*view)["displayName"], "Alice A");
  EXPECT_EQ((*view)["authKind"], "google");
  ASSERT_FALSE(provider.requests().empty());
  EXPECT_NE(provider.requests()[0].find("code=code-1"), std::string::npos) << provider.requests()[0];
  auto listed = json::parse(harness.post("/__quenrift/invoke/list_accounts", "{}").body);
  ASSERT_TRUE(listed && listed->is_array());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["email"], "alice@example.test");
}

}  // namespace
