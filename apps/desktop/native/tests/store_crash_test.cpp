// Crash safety: a process killed while it applies folder snapshots leaves a sound database in which every
// folder is wholly the old snapshot or wholly the new one, never a mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/accounts.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/migrations.hpp"
#include "store_fixture.hpp"

namespace {

using namespace desktop_lib::db;
using store_test::rows;

struct Snapshot {
  char name;
  std::int64_t validity;
  std::vector<StoredMessage> messages;
  std::vector<std::int64_t> server_uids;
};

Snapshot make_snapshot(char name, std::int64_t validity, std::int64_t first_uid) {
  Snapshot snapshot{name, validity, {}, {}};
  for (std::int64_t uid = first_uid; uid < first_uid + 150; ++uid) {
    StoredMessage message;
    message.uid = uid;
    message.subject = std::string(1, name) + " " + std::to_string(uid);
    message.sender_email = "s@example.org";
    message.received_at = "2024-01-01T00:00:00+00:00";
    message.unread = uid % 2 == 0;
    message.preview = std::string(200, name);
    snapshot.messages.push_back(message);
    snapshot.server_uids.push_back(uid);
  }
  for (std::int64_t extra = 0; extra < 2000; ++extra) snapshot.server_uids.push_back(first_uid + 10000 + extra);
  return snapshot;
}

const std::vector<std::string> folders = {"INBOX", "Archive"};

// Applies the snapshot to every folder and caches a body for its first message (outside the transaction).
bool apply_everywhere(Connection& db, const Snapshot& snapshot) {
  for (const auto& folder : folders) {
    if (!apply_snapshot(db, "a1", folder, snapshot.validity, snapshot.messages, snapshot.server_uids, false)) {
      return false;
    }
    BodyToCache body;
    body.text_body = std::string(4000, snapshot.name);
    body.html_body = "<p>" + body.text_body + "</p>";
    if (!cache_message_body(db, "a1", folder, snapshot.validity, snapshot.messages.front().uid, body)) return false;
  }
  return true;
}

// Writes the two snapshots in turn until it is killed. With `committed` (a pipe's write end) it writes the
// new one once, says so on the pipe, and waits to be killed.
[[noreturn]] void run_child(const std::string& path, const Snapshot& old_state, const Snapshot& new_state,
                            int committed = -1) {
  auto db = Connection::open(path);
  if (!db || !migrate(*db)) _exit(2);
  if (committed >= 0) {
    if (!apply_everywhere(*db, new_state) || ::write(committed, "B", 1) != 1) _exit(3);
    for (;;) ::pause();
  }
  for (;;) {
    if (!apply_everywhere(*db, new_state) || !apply_everywhere(*db, old_state)) _exit(3);
  }
}

// Which snapshot the folder holds, or '?' when its rows and cursor match neither.
char folder_state(Connection& db, const std::string& folder, const std::vector<Snapshot>& snapshots) {
  const auto stored = rows(db, "SELECT uid, uid_validity, subject FROM messages WHERE account_id = 'a1' AND mailbox = '" +
                                   folder + "' ORDER BY uid");
  const auto cursor = rows(db, "SELECT uid_validity, highest_uid FROM sync_cursors WHERE mailbox = '" + folder + "'");
  for (const auto& snapshot : snapshots) {
    if (stored.size() != snapshot.messages.size() || cursor.size() != 1) continue;
    bool same = cursor[0].at("uid_validity") == "i:" + std::to_string(snapshot.validity) &&
                cursor[0].at("highest_uid") == "i:" + std::to_string(snapshot.messages.back().uid);
    for (std::size_t i = 0; same && i < stored.size(); ++i) {
      same = stored[i].at("uid") == "i:" + std::to_string(snapshot.messages[i].uid) &&
             stored[i].at("uid_validity") == "i:" + std::to_string(snapshot.validity) &&
             stored[i].at("subject") == "t:" + snapshot.messages[i].subject;
    }
    if (same) return snapshot.name;
  }
  return '?';
}

TEST(StoreCrashSafety, KilledMidSnapshotLeavesEachFolderWhollyOldOrWhollyNew) {
  store_test::TempDir dir;
  const std::string path = dir.file("quenrift.db");
  const Snapshot old_state = make_snapshot('A', 1, 1);
  const Snapshot new_state = make_snapshot('B', 2, 500);
  {
    Connection db = store_test::open_file(path);
    ASSERT_TRUE(migrate(db));
    ASSERT_TRUE(insert_account(db, NewAccount{.id = "a1", .email = "a@example.org", .display_name = "A",
                                              .imap_host = "h", .imap_port = 993, .imap_security = "ssl",
                                              .username = "u", .avatar_color = "#2563eb", .avatar_icon = "",
                                              .created_at = "c", .auth_kind = "password", .smtp_host = "",
                                              .smtp_port = 0, .smtp_security = "", .smtp_username = ""}));
    ASSERT_TRUE(apply_everywhere(db, old_state));
  }

  std::mt19937 random(20241214);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  constexpr int rounds = 200;
  int new_seen = 0;
  for (int round = 0; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The last round lets the child commit the new snapshot and kills it once it says so, however long
    // that takes on a busy machine; the others kill it at a random moment.
    const bool last = round == rounds;
    int committed[2] = {-1, -1};
    ASSERT_TRUE(!last || ::pipe(committed) == 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_child(path, old_state, new_state, committed[1]);
    if (last) {
      ::close(committed[1]);
      char said = 0;
      EXPECT_EQ(::read(committed[0], &said, 1), 1) << "the child ended before it committed the new snapshot";
      ::close(committed[0]);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own with status " << WEXITSTATUS(status);

    Connection db = store_test::open_file(path);
    ASSERT_TRUE(migrate(db));
    ASSERT_EQ(store_test::single(db, "PRAGMA integrity_check"), "t:ok");
    ASSERT_TRUE(rows(db, "PRAGMA foreign_key_check").empty());
    for (const auto& folder : folders) {
      const char state = folder_state(db, folder, {old_state, new_state});
      ASSERT_NE(state, '?') << folder << " holds a mix of two snapshots";
      if (state == 'B') ++new_seen;
    }
  }
  EXPECT_GT(new_seen, 0) << "the child never committed a snapshot, so the kills proved nothing";
}

}  // namespace
