// Folder refresh against a real IMAP server: the views it answers, the new-mail event, the sync gate's
// races (ordered by a scripted server that stalls), and the retry after an unavailable server.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_fixture.hpp"
#include "commands/refresh_inbox.hpp"
#include "db/accounts.hpp"
#include "peers.hpp"
#include "startup/inbox_poller.hpp"

namespace desktop_lib::commands {
namespace {

using namespace std::chrono_literals;
using desktop_test::CommandFixture;
using desktop_test::RecordingResponder;
using quenrift_test::DovecotPeer;
using quenrift_test::ScriptedServer;

db::NewAccount imap_account(std::string id, std::string name, std::string user, std::uint16_t port,
                            std::string security) {
  return db::NewAccount{.id = std::move(id),
                        .email = user,
                        .display_name = std::move(name),
                        .imap_host = "127.0.0.1",
                        .imap_port = port,
                        .imap_security = std::move(security),
                        .username = user,
                        .avatar_color = "#2563eb",
                        .avatar_icon = "",
                        .created_at = "2025-01-01T00:00:00+00:00",
                        .auth_kind = "password",
                        .smtp_host = "127.0.0.1",
                        .smtp_port = 465,
                        .smtp_security = "ssl",
                        .smtp_username = user};
}

db::NewAccount dovecot_account(std::string id, std::string name, int box) {
  return imap_account(std::move(id), std::move(name), quenrift_test::scratch_user(box),
                      DovecotPeer::shared().imaps_port(), "ssl");
}

std::string message(const std::string& from, const std::string& subject, const std::string& body = "Hello there.") {
  return "From: " + from + "\r\nTo: box@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) +
         "@example.test>\r\n\r\n" + body + "\r\n";
}

class RefreshTest : public ::testing::Test {
protected:
  void add_account(const db::NewAccount& account) {
    auto db = lock_db(fixture.state);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::insert_account(**db, account));
    fixture.backend.items[account.id] = quenrift_test::kScratchPassword;
  }

  std::string query(std::string_view sql) {
    auto db = lock_db(fixture.state);
    return store_test::single(**db, sql);
  }

  std::vector<store_test::Row> rows(std::string_view sql) {
    auto db = lock_db(fixture.state);
    return store_test::rows(**db, sql);
  }

  RecordingResponder::Answer refresh(const std::string& args) {
    auto answer = fixture.call("refresh_inbox", args);
    EXPECT_TRUE(answer);
    return answer.value_or(RecordingResponder::Answer{});
  }

  // How many entries the answered view has (the objects of the array).
  static std::size_t entries(const RecordingResponder::Answer& answer) {
    auto parsed = quenrift_mail_core::json::parse(answer.text);
    return parsed && parsed->is_array() ? parsed->size() : SIZE_MAX;
  }

  std::vector<desktop_test::EmittedEvent> arrivals() { return fixture.shell.events_named(kMailArrivedEvent); }

