// The browser sign-in end to end: a test "browser" follows the authorization URL to the loopback callback,
// a fake provider on 127.0.0.1 answers the token and user-information requests over TLS, and the test IMAP
// server accepts the access token.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <quenrift/mail/icloud.hpp>
#include <quenrift/mail/json.hpp>

#include "command_fixture.hpp"
#include "commands/connect_provider.hpp"
#include "db/accounts.hpp"
#include "fake_token_endpoint.hpp"
#include "icloud/account_cards.hpp"
#include "secrets/memory_card_store.hpp"
#include "oauth/form_encoding.hpp"
#include "oauth/sign_in.hpp"
#include "peers.hpp"

namespace desktop_test {
namespace {

namespace commands = desktop_lib::commands;
namespace oauth = desktop_lib::oauth;
namespace json = quenrift_mail_core::json;
using commands::CommandError;
using quenrift_test::DovecotPeer;
using namespace std::chrono_literals;

// Encodes bytes with the base64url alphabet and no '=' padding, carrying leftover bits in
// `buffer`. For "Ma" (0x4D 0x61) it emits 19 ('T') after the first byte and 22 ('W') after the
// second. It then pads the last 4 bits with zeros to give 4 ('E'), so the result is "TWE". Only
// the low bits are read through the 0x3f mask, so older bits pushed out by the unsigned shifts are
// never needed.
std::string base64url(const std::string& text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

// Builds a three-part, dot-separated token whose middle part carries `claims`; the first part is
// fixed and the last is a placeholder. The Google case still expects the sign-in to take the email
// and name from the middle part.
std::string id_token(const std::string& claims) { return "eyJhbGciOiJub25lIn0." + base64url(claims) + ".sig"; }

// `extra` is spliced in just before the closing brace, so it must be empty or start with a comma.
// With `extra` empty the body is
// {"access_token":"<access>","refresh_token":"refresh-1","token_type":"Bearer"}.
std::string token_body(const std::string& access, const std::string& extra) {
  return R"({"access_token":")" + access + R"(","refresh_token":"refresh-1","token_type":"Bearer")" + extra + "}";
}

// Looks for the name only right after '?' or '&', so asking for "state" cannot match the tail of a
// longer name such as "xstate=". Returns an empty string when the parameter is absent.
std::string parameter(const std::string& url, const std::string& name) {
  const std::string marker = name + "=";
  std::size_t at = url.find("?" + marker);
  if (at == std::string::npos) at = url.find("&" + marker);
  if (at == std::string::npos) return "";
  // Skips the separator and "name=", so for "...&state=ab" the value starts right after '='. When
  // no later '&' follows, `npos - at` asks substr for more than is left, and substr stops at the
  // end of the string.
  at += marker.size() + 1;
  return oauth::percent_decode(url.substr(at, url.find('&', at) - at));
}

// Sends `request` to the loopback listener in pieces, `gap` apart, and keeps what comes back.
std::string send_to_listener(const std::string& request, std::size_t piece, std::chrono::milliseconds gap) {
  // Connects as a browser would, to the fixed loopback port on 127.0.0.1.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(oauth::kLoopbackPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect yields a marker text instead of an empty page, so the later checks on `page`
  // fail with something readable.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  // With the default piece of 1 MiB the whole request goes in one send; a piece of 1 with a gap
  // makes the trickling browser.
  for (std::size_t at = 0; at < request.size(); at += piece) {
    // MSG_NOSIGNAL keeps a listener that has already closed from raising SIGPIPE in the test
    // process. The loop stops at the first failed send instead of sleeping through the rest of the
    // request, so the thread ends soon after the listener gives up.
    if (::send(fd, request.data() + at, std::min(piece, request.size() - at), MSG_NOSIGNAL) <= 0) break;
    if (gap > 0ms) std::this_thread::sleep_for(gap);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the listener closes the connection or recv fails, so the answer holds the whole
  // reply page.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

class ConnectProviderTest : public ::testing::Test {
protected:
  // Obtains the shared IMAP peer once for the whole suite, before any test runs.
  static void SetUpTestSuite() { DovecotPeer::shared(); }

  // The port is fixed: another test process signing in at the same time holds it for a moment.
  void SetUp() override {
    // Waits up to 60 s for the fixed port to open. The listener returned is a temporary that is
    // dropped at once, so this only waits until opening succeeds. On giving up, the test simply
    // proceeds.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!oauth::LoopbackListener::open() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(100ms);
    }
  }

  // Points the command at the in-memory card store and gives client settings padded with spaces.
  // The Google case expects "g-client" and "g-secret" in the requests, so the sign-in trims them.
  ConnectProviderTest() {
    fixture.app.cards = &cards;
    fixture.app.oauth_clients = [] { return desktop_lib::oauth::OAuthClients{" g-client ", " g-secret ", "ms-client"}; };
  }

  // A std::thread destroyed while joinable calls std::terminate, so a browser thread left behind
  // by a test that stopped early on a failed assertion is joined here.
  ~ConnectProviderTest() override {
    if (browser.joinable()) browser.join();
  }

  // The browser: answers the authorization page at once with what `callback` makes of the URL.
  commands::ConnectSeams seams(FakeTokenEndpoint& provider,
                               std::function<std::string(const std::string& url)> callback,
                               std::size_t piece = 1 << 20, std::chrono::milliseconds gap = 0ms) {
    commands::ConnectSeams s;
    // The seam records the URL and lets `callback` build the browser's request from it. An empty
    // request means the browser never answers, which the cancel, busy and timeout cases rely on.
    s.open_browser = [this, callback, piece, gap](const std::string& url) -> std::expected<void, std::string> {
      opened_url = url;
      const std::string request = callback(url);
      if (!request.empty()) {
        // Sending runs on its own thread because connect_provider must already be waiting on the
        // listener when the request arrives. Assigning a new thread while `browser` is still
        // joinable would terminate, which is why `connect` joins after each sign-in.
        browser = std::thread([this, request, piece, gap] { page = send_to_listener(request, piece, gap); });
      }
      return {};
    };
    // Token and user-information requests go to the fake provider's TLS port on 127.0.0.1.
    s.sign_in.endpoint = desktop_lib::oauth::HttpsTarget{"127.0.0.1", provider.port()};
    // The mailbox check runs against the shared test IMAP server on its implicit-TLS port.
    s.imap_server = desktop_lib::oauth::ServerSettings{"127.0.0.1", DovecotPeer::shared().imaps_port(), "ssl"};
    return s;
  }

  // Echoes the state from the authorization URL so that it matches. The default code "a%2Fb+c"
  // decodes to "a/b c", which the Google case expects re-encoded as "a%2Fb%20c" in the exchange.
  static std::string good_callback(const std::string& url, const std::string& code = "a%2Fb+c") {
    return "GET /callback?code=" + code + "&state=" + parameter(url, "state") + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }

  std::expected<commands::AccountView, CommandError> connect(commands::ConnectProviderRequest request,
                                                             const commands::ConnectSeams& s) {
    auto result = commands::connect_provider(fixture.app, request, s);
    // Joining before returning makes `page` hold the browser's full reply by the time the
    // assertions read it.
    if (browser.joinable()) browser.join();
    return result;
  }

  CommandFixture fixture;
  desktop_lib::secrets::MemoryCardStore cards;
  std::thread browser;
  // The authorization URL handed to the browser seam, read later for the state and PKCE
  // parameters.
  std::string opened_url;
  // The listener's reply to the browser, written by the browser thread.
  std::string page;
};

TEST_F(ConnectProviderTest, GoogleSignInWritesTheAccountAfterTheMailboxAcceptsTheToken) {
  // One queued reply: the token answer with the full mail scope and an ID token carrying email and
  // name.
  FakeTokenEndpoint provider({json_response(token_body(
      quenrift_test::kAliceToken,
      R"(,"scope":"https://mail.google.com/ email","id_token":")" +
          id_token(R"({"email":"alice@example.test","name":"Alice A"})") + R"(")"))});
  auto view = connect({"", "google", std::nullopt, "#F00"}, seams(provider, [](const std::string& url) {
                        return good_callback(url);
                      }));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->email, "alice@example.test");
  EXPECT_EQ(view->display_name, "Alice A");
  EXPECT_EQ(view->auth_kind, "google");
  EXPECT_EQ(view->imap_host, "imap.gmail.com");
  EXPECT_EQ(view->smtp_host, "smtp.gmail.com");
  EXPECT_EQ(view->smtp_port, 465);
  // The short colour "#F00" comes back expanded to six digits and in lower case.
  EXPECT_EQ(view->avatar_color, "#ff0000");
  EXPECT_TRUE(view->has_password);
  // The keyring backend, keyed by the account id, holds the refresh token rather than the access
  // token.
  EXPECT_EQ(fixture.backend.items.at(view->id), "refresh-1");
  EXPECT_NE(page.find("You can return to Quenrift."), std::string::npos) << page;
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;

  // The authorization request and the code exchange belong together (PKCE S256).
  EXPECT_TRUE(opened_url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=g-client&"));
  EXPECT_EQ(parameter(opened_url, "code_challenge_method"), "S256");
  // Only the code exchange reaches the provider, because with email and name in the ID token no
  // user-information request is made.
  ASSERT_EQ(provider.requests().size(), 1u);
  const std::string exchange = provider.requests()[0];
  // The exchange body follows the blank line after the headers; prefixing '?' lets `parameter`
  // find its first field as well.
  const std::string verifier = parameter("?" + exchange.substr(exchange.find("\r\n\r\n") + 4), "code_verifier");
  EXPECT_EQ(verifier.size(), 64u);
  // The verifier sent in the exchange must hash to the challenge that went out in the
  // authorization URL.
  EXPECT_EQ(oauth::code_challenge(verifier), parameter(opened_url, "code_challenge"));
  EXPECT_NE(exchange.find("code=a%2Fb%20c&"), std::string::npos) << "decoded code re-encoded for the exchange";
  EXPECT_NE(exchange.find("client_secret=g-secret&"), std::string::npos);
}

TEST_F(ConnectProviderTest, ReconnectingAsMicrosoftUsesUserInformationAndKeepsIconAndName) {
  constexpr char kId[] = "3b8f2c1e-5d4a-4e6f-8a7b-9c0d1e2f3a4b";
  {
    // Seeds an existing password account under kId, with a name and an icon that the reconnect
    // must keep.
    auto db = fixture.state.db.lock();
    ASSERT_TRUE(desktop_lib::db::insert_account(
        **db, {kId, "old@example.test", "Kept Name", "imap.example.test", 993, "ssl", "old", "#123456",
               "data:image/png;base64,QUJD", "2026-01-01T00:00:00+00:00", "password", "", 0, "", ""}));
  }
  // The card key for the old address, built from the team's first access group and the old address
  // and host.
  const std::pair<std::string, std::string> old_card{
      desktop_lib::icloud::access_groups(desktop_lib::icloud::TEAM()).front(),
      quenrift_mail_core::icloud::icloud_sync_key("old@example.test", "imap.example.test")};
  cards.items[old_card] = "{}";
  // Two queued replies in request order. The first is the token answer without an ID token; the
  // second is the user information, whose null email and name leave only preferred_username.
  FakeTokenEndpoint provider({json_response(token_body(quenrift_test::kAliceToken, "")),
                              // Members given as null count as left out.
                              json_response(R"({"email":null,"name":null,"preferred_username":"alice@example.test"})")});
  auto view = connect({kId, "microsoft", std::nullopt, "#abcdef"},
                      seams(provider, [](const std::string& url) { return good_callback(url); }));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->id, kId);
  EXPECT_EQ(view->auth_kind, "microsoft");
  // The address comes from preferred_username, because email is null.
  EXPECT_EQ(view->email, "alice@example.test");
  // The user information gives no name, so the stored one stays.
  EXPECT_EQ(view->display_name, "Kept Name");
  EXPECT_EQ(view->avatar_icon, "data:image/png;base64,QUJD");
  EXPECT_EQ(view->imap_host, "outlook.office365.com");
  EXPECT_EQ(view->smtp_security, "starttls");
  EXPECT_EQ(view->smtp_port, 587);
  ASSERT_EQ(provider.requests().size(), 2u);
  EXPECT_TRUE(provider.requests()[1].starts_with("GET /oidc/userinfo HTTP/1.1\r\n"));
  // Changing the address removes the card stored under the old one.
  EXPECT_FALSE(cards.items.contains(old_card)) << "the card of the old address is forgotten";
  EXPECT_NE(provider.requests()[1].find("Authorization: Bearer tok-alice\r\n"), std::string::npos);
}

TEST_F(ConnectProviderTest, UnusableBrowserAnswersAreDenied) {
  struct Row {
    const char* name;
    std::string (*request)(const std::string& url);
  };
  // Each row builds a callback that the listener must refuse. Every row ends in OAuthDenied, with
  // the error page and no code exchange.
  const std::vector<Row> rows{
      {"error parameter",
       [](const std::string& url) {
         return "GET /callback?code=x&state=" + parameter(url, "state") + "&error=access_denied HTTP/1.1\r\n\r\n";
       }},
      {"state differs in one character",
       [](const std::string& url) {
         std::string state = parameter(url, "state");
         // Swapping between 'a' and 'b' changes the first character whatever it was, so the state
         // always differs in exactly one place.
         state[0] = state[0] == 'a' ? 'b' : 'a';
         return "GET /callback?code=x&state=" + state + " HTTP/1.1\r\n\r\n";
       }},
      {"another path first", [](const std::string&) { return std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"); }},
      {"code too long",
       [](const std::string& url) { return good_callback(url, std::string(2049, 'c')); }},
  };
  for (const Row& row : rows) {
    // A provider with no replies; any request reaching it would show that the callback was let
    // through.
    FakeTokenEndpoint provider({});
    auto view = connect({"", "google", std::nullopt, "#abc"}, seams(provider, row.request));
    EXPECT_EQ(view, std::unexpected(CommandError(CommandError::OAuthDenied))) << row.name;
    EXPECT_NE(page.find("Quenrift could not complete the sign-in."), std::string::npos) << row.name;
    EXPECT_TRUE(provider.requests().empty()) << row.name;
  }
}

TEST_F(ConnectProviderTest, ProviderAndMailboxRefusals) {
  struct Row {
    const char* name;
    std::string token;
    CommandError expected;
  };
  // An ID-token part holding only the email, appended to the token bodies that need an address.
  const std::string alice = R"(,"id_token":")" + id_token(R"({"email":"alice@example.test"})") + R"(")";
  // The rows are a scope without full mail access, an access token the provider gives but the
  // mailbox refuses, and an answer without a refresh token.
  const std::vector<Row> rows{
      {"no full mail scope", token_body(quenrift_test::kAliceToken, R"(,"scope":"email profile")" + alice),
       CommandError::OAuthMailScope},
      {"token refused by the mailbox", token_body("tok-wrong", alice), CommandError::OAuthMailbox},
      {"no refresh token", R"({"access_token":"tok-alice"})", CommandError::OAuthFailed},
  };
  for (const Row& row : rows) {
    FakeTokenEndpoint provider({json_response(row.token)});
    auto view = connect({"", "google", std::nullopt, "#abc"},
                        seams(provider, [](const std::string& url) { return good_callback(url); }));
    EXPECT_EQ(view, std::unexpected(row.expected)) << row.name;
  }
  // None of the refused sign-ins left a secret in the keyring backend.
  EXPECT_TRUE(fixture.backend.items.empty());

  FakeTokenEndpoint unused({});
  // An unknown provider name fails as OAuthFailed before any request, so the provider with no
  // replies is enough.
  EXPECT_EQ(connect({"", "yahoo", std::nullopt, "#abc"}, seams(unused, [](const std::string& url) { return good_callback(url); })),
            std::unexpected(CommandError(CommandError::OAuthFailed)));
  // A client id that is blank after trimming counts as not configured. The replacement lasts only
  // to the end of this test, since each test gets its own fixture.
  fixture.app.oauth_clients = [] { return desktop_lib::oauth::OAuthClients{" ", "secret", ""}; };
  EXPECT_EQ(connect({"", "google", std::nullopt, "#abc"}, seams(unused, [](const std::string& url) { return good_callback(url); })),
            std::unexpected(CommandError(CommandError::OAuthNotConfigured)));
}

TEST_F(ConnectProviderTest, CancelBusyAndTimeout) {
  FakeTokenEndpoint provider({});
  // A browser that never answers, so only a cancel, a held port or the clock can end the wait.
  const auto silent = [](const std::string&) { return std::string(); };

  // Cancel from the page while the wait runs; the port is free afterwards.
  std::thread canceller([this] {
    // The delay lets connect open the listener and start waiting before the cancel arrives.
    std::this_thread::sleep_for(300ms);
    auto answer = fixture.call("cancel_oauth", "{}");
    EXPECT_EQ(answer->text, "null");
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = connect({"", "google", std::nullopt, "#abc"}, seams(provider, silent));
  canceller.join();
  EXPECT_EQ(cancelled, std::unexpected(CommandError(CommandError::Cancelled)));
  // Ending well under 3 s shows that the cancel woke the wait instead of letting it run to its
  // deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // While something holds the port, a sign-in is busy and leaves the control alone.
  {
    // Holds the fixed port for the rest of this block, so the next sign-in cannot open it.
    auto held = oauth::LoopbackListener::open();
    ASSERT_TRUE(held);
    EXPECT_EQ(connect({"", "google", std::nullopt, "#abc"}, seams(provider, silent)),
              std::unexpected(CommandError(CommandError::OAuthBusy)));
    auto control = fixture.state.oauth->lock();
    // The control still shows the cancelled first sign-in: the busy attempt neither started a new
    // generation nor cleared the flag.
    EXPECT_EQ((*control)->generation, 1u);
    EXPECT_TRUE((*control)->cancelled);
  }

  // No browser answer within the wait: the test clock jumps past it.
  commands::ConnectSeams timed = seams(provider, silent);
  // The counter lives in a shared_ptr so that every copy of the `now` lambda counts the same
  // calls.
  auto calls = std::make_shared<std::atomic<int>>(0);
  timed.sign_in.now = [calls] {
    // The first call fixes the start at the clock's epoch, and every later call reads 181 s past
    // it. The first check after the start therefore sees the wait run out, since the expected
    // OAuthTimeout needs a wait shorter than 181 s.
    return std::chrono::steady_clock::time_point{} + (calls->fetch_add(1) == 0 ? 0s : 181s);
  };
  EXPECT_EQ(connect({"", "google", std::nullopt, "#abc"}, timed),
            std::unexpected(CommandError(CommandError::OAuthTimeout)));
}

TEST_F(ConnectProviderTest, SecondSignInWhileOneWaitsIsBusy) {
  FakeTokenEndpoint provider({});
  std::atomic<bool> second_done = false;
  std::atomic<bool> opened = false;
  // Starts as a different error, so the check below proves that the second sign-in wrote
  // OAuthBusy.
  std::expected<commands::AccountView, CommandError> second = std::unexpected(CommandError::OAuthFailed);
  commands::ConnectSeams first_seams = seams(provider, [](const std::string&) { return std::string(); });
  // This browser starts a second sign-in while the first waits on the listener, then cancels the
  // first so that it returns.
  first_seams.open_browser = [&](const std::string&) -> std::expected<void, std::string> {
    opened = true;
    // Detached and capturing locals by reference; the loop on `second_done` keeps them alive until
    // the thread's last store.
    std::thread([&] {
      second = commands::connect_provider(fixture.app, {"", "microsoft", std::nullopt, "#abc"},
                                          seams(provider, [](const std::string&) { return std::string(); }));
      fixture.call("cancel_oauth", "{}");
      second_done = true;
    }).detach();
    return {};
  };
  // Comes back Cancelled only after the second thread's cancel_oauth.
  auto first = connect({"", "google", std::nullopt, "#abc"}, first_seams);
  ASSERT_TRUE(opened);
  while (!second_done) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(second, std::unexpected(CommandError(CommandError::OAuthBusy)));
  EXPECT_EQ(first, std::unexpected(CommandError(CommandError::Cancelled)));
}

TEST_F(ConnectProviderTest, ATricklingBrowserGetsOneDeadlineForTheWholeRequest) {
  FakeTokenEndpoint provider({});
  const auto started = std::chrono::steady_clock::now();
  // One byte per second: the request would take far longer than the deadline.
  auto view = connect({"", "google", std::nullopt, "#abc"},
                      seams(provider, [](const std::string& url) { return good_callback(url); }, 1, 1000ms));
  EXPECT_EQ(view, std::unexpected(CommandError(CommandError::OAuthDenied)));
  // A denial within 8 s shows that one deadline covers the whole request rather than each read.
  // The time also includes joining the browser thread, whose send fails once the listener has
  // closed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

}  // namespace
}  // namespace desktop_test
