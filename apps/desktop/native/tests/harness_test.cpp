// The loopback harness end to end: the executable with Dovecot behind it, driven over HTTP as the page's
// shim drives it. Refreshes of one and of every account, the folder views of every key, the new-mail event
// on the event streams, and the harness's own guards (token, Host, Origin, paths out of the page's files).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "db/accounts.hpp"
#include "db/migrations.hpp"
#include "harness_process.hpp"
#include "peers.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = quenrift_mail_core::json;
using desktop_test::EventStreamClient;
using desktop_test::HarnessProcess;
using desktop_test::HttpAnswer;
using quenrift_test::DovecotPeer;

// Two different boxes give each account its own scratch user, so the two accounts read separate
// maildirs on the shared Dovecot peer.
constexpr int kFirstBox = 14;
constexpr int kSecondBox = 15;

// Builds an account row whose email, IMAP username and SMTP username are all the box's scratch
// user. The IMAP port comes from the running shared peer.
desktop_lib::db::NewAccount dovecot_account(std::string id, std::string name, int box) {
  const std::string user = quenrift_test::scratch_user(box);
  desktop_lib::db::NewAccount account;
  account.id = std::move(id);
  account.email = user;
  account.display_name = std::move(name);
  account.imap_host = "127.0.0.1";
  account.imap_port = DovecotPeer::shared().imaps_port();
  account.imap_security = "ssl";
  account.username = user;
  account.avatar_color = "#2563eb";
  account.created_at = "2025-01-01T00:00:00+00:00";
  account.auth_kind = "password";
  account.smtp_host = "127.0.0.1";
  account.smtp_port = 465;
  account.smtp_security = "ssl";
  account.smtp_username = user;
  return account;
}

// Builds a minimal raw message with CRLF line endings. The Message-ID depends only on the subject,
// so calls with different subjects give messages with different IDs.
std::string message(const std::string& from, const std::string& subject) {
  return "From: " + from + "\r\nTo: box@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <" +
         std::to_string(std::hash<std::string>{}(subject)) + "@harness.example.test>\r\n\r\nHello there.\r\n";
}

// Accounts go into the store before the harness opens it, as an earlier run of the program would leave them.
void store_accounts(const fs::path& data_dir, const std::vector<desktop_lib::db::NewAccount>& accounts) {
  // The store file name and the migration step are both needed before rows can be inserted. A
  // failed ASSERT here ends only this helper, not the calling test.
  auto db = store_test::open_file((data_dir / "quenrift.db").string());
  ASSERT_TRUE(desktop_lib::db::migrate(db));
  for (const auto& account : accounts) ASSERT_TRUE(desktop_lib::db::insert_account(db, account));
}

// Returns SIZE_MAX when the body is not a JSON array. An error body then fails every count
// comparison instead of passing as zero entries.
std::size_t entries(const HttpAnswer& answer) {
  auto parsed = json::parse(answer.body);
  return parsed && parsed->is_array() ? parsed->size() : SIZE_MAX;
}

// Each command is a POST to its own path under the invoke prefix, with the JSON arguments as the
// body.
HttpAnswer invoke(const HarnessProcess& harness, const std::string& command, const std::string& args) {
  return harness.post("/__quenrift/invoke/" + command, args);
}

// Messages of one event-stream connection that carry `event`.
std::vector<json::Value> named(const std::vector<std::string>& data, const std::string& event) {
  // Skips any message that is not an object with the wanted "event" field, and keeps only its
  // "payload". One stream can therefore carry several kinds of event.
  std::vector<json::Value> found;
  for (const auto& text : data) {
    auto record = json::parse(text);
    if (record && record->is_object() && record->value("event", "") == event) found.push_back((*record)["payload"]);
  }
  return found;
}