  CommandFixture fixture;
};

TEST_F(RefreshTest, OneAndAllAccountsEveryFolderKeyAndTheNewMailEvent) {
  DovecotPeer& peer = DovecotPeer::shared();
  const std::string ann = quenrift_test::scratch_user(1);
  const std::string bob = quenrift_test::scratch_user(2);
  peer.fill_maildir(ann, "INBOX", {{message("Old <old@example.test>", "Old unread"), ""},
                                   {message("Read <read@example.test>", "Old read"), "S"}});
  peer.fill_maildir(ann, "Sent", {{message("Ann <ann@example.test>", "Sent one"), ""}});
  peer.fill_maildir(bob, "INBOX", {{message("Star <star@example.test>", "Starred one"), "FS"}});
  add_account(dovecot_account("acc-ann", "Ann", 1));
  add_account(dovecot_account("acc-bob", "Bob", 2));

  auto one = refresh(R"({"accountId":" acc-ann "})");
  ASSERT_TRUE(one.ok) << one.text;
  EXPECT_EQ(entries(one), 2u);
  EXPECT_NE(one.text.find(R"("accountId":"acc-ann","mailbox":"INBOX")"), std::string::npos);
  auto all = refresh(R"({"accountId":"   ","folder":null})");
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(entries(all), 3u) << all.text;
  EXPECT_TRUE(arrivals().empty()) << "a first refresh announces nothing";
  EXPECT_EQ(query("SELECT group_concat(role || '=' || name, ',') FROM (SELECT * FROM mailboxes "
                  "WHERE account_id = 'acc-ann' ORDER BY role)"),
            "t:archive=Archive,drafts=Drafts,inbox=INBOX,junk=Junk,sent=Sent,trash=Trash");

  struct View {
    const char* folder;
    const char* account;
    std::size_t entries;
    const char* contains;
  };
  for (const View& view : std::vector<View>{{"inbox", "acc-ann", 2, "Old read"},
                                            {"unread", "acc-ann", 1, "Old unread"},
                                            {"starred", "acc-bob", 1, "Starred one"},
                                            {"starred", "acc-ann", 0, ""},
                                            {"sent", "acc-ann", 1, "Sent one"},
                                            {"drafts", "acc-ann", 0, ""},
                                            {"archive", "acc-ann", 0, ""},
                                            {"junk", "", 0, ""},
                                            {"trash", "acc-bob", 0, ""}}) {
    auto answer = refresh(std::string(R"({"accountId":")") + view.account + R"(","folder":")" + view.folder + "\"}");
    ASSERT_TRUE(answer.ok) << view.folder << ": " << answer.text;
    EXPECT_EQ(entries(answer), view.entries) << view.folder << " " << view.account << ": " << answer.text;
    EXPECT_NE(answer.text.find(view.contains), std::string::npos) << view.folder;
  }
  EXPECT_EQ(query("SELECT count(*) FROM mailboxes WHERE role = 'starred'"), "i:0");
  EXPECT_TRUE(arrivals().empty()) << "unread mail in Sent is not announced";

  // New mail between two refreshes: one unread and one already read; only the unread one is announced,
  // once, and a further refresh announces nothing.
  peer.deliver(ann, "INBOX", message("=?UTF-8?Q?Zo=C3=AB?= <zoe@example.test>", "Fresh news"));
  peer.fill_maildir(ann, "INBOX", {{message("Seen <seen@example.test>", "Already read"), "S"}});
  auto after = refresh(R"({"accountId":""})");
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(entries(after), 5u);
  auto events = arrivals();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].payload,
            R"({"count":1,"messages":[{"sender":"Zoë","email":"zoe@example.test","subject":"Fresh news"}]})");
  ASSERT_TRUE(refresh(R"({"accountId":"acc-ann"})").ok);
  EXPECT_EQ(arrivals().size(), 1u);
}

// Whatever view of a new account is refreshed first, the unread mail it already holds is not new mail: the
// inbox refresh after it announces nothing. A view of flagged mail only (starred) says nothing of what is new.
TEST_F(RefreshTest, ANewAccountAnnouncesNothingWhicheverViewIsRefreshedFirst) {
  DovecotPeer& peer = DovecotPeer::shared();
  struct Row {
    const char* first;
    int box;
  };
  for (const Row& row : std::vector<Row>{{"starred", 23}, {"unread", 24}, {"inbox", 25}}) {
    const std::string user = quenrift_test::scratch_user(row.box);
    std::vector<DovecotPeer::StoredMessage> held;
    for (int n = 1; n <= 5; ++n)
      held.push_back({message("Old <old@example.test>", "Held " + std::to_string(n) + " " + row.first), n == 1 ? "F" : ""});
    peer.fill_maildir(user, "INBOX", held);
    const std::string id = std::string("acc-first-") + row.first;
    add_account(dovecot_account(id, id, row.box));
    ASSERT_TRUE(refresh(R"({"accountId":")" + id + R"(","folder":")" + row.first + "\"}").ok) << row.first;
    ASSERT_TRUE(refresh(R"({"accountId":")" + id + R"("})").ok) << row.first;
    EXPECT_TRUE(arrivals().empty()) << row.first << ": " << (arrivals().empty() ? "" : arrivals()[0].payload);
  }
  // Still announced: mail that comes after the first view.
  peer.deliver(quenrift_test::scratch_user(23), "INBOX", message("New <new@example.test>", "Truly new"));
  ASSERT_TRUE(refresh(R"({"accountId":"acc-first-starred"})").ok);
  ASSERT_EQ(arrivals().size(), 1u);
  EXPECT_NE(arrivals()[0].payload.find(R"("count":1,)"), std::string::npos) << arrivals()[0].payload;
}

