// Store benchmark: applying folder snapshots against growing server UID lists, and reading folder views and
// account counts over 100 accounts of 10,000 messages. Each figure is printed as a ratio against a floor taken
// in the same run: the same number of rows (UIDs of the snapshot, stored messages of the views) inserted into an
// equivalent table in one transaction with one prepared statement. Peak memory is reported for the largest
// snapshot.

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/accounts.hpp"
#include "db/messages.hpp"
#include "db/migrations.hpp"

namespace {

using namespace desktop_lib::db;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_memory_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T check(Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The floor: `count` rows into a table shaped like the UID set, one transaction, one prepared statement. The
// table lives in the database file, so its commit costs what the snapshot's commit costs.
double floor_seconds(Connection& db, std::int64_t count) {
  check(db.exec_batch("CREATE TABLE IF NOT EXISTS floor_rows (uid INTEGER PRIMARY KEY); DELETE FROM floor_rows;"),
        "floor table");
  const auto start = Clock::now();
  auto transaction = check(Transaction::begin(db), "floor begin");
  auto insert = check(db.prepare("INSERT INTO floor_rows (uid) VALUES (?1)"), "floor prepare");
  for (std::int64_t uid = 1; uid <= count; ++uid) {
    check(insert.bind(1, uid), "floor bind");
    check(insert.run(), "floor insert");
  }
  check(transaction.commit(), "floor commit");
  return seconds_since(start);
}

StoredMessage message(std::int64_t uid) {
  StoredMessage stored;
  stored.uid = uid;
  stored.message_id = "<" + std::to_string(uid) + "@example.org>";
  stored.subject = "Subject " + std::to_string(uid);
  stored.sender_name = "Sender";
  stored.sender_email = "sender@example.org";
  stored.received_at = "2024-01-01T00:00:00+00:00";
  stored.unread = uid % 3 == 0;
  stored.preview = "A short preview of the message text.";
  return stored;
}

NewAccount account(int n) {
  const std::string id = "account-" + std::to_string(n);
  return NewAccount{.id = id, .email = id + "@example.org", .display_name = id, .imap_host = "imap.example.org",
                    .imap_port = 993, .imap_security = "ssl", .username = id, .avatar_color = "#2563eb",
                    .avatar_icon = "", .created_at = "2024-01-01T00:00:00+00:00", .auth_kind = "password",
                    .smtp_host = "", .smtp_port = 0, .smtp_security = "", .smtp_username = ""};
}

void snapshots(Connection& db) {
  check(insert_account(db, account(0)), "account");
  std::vector<StoredMessage> messages;
  for (std::int64_t uid = 1; uid <= 50; ++uid) messages.push_back(message(uid));
  for (const std::int64_t count : {1'000, 10'000, 100'000, 1'000'000}) {
    std::vector<std::int64_t> server_uids;
    server_uids.reserve(static_cast<std::size_t>(count));
    for (std::int64_t uid = 1; uid <= count; ++uid) server_uids.push_back(uid);
    const double floor = floor_seconds(db, count);
    const auto start = Clock::now();
    check(apply_snapshot(db, "account-0", "INBOX", 1, messages, server_uids, false), "apply_snapshot");
    const double took = seconds_since(start);
    std::printf("apply_snapshot messages=50 uids=%lld seconds=%.4f floor=%.4f ratio=%.2f peak_mib=%ld\n",
                static_cast<long long>(count), took, floor, took / floor, peak_memory_mib());
  }
}

void views(Connection& db) {
  constexpr int accounts = 100;
  constexpr std::int64_t per_account = 10'000;
  std::vector<std::int64_t> server_uids;
  std::vector<StoredMessage> messages;
  for (std::int64_t uid = 1; uid <= per_account; ++uid) {
    server_uids.push_back(uid);
    messages.push_back(message(uid));
  }
  for (int n = 1; n <= accounts; ++n) {
    check(insert_account(db, account(n)), "account");
    check(apply_snapshot(db, account(n).id, "INBOX", 1, messages, server_uids, false), "fill");
  }

  // The views read through every stored row, so their floor is writing that many rows.
  const double floor_view = floor_seconds(db, accounts * per_account);
  auto start = Clock::now();
  const auto listed = check(list_messages(db, "account-50", "inbox"), "list_messages");
  double took = seconds_since(start);
  std::printf("list_messages rows=%zu of %lld seconds=%.4f floor=%.4f ratio=%.2f\n", listed.size(),
              static_cast<long long>(accounts * per_account), took, floor_view, took / floor_view);

  const double floor_all = floor_view;
  start = Clock::now();
  const auto unread = check(list_messages(db, "", "unread"), "list_messages all");
  took = seconds_since(start);
  std::printf("list_messages all-accounts unread rows=%zu seconds=%.4f floor=%.4f ratio=%.2f\n", unread.size(), took,
              floor_all, took / floor_all);

  const double floor_counts = floor_view;
  start = Clock::now();
  const auto counted = check(list_accounts(db), "list_accounts");
  took = seconds_since(start);
  std::printf("folder counts accounts=%zu seconds=%.4f floor=%.4f ratio=%.2f\n", counted.size(), took, floor_counts,
              took / floor_counts);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quenrift-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  const std::filesystem::path dir = pattern;
  {
    auto db = check(Connection::open((dir / "quenrift.db").string()), "open");
    check(migrate(db), "migrate");
    snapshots(db);
    views(db);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