TEST(Harness, RefreshesEveryFolderAndAnnouncesNewMailOverHttp) {
  DovecotPeer& peer = DovecotPeer::shared();
  // Ann's INBOX gets one unread and one read message plus one Sent message. Bob's INBOX gets one
  // message flagged as starred and read ("FS"). The three INBOX messages are why the all-accounts
  // refresh expects 3.
  const std::string ann = quenrift_test::scratch_user(kFirstBox);
  const std::string bob = quenrift_test::scratch_user(kSecondBox);
  peer.fill_maildir(
      ann, "INBOX",
      {{message("Old <old@example.test>", "Old unread"), ""}, {message("Read <read@example.test>", "Old read"), "S"}});
  peer.fill_maildir(ann, "Sent", {{message("Ann <ann@example.test>", "Sent one"), ""}});
  peer.fill_maildir(bob, "INBOX", {{message("Star <star@example.test>", "Starred one"), "FS"}});

  store_test::TempDir data;
  store_accounts(data.path(),
                 {dovecot_account("acc-ann", "Ann", kFirstBox), dovecot_account("acc-bob", "Bob", kSecondBox)});
  // The harness starts only after the store already holds both accounts.
  HarnessProcess harness(data.path());
  // Each account's password is handed to the harness through the test endpoint before any refresh
  // needs it.
  for (const char* id : {"acc-ann", "acc-bob"}) {
    json::Value secret = {{"account", id}, {"secret", quenrift_test::kScratchPassword}};
    ASSERT_EQ(harness.post("/__test/secret", json::dump(secret)).status, 200);
  }
  // The streams open before the first refresh so they see every later event. Two "main" streams
  // and one "settings" stream check that the event reaches every window.
  EventStreamClient main_one(harness, "main");
  EventStreamClient main_two(harness, "main");
  EventStreamClient settings(harness, "settings");

  // With only an account id, the refresh covers Ann's INBOX: 2 entries. The empty account id then
  // covers both accounts: 2 + 1 = 3.
  auto one = invoke(harness, "refresh_inbox", R"({"accountId":"acc-ann"})");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.header("content-type"), "application/json");
  EXPECT_EQ(entries(one), 2u) << one.body;
  auto all = invoke(harness, "refresh_inbox", R"({"accountId":""})");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(entries(all), 3u) << all.body;

  // Each folder key refreshed for every account, then listed from the store: the same view both times.
  struct Folder {
    const char* key;
    std::size_t entries;
    const char* contains;
  };
  for (const Folder& folder : std::vector<Folder>{{"inbox", 3, "Starred one"},
                                                  {"unread", 1, "Old unread"},
                                                  {"starred", 1, "Starred one"},
                                                  {"sent", 1, "Sent one"},
                                                  {"drafts", 0, ""},
                                                  {"archive", 0, ""},
                                                  {"junk", 0, ""},
                                                  {"trash", 0, ""}}) {
    // The empty account id means every account. Unread is 1 because Bob's message carries "S", and
    // starred is 1 from Bob's "F".
    const std::string args = std::string(R"({"accountId":"","folder":")") + folder.key + "\"}";
    auto refreshed = invoke(harness, "refresh_inbox", args);
    ASSERT_EQ(refreshed.status, 200) << folder.key << ": " << refreshed.body;
    EXPECT_EQ(entries(refreshed), folder.entries) << folder.key << ": " << refreshed.body;
    // For folders that expect no entries, `contains` is empty, and find("") returns 0. The check
    // then passes by itself, and only the count of 0 matters.
    EXPECT_NE(refreshed.body.find(folder.contains), std::string::npos) << folder.key;
    auto listed = invoke(harness, "list_messages", args);
    ASSERT_EQ(listed.status, 200) << folder.key << ": " << listed.body;
    // Listing from the store must give byte-for-byte the same body as the refresh that just wrote
    // it.
    EXPECT_EQ(listed.body, refreshed.body) << folder.key;
  }
  // The first refreshes only fill the store, so no arrival is announced yet.
  EXPECT_TRUE(named(main_one.events(), "quenrift://mail-arrived").empty()) << "first refreshes announce nothing";

  // One new unread message and one already read: a single event, on every stream, naming only the unread one.
  peer.deliver(ann, "INBOX", message("=?UTF-8?Q?Zo=C3=AB?= <zoe@example.test>", "Fresh news"));
  peer.fill_maildir(ann, "INBOX", {{message("Seen <seen@example.test>", "Already read"), "S"}});
  // Ann's INBOX now holds 4 messages and Bob's 1, so the all-accounts refresh lists 5.
  auto after = invoke(harness, "refresh_inbox", R"({"accountId":""})");
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(entries(after), 5u);
  const auto expected =
      json::parse(R"({"count":1,"messages":[{"sender":"Zoë","email":"zoe@example.test","subject":"Fresh news"}]})");
  // Every stream must carry exactly one arrival event, with count 1 and only the unread "Fresh
  // news". The read "Already read" message is left out.
  for (EventStreamClient* stream : {&main_one, &main_two, &settings}) {
    auto arrived = named(stream->wait_for(1), "quenrift://mail-arrived");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0], *expected);
  }

  // A message that arrives already read is no news.
  peer.fill_maildir(ann, "INBOX", {{message("Seen <seen2@example.test>", "Read elsewhere"), "S"}});
  // Refreshing Ann alone now lists her 5 INBOX messages. No new event is expected because the only
  // new message arrived with the seen flag.
  auto quiet = invoke(harness, "refresh_inbox", R"({"accountId":"acc-ann"})");
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  EXPECT_EQ(entries(quiet), 5u) << quiet.body;
  // The harness's own event log still holds just the one earlier arrival, so the quiet refresh
  // emitted nothing anywhere.
  auto log = json::parse(harness.get("/__test/events").body);
  ASSERT_TRUE(log && log->is_array());
  EXPECT_EQ(log->size(), 1u) << log->dump();
  EXPECT_EQ(named(main_one.events(), "quenrift://mail-arrived").size(), 1u);
}

