// The login of one mail connection: stored passwords, token refresh against a fake provider, and
// what happens to a rotated refresh token.

#include <gtest/gtest.h>

#include "fake_token_endpoint.hpp"
#include "oauth/account_login.hpp"
#include "secrets/memory_backend.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::FakeTokenEndpoint;
using desktop_test::json_response;
using quenrift_mail_core::MailLogin;
using secrets::BackendFailure;

// Account key that names the backend item in every test, and the cache entry filled in by the
// cached-read test.
constexpr char kAccount[] = "0b5a2f5e-1c1d-4c4b-9c36-5f1f6f0c2a11";

// Each test gets a fresh backend, cache and store; context() wraps them, and the tests read or
// seed `backend.items` directly to check what the login wrote.
class AccountLoginTest : public ::testing::Test {
protected:
  LoginContext context(const FakeTokenEndpoint* endpoint = nullptr) {
    // The lambdas capture `this`, so they report `account_still_exists` and `clients` as they
    // stand when the login calls them, not when the context was built.
    LoginContext result{store, [this](std::string_view) { return account_still_exists; },
                        [this] { return clients; }};
    if (endpoint != nullptr) result.token_endpoint = oauth::HttpsTarget{"127.0.0.1", endpoint->port()};
    return result;
  }

  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore store{backend, cache};
  // The padding is deliberate: the refresh test expects these values trimmed in the request body.
  // The Microsoft entry has an id only.
  oauth::OAuthClients clients{" google-id ", " google-secret ", " ms-id "};
  bool account_still_exists = true;
};

TEST_F(AccountLoginTest, PasswordAccounts) {
  struct Row {
    const char* name;
    std::string kind;
    std::optional<std::string> stored;
    std::optional<BackendFailure> failure;
    std::expected<MailLogin, LoginError> expected;
  };
  // Rows cover kind matching, where "Google" in capitals falls through to password, a stored
  // password passed on untrimmed, empty and absent both giving PasswordRequired, an unreachable
  // backend mapped to the fixed text "keyring_unreachable", and any other failure passing its own
  // text through.
  const std::vector<Row> rows = {
      {"stored password, untrimmed", "password", " pw ", {}, MailLogin::password(" pw ")},
      {"unknown kind counts as password", "Google", "pw", {}, MailLogin::password("pw")},
      {"empty password", "password", "", {}, std::unexpected(LoginError{LoginError::PasswordRequired, {}})},
      {"no item", "password", {}, {}, std::unexpected(LoginError{LoginError::PasswordRequired, {}})},
      {"keychain unreachable", "password", "pw", BackendFailure{BackendFailure::Unreachable, "bus gone"},
       std::unexpected(LoginError{LoginError::Message, "keyring_unreachable"})},
      {"keychain failure of no known kind", "password", "pw", BackendFailure{BackendFailure::Other, "odd reply"},
       std::unexpected(LoginError{LoginError::Message, "odd reply"})},
  };
  for (const Row& row : rows) {
    // Both the backend and the cache are emptied, so a previous row's password cannot be served
    // from the cache.
    backend.items.clear();
    cache.with_entries([](secrets::Cache::Entries& entries) { entries.clear(); });
    if (row.stored) backend.items[kAccount] = *row.stored;
    // The failure, if any, hits the next backend call, which is the read made by the login.
    backend.fail_next = row.failure;
    const auto login = account_login_kind(row.kind, kAccount, context());
    // ASSERT stops the test on a mismatch, so `row.expected->` is only read when the row expects a
    // login.
    ASSERT_EQ(login.has_value(), row.expected.has_value()) << row.name;
    if (login) {
      EXPECT_EQ(login->kind, row.expected->kind) << row.name;
      EXPECT_EQ(login->secret, row.expected->secret) << row.name;
    } else {
      EXPECT_EQ(login.error(), row.expected.error()) << row.name;
    }
  }
}

TEST_F(AccountLoginTest, OAuthAccountWithoutTokenOrClientIsNotConfigured) {
  // An empty stored token counts as no token, even with a Google client configured.
  backend.items[kAccount] = "";
  EXPECT_EQ(account_login_kind("google", kAccount, context()),
            std::unexpected(LoginError{LoginError::OAuthNotConfigured, {}}));
  backend.items["other"] = "rt";
  // An id of spaces counts as missing once trimmed, so even a stored token does not make the
  // account configured.
  clients.microsoft_client_id = "   ";
  EXPECT_EQ(account_login_kind("microsoft", "other", context()),
            std::unexpected(LoginError{LoginError::OAuthNotConfigured, {}}));
}

