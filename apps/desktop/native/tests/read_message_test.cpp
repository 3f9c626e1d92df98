// Reading and preloading message bodies against a real IMAP server: the download, the cache, the seen mark
// locally and on the server, the cached copy when the server is gone, and preloading that never marks
// anything and makes later reads local.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "commands/preload.hpp"
#include "commands/read_message.hpp"
#include "message_fixture.hpp"

namespace desktop_lib::commands {
namespace {

using namespace std::chrono_literals;
using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;
namespace json = quenrift_mail_core::json;

// Builds the object form of the request. extra is pasted just before the inner closing brace, so
// it must start with a comma, and it can repeat a key already present, as the "uid twice" row
// does.
std::string read_args(const std::string& account, std::uint32_t validity, std::uint32_t uid,
                      const std::string& extra = "") {
  return R"({"request":{"accountId":")" + account + R"(","uid":)" + std::to_string(uid) + R"(,"uidValidity":)" +
         std::to_string(validity) + extra + "}}";
}

// Polls up to 100 times, 50 ms apart (about five seconds), then checks once more, for changes the
// server receives in the background.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

// stored_files accepts a list whose entries are either objects with filename, contentType and size
// (extra keys allowed) or three-element arrays in that order. Any fault anywhere yields an empty
// list, not the good part: in "one bad of two" the -1 size drops both entries.
TEST(StoredFiles, ReadsBothFormsAndGivesNothingForAnyFault) {
  struct Row {
    const char* name;
    const char* text;
    std::size_t files;
  };
  const std::vector<Row> rows{
      {"object form", R"([{"filename":"a.pdf","contentType":"application/pdf","size":12,"extra":1}])", 1},
      {"array form", R"( [["a.pdf","application/pdf",12],{"filename":"b","contentType":"x/y","size":0}] )", 2},
      {"empty list", "[]", 0},
      {"empty text", "", 0},
      {"null", "null", 0},
      {"object", R"({"filename":"a","contentType":"b","size":1})", 0},
      {"size missing", R"([{"filename":"a","contentType":"b"}])", 0},
      {"one bad of two", R"([["a","b",1],["a","b",-1]])", 0},
      {"duplicate key", R"([{"filename":"a","filename":"b","contentType":"b","size":1}])", 0},
      {"trailing text", R"([["a","b",1]] x)", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(stored_files(row.text).size(), row.files) << row.name;
  // An array entry maps to filename, content type and size in that order.
  EXPECT_EQ(stored_files(R"([["a.pdf","application/pdf",12]])"),
            (std::vector<quenrift_mail_core::text::MailFile>{{"a.pdf", "application/pdf", 12}}));
}

TEST(ReadMessage, FromServerThenFromCacheMarkedSeenBothSides) {
  MessageFixture box("acc-read", 11);
  box.fill("INBOX", {{MessageFixture::message("First", "Body one.", {{"notes.txt", "text/plain", "hello file"}}), ""},
                     {MessageFixture::message("Second", "Body two."), ""},
                     {MessageFixture::message("Third", "Body three."), ""}});
  const std::uint32_t validity = box.uid_validity("INBOX");
  const std::uint32_t one = box.uid_of("First"), two = box.uid_of("Second"), three = box.uid_of("Third");

  // No "mailbox", then one of spaces: both are the inbox.
  json::Value first = box.ok("read_message", read_args(box.id, validity, one));
  // The attachment size 10 is the byte length of "hello file". The first read comes from the
  // server and reports markedSeen because the message was unread.
  EXPECT_EQ(json::dump(first),
            R"({"text":"Body one.","html":"","markedSeen":true,"replyTo":["reply@example.test"],)"
            R"("to":["box@example.test"],"cc":["cc@example.test"],)"
            R"("attachments":[{"filename":"notes.txt","contentType":"text/plain","size":10}]})");
  // The seen mark reaches the server flags and the local unread column before the call returns.
  EXPECT_NE(box.server_flags("INBOX", one).find("\\Seen"), std::string::npos);
  EXPECT_EQ(box.query("SELECT unread FROM messages WHERE uid = " + std::to_string(one)), "i:0");

  // With the raw log cleared, any command the next read sends would show up in client_commands.
  DovecotPeer::shared().clear_rawlog();
  json::Value again = box.ok("read_message", read_args(box.id, validity, one, R"(,"mailbox":"   ")"));
  // The message is already seen, so the second read marks nothing.
  EXPECT_EQ(again["markedSeen"], false);
  EXPECT_EQ(again["attachments"], first["attachments"]);
  EXPECT_EQ(again["text"], "Body one.");
  EXPECT_TRUE(DovecotPeer::shared().client_commands().empty()) << "a cached read contacts no server";

  // A cached unread body is marked at once locally, and on the server in the background.
  box.ok("preload_messages", R"({"request":{"messages":[{"accountId":"acc-read","uid":)" + std::to_string(two) + R"(,"uidValidity":)" +
                                 std::to_string(validity) + "}]}}");
  // Preloading caches the body but leaves the server flags untouched.
  EXPECT_EQ(box.server_flags("INBOX", two), "") << "preloading marks nothing";
  // The body comes from the cache, yet the row was unread, so the read reports markedSeen and
  // clears it locally at once.
  EXPECT_EQ(box.ok("read_message", read_args(box.id, validity, two))["markedSeen"], true);
  EXPECT_EQ(box.query("SELECT unread FROM messages WHERE uid = " + std::to_string(two)), "i:0");
  // The server flag is set later, hence the polling.
  EXPECT_TRUE(eventually([&] { return box.server_flags("INBOX", two).find("\\Seen") != std::string::npos; }));

  // Without a password the cached body is still answered and marked locally.
  box.ok("preload_messages", R"({"request":{"messages":[["acc-read","",)" + std::to_string(three) + "," + std::to_string(validity) + "]]}}");
  // With the password gone, only reads that need no server can still succeed.
  ASSERT_TRUE(box.fixture.secrets.delete_password(box.id));
  EXPECT_EQ(box.ok("read_message", read_args(box.id, validity, three))["markedSeen"], true);
  // Nothing from Trash was cached, so this read needs the server and reports that a password is
  // needed.
  EXPECT_EQ(box.error("read_message", read_args(box.id, validity, one, R"(,"mailbox":"Trash")")), "password_required");
}

TEST(ReadMessage, CachedCopyWhenTheServerCannotBeReached) {
  MessageFixture box("acc-away", 12);
  box.fill("INBOX", {{MessageFixture::message("Kept", "Kept body."), ""},
                     {MessageFixture::message("Never read", "Not cached."), ""}});
  const std::uint32_t validity = box.uid_validity("INBOX");
  const std::uint32_t kept = box.uid_of("Kept"), never = box.uid_of("Never read");
  // This read caches the body before the row is aged and the server cut off.
  box.ok("read_message", read_args(box.id, validity, kept));
  // An old row without the file list counts as not cached, and the server is gone.
  box.exec("UPDATE message_bodies SET attachments = NULL; UPDATE messages SET unread = 1;");
  // Pointing the account at an unused port makes every connection fail.
  box.exec("UPDATE accounts SET imap_port = " + std::to_string(quenrift_test::unused_port()));

  // The row lacks its file list, so it counts as not cached and the server is tried. When that
  // fails, the stored text is still returned, with an empty attachment list and no seen mark.
  json::Value stale = box.ok("read_message", read_args(box.id, validity, kept));
  EXPECT_EQ(stale["text"], "Kept body.");
  EXPECT_EQ(stale["markedSeen"], false);
  EXPECT_EQ(stale["attachments"], json::Value::array());
  EXPECT_EQ(box.query("SELECT unread FROM messages WHERE uid = " + std::to_string(kept)), "i:1") << "nothing is marked";
  // A message never read has no stored body, so the server failure surfaces as unavailable.
  EXPECT_EQ(box.error("read_message", read_args(box.id, validity, never)), "unavailable");
}

// A message read from its local copy while the server cannot be reached stays read: the seen mark is kept in
// the store and reaches the server with the next refresh instead of being lost, and that refresh does not turn
// the row unread again. A later choice of the person (marked unread again) wins over the kept mark.
TEST(ReadMessage, ASeenMarkMadeWhileTheServerIsAwayReachesItWithTheNextRefresh) {
  MessageFixture box("acc-offline", 22);
  box.fill("INBOX", {{MessageFixture::message("Away one", "One."), ""},
                     {MessageFixture::message("Away two", "Two."), ""},
                     {MessageFixture::message("Not read", "Three."), ""}});
  const std::uint32_t validity = box.uid_validity("INBOX");
  const std::uint32_t one = box.uid_of("Away one"), two = box.uid_of("Away two"),
                      three = box.uid_of("Not read");
  // Both bodies are cached while the server is reachable, so the later reads can be served
  // locally.
  box.ok("preload_messages", R"({"request":{"messages":[["acc-offline","",)" + std::to_string(one) + "," + std::to_string(validity) +
                                 R"(],["acc-offline","",)" + std::to_string(two) + "," + std::to_string(validity) +
                                 "]]}}");
  // substr(2) drops the two-character prefix of the query answer, leaving the port number for
  // restoring later.
  const std::string port = box.query("SELECT imap_port FROM accounts").substr(2);

  // The server goes away; both reads come from the cache and turn the rows read at once.
  box.exec("UPDATE accounts SET imap_port = " + std::to_string(quenrift_test::unused_port()));
  EXPECT_EQ(box.ok("read_message", read_args(box.id, validity, one))["markedSeen"], true);
  EXPECT_EQ(box.ok("read_message", read_args(box.id, validity, two))["markedSeen"], true);
  // The refresh fails while the port is wrong, and the local seen marks must survive it.
  EXPECT_EQ(box.error("refresh_inbox", R"({"accountId":"acc-offline"})"), "unavailable");
  EXPECT_EQ(box.query("SELECT group_concat(unread) FROM messages WHERE uid IN (" + std::to_string(one) + "," +
                      std::to_string(two) + ")"),
            "t:0,0")
      << "a failed refresh changes nothing";

  // Back again: the person marks the second unread, then the next refresh brings the server up to date.
  box.exec("UPDATE accounts SET imap_port = " + port);
  // Marking the second message unread after the offline read is the later choice, so it must win
  // over the kept seen mark.
  box.ok("message_action", R"({"request":{"accountId":"acc-offline","mailbox":"INBOX","uid":)" + std::to_string(two) +
                               R"(,"uidValidity":)" + std::to_string(validity) + R"(,"action":"unread"}})");
  box.refresh("inbox");
  EXPECT_NE(box.server_flags("INBOX", one).find("\\Seen"), std::string::npos) << "the kept mark reached the server";
  EXPECT_EQ(box.server_flags("INBOX", two).find("\\Seen"), std::string::npos) << "the later choice holds";
  EXPECT_EQ(box.server_flags("INBOX", three).find("\\Seen"), std::string::npos);
  // Expected end state: the first message is read, and the second (marked unread again) and the
  // third (never read) are unread.
  for (auto [uid, unread] : {std::pair{one, "i:0"}, {two, "i:1"}, {three, "i:1"}})
    EXPECT_EQ(box.query("SELECT unread FROM messages WHERE uid = " + std::to_string(uid)), unread) << uid;

  // Sent once: the next refresh asks the server for nothing but the folder.
  DovecotPeer::shared().clear_rawlog();
  // The kept mark was cleared once sent, so this refresh issues no STORE.
  box.refresh("inbox");
  for (const std::string& line : DovecotPeer::shared().client_commands())
    EXPECT_EQ(line.find("STORE"), std::string::npos) << line;
}

TEST(ReadMessage, Failures) {
  MessageFixture box("acc-fail", 12);
  box.fill("INBOX", {{MessageFixture::message("Only", "Only body."), ""}});
  const std::uint32_t validity = box.uid_validity("INBOX");
  const std::uint32_t uid = box.uid_of("Only");
  struct Row {
    const char* name;
    std::string args;
    std::string error;  // the whole page string, or its start when it ends with "*"
  };
  // Rows: 4294967296 is 2^32, one past the uint32 range; a uidValidity one higher reports
  // mailbox_changed; a UID 1000 past the only message gives a sync error; an explicit null
  // mailbox, a repeated uid key, a five-element array and a missing request are all rejected as
  // bad arguments.
  const std::vector<Row> rows{
      {"unknown account", read_args("nobody", validity, uid), "not_found"},
      {"changed folder", read_args(box.id, validity + 1, uid), "mailbox_changed"},
      {"gone message", read_args(box.id, validity, uid + 1000), "sync: *"},
      {"uid too large", R"({"request":{"accountId":"acc-fail","uid":4294967296,"uidValidity":1}})",
       "Invalid argument `request` of command `read_message`*"},
      {"mailbox null", read_args(box.id, validity, uid, R"(,"mailbox":null)"), "Invalid argument `request`*"},
      {"uid twice", read_args(box.id, validity, uid, R"(,"uid":2)"), "Invalid argument `request`*"},
      {"five elements", R"({"request":["acc-fail",1,2,"INBOX","x"]})", "Invalid argument `request`*"},
      {"no request", "{}", "Invalid argument `request`*"},
  };
  for (const Row& row : rows) {
    std::string got = box.error("read_message", row.args);
    // A trailing "*" marks a prefix match, so only the error's start is compared.
    if (row.error.ends_with("*")) {
      EXPECT_TRUE(got.starts_with(row.error.substr(0, row.error.size() - 1))) << row.name << ": " << got;
    } else {
      EXPECT_EQ(got, row.error) << row.name;
    }
  }
  // The array form reads like the object form.
  EXPECT_EQ(box.ok("read_message", R"({"request":["acc-fail",)" + std::to_string(uid) + "," + std::to_string(validity) + "]}")["text"],
            "Only body.");
}

// Trace: only the first eight entries are read, so the ninth (uid 99) is ignored. The account is
// trimmed and an empty mailbox becomes INBOX, so the first three entries collapse to a1/INBOX/7
// with uids 10 and 11 (10 once). Entries with uid 0, uidValidity 0 or a blank account are dropped,
// leaving three groups.
TEST(Preload, GroupsAndKeys) {
  std::vector<PreloadMessage> messages{
      {"a1", "", 10, 7},  {" a1 ", "INBOX", 11, 7}, {"a1", "INBOX", 10, 7}, {"a1", "Sent", 3, 7},
      {"a1", "", 0, 7},   {"a1", "", 12, 0},        {"  ", "", 13, 7},      {"a2", "", 10, 7},
      {"a1", "", 99, 7},  // the ninth is never looked at
  };
  auto groups = preload_groups(messages);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].uids, (std::vector<std::uint32_t>{10, 11}));
  // The key joins account, mailbox, validity and uids with \x1f, and separates groups with \x1e.
  // The literals are split because "\x1f7" would be read as a single hex escape.
  EXPECT_EQ(preload_key(groups), "a1\x1fINBOX\x1f" "7\x1f" "10,11\x1e" "a1\x1fSent\x1f" "7\x1f" "3\x1e"
                                 "a2\x1fINBOX\x1f" "7\x1f" "10");
  // Eight entries all with uid 0 leave no group at all.
  EXPECT_TRUE(preload_groups(std::vector<PreloadMessage>(8, {"a", "", 0, 1})).empty());
}

// Ten entries are sent, with uid 2 twice, and only the first eight are read: 1, 2, 2, 3, 4, 5, 6,
// 7. That caches seven distinct bodies, while 8 and 9 stay uncached.
TEST(Preload, WarmsTheFirstEightWithoutMarkingAndLaterReadsStayLocal) {
  MessageFixture box("acc-pre", 13);
  std::vector<DovecotPeer::StoredMessage> messages;
  for (int i = 1; i <= 10; ++i) messages.push_back({MessageFixture::message("Pre " + std::to_string(i), "B"), ""});
  box.fill("INBOX", messages);
  const std::string validity = std::to_string(box.uid_validity("INBOX"));
  const std::uint32_t base = box.uid_of("Pre 1") - 1;  // one delivery: consecutive UIDs
  auto uid = [base](int n) { return std::to_string(base + n); };
  std::string entries;
  for (int n : {1, 2, 2, 3, 4, 5, 6, 7, 8, 9})
    entries += R"(,{"accountId":"acc-pre","uid":)" + uid(n) + R"(,"uidValidity":)" + validity + "}";
  DovecotPeer::shared().clear_rawlog();
  EXPECT_EQ(box.call("preload_messages", R"({"request":{"messages":[)" + entries.substr(1) + "]}}").text, "null");
  EXPECT_EQ(box.query("SELECT group_concat(uid) FROM (SELECT uid FROM message_bodies ORDER BY uid)"),
            "t:" + uid(1) + "," + uid(2) + "," + uid(3) + "," + uid(4) + "," + uid(5) + "," + uid(6) + "," + uid(7));
  // All ten rows stay unread, because preloading never marks.
  EXPECT_EQ(box.query("SELECT count(*) FROM messages WHERE unread = 1"), "i:10");
  std::size_t logins = 0;
  for (const std::string& line : DovecotPeer::shared().client_commands())
    if (line.find("LOGOUT") != std::string::npos) ++logins;
  // One LOGOUT shows that all seven fetches shared a single session.
  EXPECT_EQ(logins, 1u) << "one session for the folder";

  DovecotPeer::shared().clear_rawlog();
  // Both 5 and 6 were warmed above, so neither the read nor the repeat preload may FETCH.
  EXPECT_EQ(box.ok("read_message", R"({"request":{"accountId":"acc-pre","uid":)" + uid(5) + R"(,"uidValidity":)" + validity + "}}")["text"], "B");
  box.ok("preload_messages", R"({"request":{"messages":[["acc-pre","INBOX",)" + uid(6) + "," + validity + "]]}}");
  for (const std::string& line : DovecotPeer::shared().client_commands())
    EXPECT_EQ(line.find("FETCH"), std::string::npos) << "cached bodies are not fetched: " << line;

  // An entry without an account makes the whole request unreadable; one without uid is merely skipped.
  EXPECT_TRUE(box.error("preload_messages", R"({"request":{"messages":[{"uid":1}]}})").starts_with("Invalid argument `request`"));
  // These requests skip or ignore their entries, and each answers null without an error.
  EXPECT_EQ(box.call("preload_messages", R"({"request":{"messages":[{"accountId":"acc-pre"}]}})").text, "null");
  EXPECT_EQ(box.call("preload_messages", R"({"request":{}})").text, "null");
  EXPECT_EQ(box.call("preload_messages", R"({"request":{"messages":[["nobody","",1,1]]}})").text, "null");
}

TEST(Preload, SameRowsAsTheRunningOneEndAtOnceANewerRequestSupersedes) {
  MessageFixture box("acc-race", 11);
  box.fill("INBOX", {{MessageFixture::message("R1", "one"), ""}, {MessageFixture::message("R2", "two"), ""}});
  const std::string validity = std::to_string(box.uid_validity("INBOX"));
  const std::string first = std::to_string(box.uid_of("R1"));
  const std::string second = std::to_string(box.uid_of("R2"));
  const std::string same = R"({"request":{"messages":[["acc-race","",)" + first + "," + validity + "]]}}";

  {  // a run with this key is active: the request starts nothing
    // The preload control is locked only inside this block so the following call can take it. The
    // key is set to what the same request would compute, and the generation starts at the largest
    // value.
    auto control = box.fixture.state.preload->lock();
    (*control)->active = true;
    (*control)->key = "acc-race\x1fINBOX\x1f" + validity + "\x1f" + first;
    (*control)->generation = UINT64_MAX;
  }
  // The matching key of an active run makes the request return at once, and nothing is cached.
  EXPECT_EQ(box.call("preload_messages", same).text, "null");
  EXPECT_EQ(box.query("SELECT count(*) FROM message_bodies"), "i:0");

  // A server that accepts but never greets holds the first group of the older run.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 on loopback lets the system choose a free port, which getsockname then reads back. The
  // socket listens but never answers.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  {
    auto db = lock_db(box.fixture.state);
    // The stalling account points at that listener, so its IMAP session waits for a greeting that
    // never comes.
    db::NewAccount copy = desktop_test::message_account("acc-stall", "stall", ntohs(address.sin_port), "plain");
    ASSERT_TRUE(db::insert_account(**db, copy));
  }
  box.fixture.backend.items["acc-stall"] = "pw";
  // Both IMAP timeouts are one second so the stalled group ends soon.
  box.fixture.app.imap_timeouts = {std::chrono::seconds(1), std::chrono::seconds(1)};

