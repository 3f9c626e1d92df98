// A start that fails on its data folder: which problem it was (from a real setup against a damaged or
// unwritable database where the test can make one), the words and the repair offered, and the move of a
// damaged database aside, which keeps every byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "fake_shell.hpp"
#include "startup/start_failure.hpp"
#include "startup/start_up.hpp"

namespace {
namespace fs = std::filesystem;
using desktop_lib::startup::DataProblem;

// Reads the whole file as raw bytes, so comparisons before and after a move see every byte; if the
// file cannot be opened the stream yields nothing and the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content in binary mode; the temporary stream is closed at the end of the
// statement, so a read on the next line sees the new bytes.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives each test a fresh directory of its own under the system temp path to act as the data
// folder.
class DataFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenrift-start-failure-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern names the created directory
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Gives the owner full rights on the folder before removal, so remove_all can list and unlink
    // its entries even if those rights were taken away.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  // A database of the program's own, made by a real setup.
  void make_database() {
    desktop_test::FakeShell shell;
    shell.data_dir = dir;
    // Setup must succeed here, so the folder holds a database written by the program itself before
    // a test damages it.
    ASSERT_TRUE(desktop_lib::setup_application(shell, *new desktop_lib::Program()));  // leaked: see Program
  }
  // Runs setup again on the same folder with a new program and hands back its result, so a test
  // sees the exact error text a failed start produces.
  std::expected<void, std::string> set_up_again() {
    desktop_test::FakeShell shell;
    shell.data_dir = dir;
    auto program = std::make_unique<desktop_lib::Program>();
    auto done = desktop_lib::setup_application(shell, *program);
    // On failure the unique_ptr still owns the program and deletes it when the function returns.
    if (done) program.release();  // leaked on success: the poller keeps it
    return done;
  }
  fs::path dir;
};

