// Start-up: the move of an older installation's data (in temporary homes), the setup hook's own steps,
// and the poller's timing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/pending_sends.hpp"
#include "db/migrations.hpp"
#include "fake_shell.hpp"
#include "startup/inbox_poller.hpp"
#include "startup/older_data.hpp"
#include "startup/start_up.hpp"

namespace {
namespace fs = std::filesystem;
using desktop_lib::startup::OlderDataSystem;

// Gives each test a fresh temporary home; data_dir is only a path beneath it and is not created
// here, so a test can check whether a move created it.
class TempHome : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenrift-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    data_dir = home / ".local/share/app.vostrale.quenrift";
  }
  void TearDown() override { fs::remove_all(home); }

  // The real system, with HOME (and USERPROFILE) as the test says and renames recorded; `cross_volume`
  // makes every rename fail as a move to another volume does.
  OlderDataSystem system(std::optional<fs::path> home_var, std::optional<fs::path> profile_var = {}) {
    // Starts from the real system and replaces only the environment and rename, so every other
    // step still touches the real filesystem.
    OlderDataSystem sys = desktop_lib::startup::real_system();
    // Only HOME and USERPROFILE are answered, from the values the test passed; every other
    // variable reads as unset.
    sys.environment = [home_var, profile_var](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME" && home_var) return home_var->string();
      if (std::string_view(name) == "USERPROFILE" && profile_var) return profile_var->string();
      return std::nullopt;
    };
    auto real = sys.rename;
    // Each rename attempt is recorded by source file name before it can fail, so a test sees the
    // order of the moves even on the cross-volume path.
    sys.rename = [this, real](const fs::path& from, const fs::path& to) {
      renamed.push_back(from.filename().string());
      // Returning cross_device_link makes every rename fail the way a move to another volume does,
      // so the code under test has to copy instead.
      if (cross_volume) return std::make_error_code(std::errc::cross_device_link);
      return real(from, to);
    };
    return sys;
  }

  // order counts from 1: older(1) is the first entry of kOlderDataDirs, and at() throws for an
  // order past the end of the list.
  fs::path older(int order) { return home / desktop_lib::startup::kOlderDataDirs.at(order - 1); }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // lstat reads a symlink's own mode rather than its target's; the mask keeps permission, setuid,
  // setgid and sticky bits, so a directory with st_mode 040700 gives 0700.
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  fs::path home;
  fs::path data_dir;
  // A test sets this before the move to make every rename fail.
  bool cross_volume = false;
  // Source file names of every rename attempted, in the order they were tried.
  std::vector<std::string> renamed;
};

TEST_F(TempHome, NoOlderDatabaseMovesNothing) {
  // A folder holding only other files is not taken for an older installation, so the call succeeds
  // but creates no data folder.
  write(older(1) / "notes.txt", "x");  // a directory without a database does not count
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(home)));
  EXPECT_FALSE(fs::exists(data_dir));
  EXPECT_TRUE(fs::exists(older(1) / "notes.txt"));
}

TEST_F(TempHome, OnlyTheFirstOlderDirectoryIsMovedAndTheDatabaseGoesLast) {
  write(older(2) / "quenrift.db", "db2");
  write(older(2) / "quenrift.db-wal", "wal2");
  write(older(2) / "a-first.txt", "a");
  write(older(3) / "quenrift.db", "db3");
  // Both older(2) and older(3) hold a database; only older(2), the earlier one in the list, is
  // taken.
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(home)));
  EXPECT_EQ(read(data_dir / "quenrift.db"), "db2");
  EXPECT_EQ(read(data_dir / "quenrift.db-wal"), "wal2");
  // The last rename recorded is the database itself, after the wal and the other files.
  EXPECT_EQ(renamed.back(), "quenrift.db");
  EXPECT_TRUE(fs::exists(older(2)));  // the directory itself stays
  EXPECT_FALSE(fs::exists(older(2) / "quenrift.db"));
  EXPECT_EQ(read(older(3) / "quenrift.db"), "db3");
  // The data folder created by the move is open to its owner only.
  EXPECT_EQ(mode(data_dir), 0700u);
}

TEST_F(TempHome, TakenNamesStayWhereTheyAre) {
  write(older(1) / "quenrift.db", "old");
  write(older(1) / "settings.json", "old settings");
  write(data_dir / "settings.json", "new settings");
  // A name already taken in the new folder keeps its content there, its older copy stays in place,
  // and the database still moves.
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(home)));
  EXPECT_EQ(read(data_dir / "settings.json"), "new settings");
  EXPECT_EQ(read(older(1) / "settings.json"), "old settings");
  EXPECT_EQ(read(data_dir / "quenrift.db"), "old");
}