TEST_F(RefreshTest, AccountErrorsCountOnlyWhenNoAccountSucceeds) {
  add_account(dovecot_account("acc-1", "A first", 3));
  add_account(dovecot_account("acc-2", "B second", 4));
  fixture.backend.items.erase("acc-1");

  auto mixed = refresh(R"({"accountId":""})");
  EXPECT_TRUE(mixed.ok) << mixed.text;
  EXPECT_EQ(refresh(R"({"accountId":"acc-1"})").text, "password_required");
  EXPECT_EQ(refresh(R"({"accountId":"no-such-account"})").text, "not_found");

  fixture.backend.items["acc-2"] = "wrong";
  fixture.cache.with_entries([](desktop_lib::secrets::Cache::Entries& entries) { entries.clear(); });
  EXPECT_EQ(refresh(R"({"accountId":""})").text, "password_required") << "the first account's error wins";
}

TEST_F(RefreshTest, NoAccountsAtAllIsNotFound) { EXPECT_EQ(refresh(R"({"accountId":""})").text, "not_found"); }

// A session that stalls before answering LIST until the test has acted and calls release(); the snapshot it
// then gives would leave visible traces (a folder name, an empty INBOX of another validity).
ScriptedServer stalling_server() {
  return ScriptedServer(
      "S: * OK [CAPABILITY IMAP4rev1] ready\n"
      "C: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\n"
      "C: {tag} LIST {any}\n!hold\n"
      "S: * LIST (\\HasNoChildren) \"/\" \"INBOX\"\n"
      "S: * LIST (\\HasNoChildren \\Archive) \"/\" \"Scripted Archive\"\nS: {tag} OK listed\n"
      "C: {tag} SELECT {any}\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 7] v\nS: {tag} OK [READ-WRITE] selected\n"
      "C: {tag} UID SEARCH ALL\nS: * SEARCH\nS: {tag} OK searched\n"
      "C: {tag} LOGOUT\nS: * BYE bye\nS: {tag} OK out",
      {.timeout = 10s});
}