// The program's own poller thread, asleep on the harness clock: nothing before a full period has passed,
// then one tick that stores the new mail and announces it once.
TEST(Harness, ThePollerTickAfterAFullPeriodStoresAndAnnouncesNewMail) {
  constexpr int kBox = 7;
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(kBox);
  // The one existing message is read, and the first refresh below stores it. Only the two
  // deliveries after it count as new.
  peer.fill_maildir(user, "INBOX", {{message("Old <old@example.test>", "Polled old"), "S"}});
  store_test::TempDir data;
  store_accounts(data.path(), {dovecot_account("acc-poll", "Poll", kBox)});
  HarnessProcess harness(data.path());
  json::Value secret = {{"account", "acc-poll"}, {"secret", quenrift_test::kScratchPassword}};
  ASSERT_EQ(harness.post("/__test/secret", json::dump(secret)).status, 200);
  EventStreamClient stream(harness, "main");
  auto first = invoke(harness, "refresh_inbox", R"({"accountId":"acc-poll"})");
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(entries(first), 1u);

  peer.deliver(user, "INBOX", message("Ann Poll <ann.poll@example.test>", "Polled one"));
  peer.deliver(user, "INBOX", message("Bob Poll <bob.poll@example.test>", "Polled two"));
  // 59999 ms is 1 ms short of the period. The real 700 ms sleep gives a poller that fires too
  // early time to show up in the stream.
  ASSERT_EQ(harness.post("/__test/clock/advance", R"({"ms":59999})").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(named(stream.events(), "quenrift://mail-arrived").empty()) << "no tick before a full period";
  // The store still lists 1 message, so no tick has fetched the deliveries.
  EXPECT_EQ(entries(invoke(harness, "list_messages", R"({"accountId":"acc-poll"})")), 1u);

  // This 1 ms completes 59999 + 1 = 60000 ms, and one tick must announce both deliveries with
  // count 2.
  ASSERT_EQ(harness.post("/__test/clock/advance", R"({"ms":1})").status, 200);
  auto arrived = named(stream.wait_for(1), "quenrift://mail-arrived");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["count"], 2);
  std::vector<std::string> subjects;
  for (const json::Value& one : arrived[0]["messages"]) subjects.push_back(one["subject"].get<std::string>());
  // The order of the two messages in the payload is not fixed, so the subjects are sorted before
  // comparing.
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Polled one", "Polled two"}));
  auto listed = invoke(harness, "list_messages", R"({"accountId":"acc-poll"})");
  EXPECT_EQ(entries(listed), 3u) << listed.body;
  EXPECT_NE(listed.body.find("Polled two"), std::string::npos);
  // A further real wait checks that the tick announced the arrival once, not once per message or
  // again later.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(named(stream.events(), "quenrift://mail-arrived").size(), 1u) << "announced once";
}