TEST_F(TempHome, AcrossVolumesFilesAreCopiedWithTheirPermissionsAndDirectoriesStay) {
  write(older(4) / "quenrift.db", "database bytes");
  // 0640 gives the owner read and write and the group read only, a mode the copy must keep.
  fs::permissions(older(4) / "quenrift.db", fs::perms(0640));
  write(older(4) / "attachments" / "a.bin", "a");
  // A relative link pointing at the database, to show that links are not carried over.
  fs::create_symlink("quenrift.db", older(4) / "link");
  cross_volume = true;
  // Every rename now fails, so each file is copied, and the originals stay where they were.
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(home)));
  EXPECT_EQ(read(data_dir / "quenrift.db"), "database bytes");
  EXPECT_EQ(mode(data_dir / "quenrift.db"), 0640u);
  EXPECT_EQ(read(older(4) / "quenrift.db"), "database bytes");
  // Subdirectories are not copied, and the link is not recreated; symlink_status checks the link
  // itself rather than what it points to.
  EXPECT_FALSE(fs::exists(data_dir / "attachments"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir / "link")));
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    // rfind with position 0 matches only at the start of the name, so this checks that no entry's
    // name begins with ".older-copy".
    EXPECT_EQ(entry.path().filename().string().rfind(".older-copy", 0), std::string::npos) << "temporary left";
  }
}

TEST_F(TempHome, HomeComesFromUserProfileWhenHomeIsUnset) {
  write(older(1) / "quenrift.db", "db");
  // HOME is unset and USERPROFILE points at the temporary home, so the older database is found
  // there.
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(std::nullopt, home)));
  EXPECT_EQ(read(data_dir / "quenrift.db"), "db");

  // The first move took the older database away, so the new folder is cleared and the database
  // written again before the second case.
  fs::remove_all(data_dir);
  write(older(1) / "quenrift.db", "db");
  // With neither variable set no home is known, so nothing moves, yet the call still reports
  // success.
  ASSERT_TRUE(desktop_lib::startup::move_older_installation(data_dir, system(std::nullopt, std::nullopt)));
  EXPECT_FALSE(fs::exists(data_dir));
}

// The setup hook with the program's real store: first start, an existing database, and a failure.
TEST_F(TempHome, SetupCreatesAPrivateMigratedDatabase) {
  desktop_test::FakeShell shell;
  shell.data_dir = data_dir;
  auto* program = new desktop_lib::Program();  // leaked like the program's own: the poller keeps it
  ASSERT_TRUE(desktop_lib::setup_application(shell, *program));
  EXPECT_EQ(mode(data_dir), 0700u);
  // The database file is readable and writable by its owner only.
  EXPECT_EQ(mode(data_dir / "quenrift.db"), 0600u);
  // The lock gives access to the open connection; its schema version must be the current one, so
  // setup applied every migration.
  auto db = program->state->db.lock();
  ASSERT_TRUE(db);
  EXPECT_EQ(desktop_lib::db::schema_version(**db), desktop_lib::db::current_schema_version);
}

TEST_F(TempHome, SetupFailsWhenTheDataDirectoryCannotBeMade) {
  // A regular file where a parent directory is needed makes creating the data folder fail.
  write(home / "blocker", "a file where a directory should be");
  desktop_test::FakeShell shell;
  shell.data_dir = home / "blocker" / "app.vostrale.quenrift";
  auto* program = new desktop_lib::Program();
  auto result = desktop_lib::setup_application(shell, *program);
  ASSERT_FALSE(result);
  // The error text must name the part of the path that stood in the way.
  EXPECT_NE(result.error().find("blocker"), std::string::npos) << result.error();
  // Failed setup leaves app empty, and the test then deletes the program itself.
  EXPECT_FALSE(program->app.has_value());
  delete program;
}