class GateRace : public RefreshTest {
protected:
  // Starts a refresh of `id` and returns once it has begun its generation (so its IMAP work is under way).
  std::shared_ptr<RecordingResponder> start_refresh(const std::string& id) {
    auto reply = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(dispatch_command(fixture.app, {"refresh_inbox", R"({"accountId":")" + id + "\"}", "main", reply}));
    for (int i = 0; i < 2000; ++i) {
      {
        auto gate = lock_gate(fixture.state);
        if (gate && (*gate)->current(id, 1)) return reply;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the refresh never began";
    return reply;
  }

  // Waits until `check` holds (at most ten seconds); false when it never did.
  template <class Check>
  static bool eventually(Check check) {
    for (int i = 0; i < 5000; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  bool at_generation(const std::string& id, std::uint64_t generation) {
    auto gate = lock_gate(fixture.state);
    return gate && (*gate)->current(id, generation);
  }
};

TEST_F(GateRace, ThePollerNeverOvertakesItsOwnRunningRefresh) {
  // "A slow" comes first in every tick; its server stalls on LIST for longer than the next tick takes.
  ScriptedServer server = stalling_server();
  add_account(imap_account("acc-slow", "A slow", "slow", server.port(), "plain"));
  add_account(dovecot_account("acc-quick", "B quick", 6));
  auto running = std::make_shared<RunningRefreshes>();
  startup::refresh_all_inboxes(fixture.app, running);
  ASSERT_TRUE(eventually([&] { return at_generation("acc-slow", 1); })) << "the first tick began";
  startup::refresh_all_inboxes(fixture.app, running);
  // The second tick leaves the slow account to the first one and goes on with the next account.
  ASSERT_TRUE(eventually([&] { return at_generation("acc-quick", 1); })) << "the second tick reached the next account";
  EXPECT_TRUE(at_generation("acc-slow", 1)) << "no second refresh of the slow account was begun";
  // Once the second tick is done with it, the next account is free for the first tick.
  ASSERT_TRUE(eventually([&] {
    if (!running->claim("acc-quick")) return false;
    running->release("acc-quick");
    return true;
  }));
  server.release();

  // The first tick, no longer overtaken, stores what the slow server finally answered.
  ASSERT_TRUE(eventually([&] { return query("SELECT count(*) FROM mailboxes WHERE name = 'Scripted Archive'") == "i:1"; }));
  EXPECT_TRUE(server.errors().empty());
  // Its next account too; then nothing is left running for the next tick to skip.
  ASSERT_TRUE(eventually([&] { return at_generation("acc-quick", 2); }));
  ASSERT_TRUE(eventually([&] { return running->claim("acc-quick"); }));
  running->release("acc-quick");
  EXPECT_TRUE(running->claim("acc-slow"));
  running->release("acc-slow");
}

TEST_F(GateRace, ARefreshOvertakenByANewerOneWritesNothing) {
  ScriptedServer server = stalling_server();
  DovecotPeer::shared().fill_maildir(quenrift_test::scratch_user(5), "INBOX",
                                     {{message("Kept <kept@example.test>", "Kept message"), ""}});
  add_account(imap_account("acc-race", "Race", quenrift_test::scratch_user(5), server.port(), "plain"));
  auto first = start_refresh("acc-race");

  // The account now points at the real server; the second refresh starts and finishes while the first
  // one's server is still stalling.
  {
    auto db = lock_db(fixture.state);
    ASSERT_TRUE(db::update_account(**db, dovecot_account("acc-race", "Race", 5)).value_or(false));
  }
  auto second = refresh(R"({"accountId":"acc-race"})");
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(entries(second), 1u);
  server.release();

  auto answer = first->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, "cancelled");
  EXPECT_TRUE(server.errors().empty());
  EXPECT_EQ(query("SELECT count(*) FROM mailboxes WHERE name = 'Scripted Archive'"), "i:0");
  EXPECT_EQ(query("SELECT count(*) FROM messages WHERE account_id = 'acc-race' AND uid_validity <> 7"), "i:1");
}

TEST_F(GateRace, ARefreshOfAnAccountDeletedMeanwhileWritesNothing) {
  ScriptedServer server = stalling_server();
  add_account(imap_account("acc-gone", "Gone", "gone", server.port(), "plain"));
  auto refresh_in_flight = start_refresh("acc-gone");

  // The account is deleted through its command while the server still stalls on LIST: the command does
  // not wait for the refresh, and the refresh, once answered, stores nothing.
  auto deleted = fixture.call("delete_account", R"({"accountId":"acc-gone"})");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->ok) << deleted->text;
  EXPECT_EQ(deleted->text, "null");
  EXPECT_EQ(query("SELECT count(*) FROM accounts"), "i:0");
  EXPECT_EQ(refresh_in_flight->answers(), 0) << "deleted while the refresh was still under way";
  server.release();

  auto answer = refresh_in_flight->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "cancelled");
  EXPECT_TRUE(server.errors().empty());
  EXPECT_EQ(query("SELECT count(*) FROM mailboxes"), "i:0");
  EXPECT_EQ(query("SELECT count(*) FROM sync_cursors"), "i:0");
}

// A loopback listener that hangs up on every connection at once and counts them.
class HangingUpListener {
public:
  HangingUpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0 || stopping_) {
          if (client >= 0) ::close(client);
          return;
        }
        ++accepted_;
        ::close(client);
      }
    });
  }
  ~HangingUpListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(RefreshTest, AnUnavailableServerIsTriedTwiceAtOnce) {
  HangingUpListener listener;
  add_account(imap_account("acc-down", "Down", "down", listener.port(), "plain"));
  EXPECT_EQ(refresh(R"({"accountId":"acc-down"})").text, "unavailable");
  EXPECT_EQ(listener.accepted(), 2);
}

}  // namespace
}  // namespace desktop_lib::commands