TEST(Harness, CommandsEventsAndStartRecordsOverTheBridge) {
  store_test::TempDir data;
  HarnessProcess harness(data.path());
  EventStreamClient stream(harness, "compose-1");

  // An unknown command answers 404 with a JSON string that names the command.
  auto unknown = invoke(harness, "no_such_command", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"("Command `no_such_command` not found.")");
  // A body that repeats the "accountId" key is refused with 400 and a JSON string error. Its
  // duplicate value is not silently picked.
  auto refused = invoke(harness, "list_messages", R"({"accountId":"","accountId":""})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(json::parse(refused.body).value_or(nullptr).is_string()) << refused.body;
  // With no accounts in the store, the all-accounts listing is an empty array.
  auto empty = invoke(harness, "list_messages", R"({"accountId":""})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");

  // The payload holds a newline and a closing script tag. The stream must hand it back unchanged
  // as JSON.
  ASSERT_EQ(
      harness.post("/__quenrift/emit", R"({"event":"quenrift://ping","payload":{"line":"a\nb </script>"}})").status,
      200);
  auto pings = named(stream.wait_for(1), "quenrift://ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0], json::parse(R"({"line":"a\nb </script>"})").value());

  // The start script embeds both the token and the window name as JSON. A window name holding a
  // quote and a semicolon is refused with 400.
  auto start = harness.get("/__quenrift/start.js?window=compose-1&token=" + harness.token());
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_NE(
      start.body.find(R"(window.__QUENRIFT_HARNESS__ = {"token":")" + harness.token() + R"(","window":"compose-1"};)"),
      std::string::npos)
      << start.body;
  EXPECT_NE(start.body.find(R"(window.__QUENRIFT_WINDOW__ = "compose-1";)"), std::string::npos);
  EXPECT_EQ(harness.get("/__quenrift/start.js?window=x%22%3Balert(1)%2F%2F").status, 400);

  auto shim = harness.get("/__quenrift/shim.js");
  EXPECT_EQ(shim.status, 200);
  EXPECT_NE(shim.body.find("__QUENRIFT_IPC__"), std::string::npos);
  // No window has been recorded, and advancing the clock by a full period with no accounts still
  // succeeds.
  EXPECT_EQ(harness.get("/__test/windows").body, "[]");
  EXPECT_EQ(harness.post("/__test/clock/advance", R"({"ms":60000})").status, 200);
}

class HarnessGuards : public ::testing::Test {
protected:
  // Members are built in declaration order, so both temp dirs exist before the harness gets the
  // "site" root. This constructor body then writes the files after the harness has started.
  // secret.txt sits outside the root, link.txt is a symlink that leads out of the root, and
  // inside.js is a symlink that stays within it.
  HarnessGuards() {
    fs::create_directories(files.path() / "site" / "assets");
    write(files.path() / "site" / "index.html", "<!doctype html><html><HEAD lang=en><title>t</title></head></html>");
    write(files.path() / "site" / "assets" / "app.js", "console.log(1);");
    write(files.path() / "site" / "assets" / "look.css", "body{}");
    write(files.path() / "secret.txt", "outside the root");
    fs::create_symlink(files.path() / "secret.txt", files.path() / "site" / "assets" / "link.txt");
    fs::create_symlink(files.path() / "site" / "assets" / "app.js", files.path() / "site" / "inside.js");
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  store_test::TempDir data;
  store_test::TempDir files;
  HarnessProcess harness{data.path(), files.path() / "site"};
};

TEST_F(HarnessGuards, TokenHostAndOriginAreRequiredOnEveryRequest) {
  // Each case is a raw request written by hand, so Host, Origin and the token header can each be
  // set, changed or left out.
  const std::string port = std::to_string(harness.port());
  const std::string own = "127.0.0.1:" + port;
  struct Case {
    const char* name;
    std::string target;
    std::string host;
    std::string origin;  // empty: no Origin header
    std::string token;   // empty: no token header
    int status;
  };
  const std::string token = harness.token();
  const std::string invoke_path = "/__quenrift/invoke/list_messages";
  const std::vector<Case> cases{
      {"the page's own call", invoke_path, own, "http://" + own, token, 200},
      {"localhost is the same machine", invoke_path, "localhost:" + port, "http://localhost:" + port, token, 200},
      {"token in the query", invoke_path + "?token=" + token, own, "", "", 200},
      {"no token", invoke_path, own, "", "", 403},
      {"wrong token", invoke_path, own, "", std::string(token.size(), 'a'), 403},
      {"token prefix", invoke_path, own, "", token.substr(0, 10), 403},
      {"rebound name", invoke_path, "attacker.example:" + port, "", token, 403},
      {"other port", invoke_path, "127.0.0.1:1", "", token, 403},
      {"host without port", invoke_path, "127.0.0.1", "", token, 403},
      {"foreign origin", invoke_path, own, "http://attacker.example", token, 403},
      {"opaque origin", invoke_path, own, "null", token, 403},
      {"origin of the other name", invoke_path, own, "http://localhost:" + port, token, 403},
      {"test endpoint without token", "/__test/windows", own, "", "", 403},
      {"event stream without token", "/__quenrift/events?window=main", own, "", "", 403},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"accountId":""})";
    std::string request = "POST " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
    // Test endpoints and the event stream are requested with GET. The JSON body and its length are
    // still appended to every request.
    if (c.target.starts_with("/__test/") || c.target.starts_with("/__quenrift/events"))
      request = "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
    if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
    if (!c.token.empty()) request += "X-Quenrift-Token: " + c.token + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(harness.exchange(request).status, c.status) << c.name;
  }
}

TEST_F(HarnessGuards, ServesOnlyFilesInsideTheRootWithThePolicy) {
  // The page is served with a content security policy. Its head gets the start script (window and
  // token, with an escaped &amp;) and then the shim. These are inserted right after the opening
  // head tag, even though that tag is written in upper case.
  auto page = harness.get("/?window=settings");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-security-policy"),
            "default-src 'self'; connect-src 'self'; img-src 'self' data: https: http:; style-src 'self' "
            "'unsafe-inline'; script-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; "
            "form-action 'none'");
  EXPECT_EQ(page.body,
            "<!doctype html><html><HEAD lang=en><script src=\"/__quenrift/start.js?window=settings&amp;token=" +
                harness.token() +
                "\"></script><script src=\"/__quenrift/shim.js\"></script><title>t</title></head></html>");
  // The page's own scripts and styles load with the cookie the page brought.
  auto cookie = page.header("set-cookie").value_or("");
  // The page sets a token cookie. Sending only its name=value part, with no token header, is
  // enough to load the page's own script.
  ASSERT_TRUE(cookie.starts_with("quenrift_token=" + harness.token() + ";")) << cookie;
  auto script = harness.exchange("GET /assets/app.js HTTP/1.1\r\nHost: " + harness.host() +
                                 "\r\nCookie: " + cookie.substr(0, cookie.find(';')) + "\r\n\r\n");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, "console.log(1);");

  struct Case {
    const char* target;
    int status;
  };
  // Traversals are refused with 403 whether they are plain, percent-encoded, written with a
  // backslash or a double slash, or made through a symlink that leads out of the root. So are "./"
  // segments and an encoded NUL, even where the path would stay inside. A missing file or a
  // directory gives 404. No answer may contain the outside file's text.
  for (const Case& c : std::vector<Case>{{"/assets/look.css", 200},
                                         {"/inside.js", 200},
                                         {"/../secret.txt", 403},
                                         {"/%2e%2e/secret.txt", 403},
                                         {"/assets/..%2F..%2Fsecret.txt", 403},
                                         {"/assets/%2E%2E/%2e%2e/secret.txt", 403},
                                         {"/..%5Csecret.txt", 403},
                                         {"//etc/passwd", 403},
                                         {"/assets/link.txt", 403},
                                         {"/assets/./app.js", 403},
                                         {"/assets/%00app.js", 403},
                                         {"/missing.js", 404},
                                         {"/assets/", 404},
                                         {"/assets", 404}}) {
    auto answer = harness.get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body.find("outside the root"), std::string::npos) << c.target;
  }
  EXPECT_EQ(harness.get("/assets/look.css").header("content-type"), "text/css; charset=utf-8");
  // An absolute-form request target is refused with 400, even with a valid Host and token.
  EXPECT_EQ(harness
                .exchange("GET http://" + harness.host() + "/index.html HTTP/1.1\r\nHost: " + harness.host() +
                          "\r\nX-Quenrift-Token: " + harness.token() + "\r\n\r\n")
                .status,
            400);
}

}  // namespace