TEST_F(AccountLoginTest, RefreshUsesTrimmedClientAndStoresRotatedToken) {
  backend.items[kAccount] = "rt-old";
  FakeTokenEndpoint endpoint({json_response(R"({"access_token":"at-new","refresh_token":"rt-new"})")});
  const auto login = account_login_kind("google", kAccount, context(&endpoint));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->kind, MailLogin::OAuth);
  EXPECT_EQ(login->secret, "at-new");
  // The rotated refresh token replaces the old one in the backend.
  EXPECT_EQ(backend.items.at(kAccount), "rt-new");
  ASSERT_EQ(endpoint.requests().size(), 1u);
  // The form fields come in this order, with client id and secret trimmed of their padding.
  EXPECT_TRUE(endpoint.requests()[0].ends_with(
      "\r\n\r\nclient_id=google-id&client_secret=google-secret&grant_type=refresh_token&refresh_token=rt-old"));
}

TEST_F(AccountLoginTest, UnchangedOrMissingRefreshTokenIsNotWritten) {
  // Two rounds: the provider returns the same refresh token, then none at all; neither should
  // write.
  for (const char* answer : {R"({"access_token":"at","refresh_token":"rt"})", R"({"access_token":"at"})"}) {
    backend.items[kAccount] = "rt";
    // The write counter is reset each round so the zero check covers that round alone.
    backend.stores = 0;
    FakeTokenEndpoint endpoint({json_response(answer)});
    const auto login = account_login_kind("microsoft", kAccount, context(&endpoint));
    ASSERT_TRUE(login) << answer;
    EXPECT_EQ(login->secret, "at");
    EXPECT_EQ(backend.stores, 0) << answer;
    ASSERT_EQ(endpoint.requests().size(), 1u);
    // No client_secret field appears because the Microsoft client has no secret.
    EXPECT_TRUE(endpoint.requests()[0].ends_with("\r\n\r\nclient_id=ms-id&grant_type=refresh_token&refresh_token=rt"));
  }
}

TEST_F(AccountLoginTest, ProviderRefusalIsOAuthFailed) {
  backend.items[kAccount] = "rt";
  FakeTokenEndpoint endpoint({"HTTP/1.1 400 Bad Request\r\n\r\n{\"error\":\"invalid_grant\"}"});
  EXPECT_EQ(account_login_kind("google", kAccount, context(&endpoint)),
            std::unexpected(LoginError{LoginError::OAuthFailed, {}}));
  // A refused refresh leaves the stored token untouched.
  EXPECT_EQ(backend.items.at(kAccount), "rt");
}

TEST_F(AccountLoginTest, RotatedTokenThatCannotBeStoredDiscardsTheAccessToken) {
  backend.items[kAccount] = "rt";
  EXPECT_TRUE(store.get_password(kAccount));  // cached, so the failure below hits the write
  backend.fail_next = BackendFailure{BackendFailure::Other, "write refused"};
  FakeTokenEndpoint endpoint({json_response(R"({"access_token":"at","refresh_token":"rt-2"})")});
  // The failed write surfaces as a Message error with the backend's text, and no access token is
  // returned.
  EXPECT_EQ(account_login_kind("google", kAccount, context(&endpoint)),
            std::unexpected(LoginError{LoginError::Message, "write refused"}));
}

TEST_F(AccountLoginTest, RotatedTokenOfAnAccountDeletedMeanwhileIsRemoved) {
  backend.items[kAccount] = "rt";
  // The account is reported gone by the time the refresh finishes; the login still succeeds, but
  // the rotated token is deleted rather than stored.
  account_still_exists = false;
  FakeTokenEndpoint endpoint({json_response(R"({"access_token":"at","refresh_token":"rt-2"})")});
  EXPECT_TRUE(account_login_kind("google", kAccount, context(&endpoint)));
  EXPECT_FALSE(backend.items.contains(kAccount));
}

}  // namespace
}  // namespace desktop_lib::commands
