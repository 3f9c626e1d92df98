// Refresh benchmark: twenty accounts against a local IMAP server on loopback, each INBOX holding 5,000
// messages. Prints the all-accounts refresh time as a ratio of the slowest single-account refresh measured
// in the same run (the floor), and the peak memory. The server has sixteen scratch mailboxes, so accounts
// 17 to 20 read the mailboxes of accounts 1 to 4 under ids of their own.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/refresh_inbox.hpp"
#include "db/accounts.hpp"
#include "db/migrations.hpp"
#include "fake_shell.hpp"
#include "peers.hpp"
#include "secrets/memory_backend.hpp"

namespace {

using namespace desktop_lib;
using Clock = std::chrono::steady_clock;
using quenrift_test::DovecotPeer;

// Accounts past kMailboxes wrap onto the first mailboxes in add_accounts, so every one of the 20
// accounts reads an inbox of kMessages messages.
constexpr int kAccounts = 20;
constexpr int kMailboxes = 16;
constexpr int kMessages = 5000;

// Prints to stderr and exits with status 1, so a failed step ends the run before any figure is
// printed.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "refresh_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes ru_maxrss as KiB and divides by 1024, truncating, so a peak of 3,000 gives 2.
long peak_memory_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The number n goes into the sender, subject, Message-ID and body, so the 5,000 messages of an
// inbox all differ. The date is fixed.
std::string message(int n) {
  return "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) + "@example.test>\r\nTo: box@example.test\r\n"
         "Subject: Message " + std::to_string(n) + "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <m" +
         std::to_string(n) + "@example.test>\r\n\r\nBody of message " + std::to_string(n) + ".\r\n";
}

std::string account_id(int n) { return "bench-" + std::to_string(n); }

void add_accounts(commands::AppState& state, secrets::MemoryBackend& backend) {
  // The store is held for the whole loop of inserts, and if lock_db yields nothing the run stops.
  auto db = commands::lock_db(state);
  if (!db) die("store busy");
  for (int n = 1; n <= kAccounts; ++n) {
    // Account n reads mailbox (n-1) % 16 + 1, so n=16 gives 16, n=17 gives 1 and n=20 gives 4.
    const std::string user = quenrift_test::scratch_user((n - 1) % kMailboxes + 1);
    db::NewAccount account{.id = account_id(n), .email = user, .display_name = "Account " + std::to_string(n),
                           .imap_host = "127.0.0.1", .imap_port = DovecotPeer::shared().imaps_port(),
                           .imap_security = "ssl", .username = user, .avatar_color = "#2563eb", .avatar_icon = "",
                           .created_at = "2025-01-01T00:00:00+00:00", .auth_kind = "password",
                           .smtp_host = "127.0.0.1", .smtp_port = 465, .smtp_security = "ssl", .smtp_username = user};
    if (auto inserted = db::insert_account(**db, account); !inserted) die("insert account: " + inserted.error());
    // The password is stored under the account id, so each account finds it by its own id even
    // where two accounts share a user.
    backend.items[account.id] = quenrift_test::kScratchPassword;
  }
}

// Times only the refresh_inbox call. A failed refresh ends the run with its error code instead of
// returning a time.
double timed_refresh(commands::App& app, std::string_view id) {
  const auto start = Clock::now();
  auto view = commands::refresh_inbox(app, id, std::nullopt);
  const double elapsed = seconds_since(start);
  if (!view) die("refresh of '" + std::string(id) + "': " + commands::command_error_code(view.error()));
  return elapsed;
}

}  // namespace

int main() {
  quenrift_test::test_pki();
  DovecotPeer& peer = DovecotPeer::shared();
  std::vector<DovecotPeer::StoredMessage> inbox;
  // Every third message (n = 3, 6, ...) carries the flag string "S" and the rest carry none. The
  // same list fills all 16 mailboxes.
  for (int n = 1; n <= kMessages; ++n) inbox.push_back({message(n), n % 3 == 0 ? "S" : ""});
  for (int box = 1; box <= kMailboxes; ++box) peer.fill_maildir(quenrift_test::scratch_user(box), "INBOX", inbox);

  // The store lives in memory and is migrated before AppState takes ownership of it.
  auto connection = db::Connection::open(":memory:");
  if (!connection) die("open: " + connection.error());
  if (auto migrated = db::migrate(*connection); !migrated) die("migrate: " + migrated.error());
  commands::AppState state(std::move(*connection));
  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore secrets(backend, cache);
  desktop_test::FakeShell shell;
  runtime::Runtime rt;
  commands::App app{shell, rt, state, secrets, [] { return oauth::OAuthClients{}; }, std::nullopt, {}};
  add_accounts(state, backend);

  timed_refresh(app, "");  // first sight of every folder: server indexes and stored cursors are built
  double slowest = 0;
  // slowest starts at 0, so std::max leaves the largest of the 20 single-account times.
  for (int n = 1; n <= kAccounts; ++n) slowest = std::max(slowest, timed_refresh(app, account_id(n)));
  // Measured after the unmeasured warm-up call of the same form, so this time excludes the
  // building of indexes and cursors.
  const double all = timed_refresh(app, "");

  std::printf("accounts=%d messages_per_inbox=%d slowest_single_s=%.3f all_accounts_s=%.3f\n", kAccounts, kMessages,
              slowest, all);
  // A ratio near 1 means refreshing all accounts costs about as much as the slowest one alone. For
  // example, 3.0 s against 1.5 s prints 2.00.
  std::printf("ratio=%.2f peak_memory_mib=%ld\n", all / slowest, peak_memory_mib());
  return 0;
}
