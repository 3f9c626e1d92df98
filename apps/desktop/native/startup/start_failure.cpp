/*
 * Sorts a failed start into a DataProblem, first by known phrases in the setup's error text and
 * then by probing the folder. It gives each problem a headline and advice, and moves a damaged
 * database aside with its journals under one fresh suffix. The checks run damaged, then no_space,
 * then no_permission, so an error saying both "malformed" and "No space left" counts as damaged.
 */
#include "startup/start_failure.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "startup/older_data.hpp"

namespace desktop_lib::startup {
namespace fs = std::filesystem;

namespace {

bool says(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Walks up from dir to the nearest ancestor statvfs can read and reports full only when no blocks
// are left for unprivileged use; with no readable ancestor the disk is not full.
bool disk_full(const fs::path& dir) {
  struct statvfs stats {};
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    if (::statvfs(at.c_str(), &stats) == 0) return stats.f_bavail == 0;
    // At the root the parent is the path itself, so without this check the loop would never end.
    if (at == at.parent_path()) break;
  }
  return false;
}

bool refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Whether this process may write the database (or, when there is none, create one in the folder). Opening
// for writing creates nothing and changes nothing; access(2) would miss an immutable file for root.
bool write_refused(const fs::path& dir) {
  const fs::path database = dir / kDatabaseFile;
  const int fd = ::open(database.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
  } else if (refused(errno)) {
    return true;
  }
  // Whether the open succeeded or failed for another reason, such as no database yet, the nearest
  // existing ancestor of dir must also grant write and search, or a refusal is reported.
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    if (::access(at.c_str(), F_OK) == 0) return ::access(at.c_str(), W_OK | X_OK) != 0 && refused(errno);
    if (at == at.parent_path()) break;
  }
  return false;
}

}  // namespace

DataProblem classify_start_failure(const fs::path& data_dir, const std::string& error) {
  if (says(error, "file is not a database") || says(error, "malformed")) return DataProblem::damaged;
  // disk_full is consulted only after the text checks fail, so a full disk is found even when the
  // error names something else.
  if (says(error, "disk is full") || says(error, "No space left") || disk_full(data_dir)) return DataProblem::no_space;
  if (says(error, "readonly") || says(error, "Permission denied") || says(error, "Read-only file system") ||
      says(error, "Operation not permitted") || write_refused(data_dir))
    return DataProblem::no_permission;
  return DataProblem::other;
}

StartFailureText start_failure_text(DataProblem problem) {
  switch (problem) {
    case DataProblem::no_space:
      return {"The disk that holds Quenrift's data folder is full.",
              "Free some space on that disk, then start Quenrift again. Nothing has been changed in the folder."};
    case DataProblem::no_permission:
      return {"Quenrift is not allowed to write to its data folder.",
              "Make the folder and the file quenrift.db in it writable for your user account (or the disk "
              "writable, if it is mounted read-only), then start Quenrift again."};
    case DataProblem::damaged:
      return {"The mail database in Quenrift's data folder is damaged.",
              "You can move the damaged file aside and start afresh: Quenrift keeps it in the folder under a "
              "new name and makes a new, empty database, and you add your accounts again. Or restore "
              "quenrift.db from a backup, then start Quenrift again."};
    case DataProblem::other:
      break;
  }
  // DataProblem::other, and any value outside the enum, end up here.
  return {"Quenrift could not open its data folder.",
          "Check that the folder and the file quenrift.db in it can be read and written, then start Quenrift "
          "again."};
}

std::expected<fs::path, std::string> move_database_aside(const fs::path& data_dir,
                                                         std::chrono::system_clock::time_point now) {
  // The stamp is UTC, so the name does not depend on the time zone; it fills fifteen characters of
  // the 32-byte buffer.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const fs::path database = data_dir / kDatabaseFile;
  std::error_code error;
  // A symlink, a directory or a missing database all give this error, and so does a failed lookup,
  // whose type is not regular.
  if (fs::symlink_status(database, error).type() != fs::file_type::regular)
    return std::unexpected(database.string() + " is not a file that can be moved aside.");

  // One free suffix for the database and every journal beside it, so that they stay together.
  std::string suffix;
  // The first candidate has no number and later ones end in -1 to -999; a candidate is free only
  // when none of its four names exists, a failed lookup counting as taken.
  for (int n = 0; n < 1000 && suffix.empty(); ++n) {
    std::string candidate = std::string(".damaged-") + stamp + (n == 0 ? "" : "-" + std::to_string(n));
    bool taken = false;
    for (const char* part : {"", "-journal", "-wal", "-shm"}) {
      fs::path name = data_dir / (std::string(kDatabaseFile) + candidate + part);
      if (fs::symlink_status(name, error).type() != fs::file_type::not_found) taken = true;
    }
    if (!taken) suffix = candidate;
  }
  if (suffix.empty()) return std::unexpected("No free name was found to move the database aside.");

  // The journals first: a journal left beside a new database under the old name could be played into it.
  for (const char* part : {"-journal", "-wal", "-shm", ""}) {
    const fs::path from = data_dir / (std::string(kDatabaseFile) + part);
    if (fs::symlink_status(from, error).type() == fs::file_type::not_found) continue;
    const fs::path to = data_dir / (std::string(kDatabaseFile) + suffix + part);
    // RENAME_NOREPLACE: never over a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      // A failed rename stops here; parts already renamed keep the new suffix.
      return std::unexpected(from.string() + ": " + std::error_code(errno, std::generic_category()).message());
    }
  }
  return data_dir / (std::string(kDatabaseFile) + suffix);
}

}  // namespace desktop_lib::startup