// A kill while a message was being sent left it in the data directory: the next start opens a composer
// holding it, with the notice that it may not have been sent; the kept file goes once that composer's
// page has it. A kept file that cannot be read stays where it is.
TEST_F(TempHome, AMessageCutShortWhileSendingComesBackInAComposerAtTheNextStart) {
  // Every field is filled with a distinct value, so each can be checked in the composer state that
  // comes back.
  desktop_lib::commands::SendMessageRequest request{
      .account_id = "acc-1", .to = "ann@example.test, bob@example.test", .cc = "", .bcc = "carl@example.test",
      .subject = "Cut short", .body = "The text.", .html = "", .attachments = {{"a.txt", "text/plain", "YQ=="}},
      .append_signature = false};
  // keep writes under the data folder, which must already exist; it is made open to its owner
  // only.
  fs::create_directories(data_dir);
  ::chmod(data_dir.c_str(), 0700);
  // keep stores the request as a file and returns a handle whose path() is that file.
  auto kept = desktop_lib::commands::PendingSend::keep(data_dir, request);
  ASSERT_TRUE(kept) << kept.error();
  // Cut-off JSON stands for a kept file that cannot be read; it must survive the start.
  const fs::path damaged = data_dir / "pending-sends" / "0b6c2b4e-8d5e-4f0a-9b1c-2d3e4f5a6b7c.json";
  write(damaged, "{\"accountId\":\"acc-1\",\"to\":");
  // A dot-named .part file stands for a half-written kept file; the start removes it, as checked
  // below.
  write(data_dir / "pending-sends" / ".0b6c2b4e-8d5e-4f0a-9b1c-000000000000.part", "half a mess");

  desktop_test::FakeShell shell;
  shell.data_dir = data_dir;
  auto* program = new desktop_lib::Program();  // leaked like the program's own: the poller keeps it
  ASSERT_TRUE(desktop_lib::setup_application(shell, *program));
  // Runs the work setup posted to the shell, which is where the composer windows are opened.
  shell.run_posted();
  std::vector<std::string> composers;
  for (const std::string& label : shell.windows())
    if (label.starts_with("compose-")) composers.push_back(label);
  // Only the readable kept file yields a composer; the damaged one is skipped, not deleted.
  ASSERT_EQ(composers.size(), 1u) << "one composer for the message that can be read";
  // The kept file stays until the composer's page has asked for its state.
  EXPECT_TRUE(fs::exists(kept->path()));
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_FALSE(fs::exists(data_dir / "pending-sends" / ".0b6c2b4e-8d5e-4f0a-9b1c-000000000000.part"));

  auto reply = std::make_shared<desktop_test::RecordingResponder>();
  // compose_state is sent as if from the composer's window, with an empty JSON object; the answer
  // arrives at the recording responder.
  ASSERT_TRUE(desktop_lib::commands::dispatch_command(*program->app, {"compose_state", "{}", composers[0], reply}));
  auto answer = reply->wait();
  ASSERT_TRUE(answer && answer->ok);
  auto state = quenrift_mail_core::json::parse(answer->text);
  ASSERT_TRUE(state) << answer->text;
  // The notice says the message may not have been sent, and no error is reported with it.
  EXPECT_EQ((*state)["notice"], "interrupted");
  EXPECT_TRUE((*state)["error"].is_null());
  EXPECT_EQ((*state)["to"], "ann@example.test, bob@example.test");
  EXPECT_EQ((*state)["bcc"], "carl@example.test");
  EXPECT_EQ((*state)["subject"], "Cut short");
  EXPECT_EQ((*state)["body"], "The text.");
  EXPECT_EQ((*state)["attachments"][0]["filename"], "a.txt");
  // Answering compose_state removed the kept file.
  EXPECT_FALSE(fs::exists(kept->path())) << "the composer's page holds it now";
  EXPECT_TRUE(fs::exists(damaged));
}

TEST(InboxPoller, FirstRefreshComesAfterAFullPeriodAndNeverWaitsForTheLastOne) {
  // Leaked on purpose: the poller never returns, so its thread outlives the test.
  auto* clock = new desktop_lib::runtime::ManualClock();
  auto* ticks = new std::atomic<int>(0);
  std::thread([clock, ticks] { desktop_lib::startup::run_inbox_poller(*clock, [ticks] { ++*ticks; }); }).detach();
  // Spins until the poller is asleep on the clock, so an advance is never made before the poller
  // starts waiting.
  auto wait_for_sleeper = [clock] {
    while (clock->sleepers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  wait_for_sleeper();
  // Fifty-nine seconds is one short of a full sixty-second period, so no refresh may happen; the
  // 20 ms pause gives an early refresh time to show.
  clock->advance(std::chrono::seconds(59));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks->load(), 0);
  // The sixtieth second completes the first period, and the test waits for its refresh.
  clock->advance(std::chrono::seconds(1));
  while (ticks->load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Waiting for the poller to sleep again makes the next sixty seconds count as a new period after
  // the first refresh, giving exactly the second one.
  wait_for_sleeper();
  clock->advance(std::chrono::seconds(60));
  while (ticks->load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ticks->load(), 2);
}

}  // namespace