  // The older run is dispatched without waiting. Its first group is the stalled account, and its
  // second would cache R1.
  auto older = std::make_shared<desktop_test::RecordingResponder>();
  ASSERT_TRUE(dispatch_command(box.fixture.app, {"preload_messages",
                                                 R"({"request":{"messages":[["acc-stall","",1,1],["acc-race","",)" +
                                                     first + "," + validity + "]]}}",
                                                 "main", older}));
  // The pause lets the older run reach the stall before the newer request starts.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(box.call("preload_messages", R"({"request":{"messages":[["acc-race","",)" + second + "," + validity + "]]}}").text,
            "null");
  // The newer run finished and cleared the active flag even though the older run was still
  // waiting.
  EXPECT_FALSE((*box.fixture.state.preload->lock())->active) << "the newer run cleared its own flag";
  auto answer = older->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "null");
  // Only R2 is cached, so the older run, once past its stall, did not go on to fetch R1.
  EXPECT_EQ(box.query("SELECT group_concat(uid) FROM message_bodies"), "t:" + second) << "the superseded run stopped";
  // The generation ends at 2: the older run took 1 after UINT64_MAX and the newer run took 2, so
  // the early matching-key request took none.
  EXPECT_EQ((*box.fixture.state.preload->lock())->generation, 2u) << "the generation wrapped past zero to 1, then 2";
  ::close(listener);
}

}  // namespace
}  // namespace desktop_lib::commands