TEST_F(DataFolder, ADatabaseWithGarbageOverItsPagesIsDamagedAndOffersToBeMovedAsideUntouched) {
  make_database();
  const fs::path database = dir / "quenrift.db";
  std::string bytes = read_file(database);
  // The database must be longer than 8192 bytes so that the overwritten range 4096 to 8191 lies
  // inside the file rather than extending it.
  ASSERT_GT(bytes.size(), 8192u);
  // Each byte takes the low eight bits of at * 7, for example 4097 * 7 = 28679 gives 7; the
  // pattern only has to replace what the database wrote there.
  for (std::size_t at = 4096; at < 8192; ++at) bytes[at] = static_cast<char>(at * 7);
  write(database, bytes);

  auto failed = set_up_again();
  ASSERT_FALSE(failed);
  // The streamed error text shows what the failed start reported when it is not classified as
  // damaged.
  EXPECT_EQ(desktop_lib::startup::classify_start_failure(dir, failed.error()), DataProblem::damaged) << failed.error();
  // The failed start must leave the damaged file exactly as it was written.
  EXPECT_EQ(read_file(database), bytes);

  desktop_test::FakeShell shell;
  shell.data_dir = dir;
  // The description carries a headline, a detail text, a repair label and a repair action; it is
  // built again here from the error text alone.
  desktop_lib::shell::StartFailure failure = desktop_lib::describe_start_failure(shell, failed.error());
  EXPECT_EQ(failure.headline, "The mail database in Quenrift's data folder is damaged.");
  // The detail must name both the folder and the raw error text from the failed start.
  EXPECT_NE(failure.detail.find(dir.string()), std::string::npos);
  EXPECT_NE(failure.detail.find(failed.error()), std::string::npos);
  ASSERT_FALSE(failure.repair_label.empty());
  EXPECT_EQ(read_file(database), bytes);  // describing it moves nothing

  ASSERT_TRUE(failure.repair());
  EXPECT_FALSE(fs::exists(database));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Moved copies are found by their name prefix; exactly one must exist, and it must hold every
    // original byte.
    if (entry.path().filename().string().starts_with("quenrift.db.damaged-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), bytes);
  // With the damaged file out of the way, setup makes a new database, and the moved copy stays as
  // it was.
  EXPECT_TRUE(set_up_again()) << "a fresh database after the move";
  EXPECT_EQ(read_file(kept[0]), bytes);
}

TEST_F(DataFolder, ADatabaseThatMayNotBeWrittenIsAPermissionProblemAndOffersNoMove) {
  make_database();
  const fs::path database = dir / "quenrift.db";
  const std::string bytes = read_file(database);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes files whatever their permissions; the GTK start-failure run covers an immutable file";
  // Replacing the permissions leaves the owner read access only, so a non-root process cannot open
  // the database for writing.
  fs::permissions(database, fs::perms::owner_read, fs::perm_options::replace);
  auto failed = set_up_again();
  ASSERT_FALSE(failed);
  EXPECT_EQ(desktop_lib::startup::classify_start_failure(dir, failed.error()), DataProblem::no_permission) << failed.error();
  desktop_test::FakeShell shell;
  shell.data_dir = dir;
  // An empty repair_label means no repair is offered when the problem is permission.
  EXPECT_TRUE(desktop_lib::describe_start_failure(shell, failed.error()).repair_label.empty());
  EXPECT_EQ(read_file(database), bytes);
}

TEST(StartFailure, TheDatabaseSaysWhichProblemItIs) {
  const fs::path nowhere = fs::temp_directory_path();
  struct Row {
    const char* error;
    DataProblem problem;
  };
  // Covers both database-engine messages and system error texts with a path in front, for damage,
  // a full disk, denied permission and a read-only file system.
  for (const Row& row : std::vector<Row>{
           {"file is not a database", DataProblem::damaged},
           {"database disk image is malformed", DataProblem::damaged},
           {"database or disk is full", DataProblem::no_space},
           {"/x/app.vostrale.quenrift: No space left on device", DataProblem::no_space},
           {"attempt to write a readonly database", DataProblem::no_permission},
           {"/x/app.vostrale.quenrift: Permission denied", DataProblem::no_permission},
           {"/x/app.vostrale.quenrift: Read-only file system", DataProblem::no_permission},
       }) {
    // The streamed row.error names the row whose message was classified wrongly.
    EXPECT_EQ(desktop_lib::startup::classify_start_failure(nowhere, row.error), row.problem) << row.error;
  }
}

TEST_F(DataFolder, MovingAsideTakesTheJournalsAlongAndNeverOverwrites) {
  const std::string stamp_name = "quenrift.db.damaged-20261215-200000";
  write(dir / "quenrift.db", "database");
  write(dir / "quenrift.db-journal", "journal");
  write(dir / "quenrift.db-wal", "wal");
  // Nothing may overwrite this file, so the move has to choose another name.
  write(dir / stamp_name, "an older one");  // the name a first move at that second would take
  // The same time that stamp_name encodes, so the move's first choice of name is already taken.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(20);

  auto moved = desktop_lib::startup::move_database_aside(dir, when);
  ASSERT_TRUE(moved) << moved.error();
  // The collision is settled by appending "-1" to the stamped name; the journal and wal files take
  // the new name with their own suffixes after it.
  EXPECT_EQ(moved->filename(), stamp_name + "-1");
  EXPECT_EQ(read_file(*moved), "database");
  EXPECT_EQ(read_file(dir / (stamp_name + "-1-journal")), "journal");
  EXPECT_EQ(read_file(dir / (stamp_name + "-1-wal")), "wal");
  EXPECT_EQ(read_file(dir / stamp_name), "an older one");
  EXPECT_FALSE(fs::exists(dir / "quenrift.db"));
  EXPECT_FALSE(fs::exists(dir / "quenrift.db-journal"));

  // A second move fails because no quenrift.db is left in the folder.
  EXPECT_FALSE(desktop_lib::startup::move_database_aside(dir, when)) << "nothing left to move";
  // Exactly four entries remain: the older file plus the database, journal and wal under the "-1"
  // name, so nothing was overwritten or left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

}  // namespace
