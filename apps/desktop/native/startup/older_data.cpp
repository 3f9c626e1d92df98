/*
 * Moves an older installation into the data directory. The home comes from HOME or else
 * USERPROFILE, the source is the first older directory holding the database name, and its entries
 * are taken one by one with the database last. Each entry is renamed through OlderDataSystem; a
 * regular file that cannot be renamed is copied instead, and the first error stops the move.
 */
#include "startup/older_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace desktop_lib::startup {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> failure(const fs::path& path, std::error_code error) {
  return std::unexpected(path.string() + ": " + error.message());
}

std::unexpected<std::string> errno_failure(const fs::path& path) {
  return failure(path, std::error_code(errno, std::generic_category()));
}

// Any entry counts, a dangling symlink included, since links are not followed; a lookup that fails
// counts as nothing there.
bool something_named(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<fs::path> home_dir(const OlderDataSystem& system) {
  if (auto home = system.environment("HOME")) return fs::path(*home);
  if (auto profile = system.environment("USERPROFILE")) return fs::path(*profile);
  return std::nullopt;
}

// The first directory in kOlderDataDirs order that holds the database name wins; later ones are
// never looked at.
std::optional<fs::path> older_source(const fs::path& home) {
  for (std::string_view relative : kOlderDataDirs) {
    fs::path candidate = home / relative;
    if (something_named(candidate / kDatabaseFile)) return candidate;
  }
  return std::nullopt;
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// Copies in 64 KiB reads and writes each one out fully across short writes, retrying calls cut by
// a signal; read errors too are reported against the target.
std::expected<void, std::string> copy_bytes(int from, int to, const fs::path& target) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_failure(target);
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno_failure(target);
      done += put;
    }
  }
}

// Copies a regular file with its permission bits: into a temporary file beside the target, flushed to
// disk, then renamed onto the target. A failure removes the temporary file and leaves no target.
std::expected<void, std::string> copy_through_temp(const fs::path& source, const fs::path& target) {
  Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (from.get() < 0) return errno_failure(source);
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return errno_failure(source);
  // The temporary file sits beside the target, so the rename stays on one file system; O_NOFOLLOW
  // above makes a symlink source fail instead of being followed.
  std::string temp = (target.parent_path() / ".older-copy-XXXXXX").string();
  Fd to(::mkostemp(temp.data(), O_CLOEXEC));
  if (to.get() < 0) return errno_failure(target);
  auto outcome = copy_bytes(from.get(), to.get(), target);
  // mkostemp makes the file private to its owner, so the source's bits are set explicitly; fsync
  // then puts the bytes on disk before the name appears.
  if (outcome && ::fchmod(to.get(), info.st_mode & 07777) != 0) outcome = errno_failure(target);
  if (outcome && ::fsync(to.get()) != 0) outcome = errno_failure(target);
  if (outcome && ::rename(temp.c_str(), target.c_str()) != 0) outcome = errno_failure(target);
  if (!outcome) ::unlink(temp.c_str());
  return outcome;
}

// The listing, with the database after everything else: its journal files must already be in place
// when a later start finds the database and stops looking at the older directory.
std::expected<std::vector<fs::directory_entry>, std::string> list_entries(const fs::path& source) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) return failure(source, error);
  // The error is checked at the top of each pass and again after the loop, for an increment that
  // failed on its way out.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return failure(source, error);
    entries.push_back(*it);
  }
  if (error) return failure(source, error);
  // The database sorts after everything else and the rest sort by name: quenrift.db, b and a-wal
  // come out as a-wal, b, quenrift.db.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    bool a_db = a.path().filename() == kDatabaseFile;
    bool b_db = b.path().filename() == kDatabaseFile;
    if (a_db != b_db) return b_db;
    return a.path().filename() < b.path().filename();
  });
  return entries;
}

std::expected<void, std::string> move_entry(const fs::directory_entry& entry, const fs::path& data_dir,
                                            const OlderDataSystem& system) {
  fs::path target = data_dir / entry.path().filename();
  // A name already taken in the data directory wins; the older entry stays behind, and this is no
  // error.
  if (something_named(target)) return {};
  // An empty error code means the rename worked and nothing more is done.
  if (!system.rename(entry.path(), target)) return {};
  std::error_code error;
  fs::file_status status = entry.symlink_status(error);
  if (error) return failure(entry.path(), error);
  // A directory or link whose rename failed stays behind without an error; a copied file is left
  // in the source too.
  if (status.type() != fs::file_type::regular) return {};
  return copy_through_temp(entry.path(), target);
}

}  // namespace

OlderDataSystem real_system() {
  return OlderDataSystem{
      .environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      .rename = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return error;
      },
  };
}

std::expected<void, std::string> create_data_dir(const fs::path& data_dir) {
  std::error_code error;
  if (data_dir.has_parent_path()) {
    fs::create_directories(data_dir.parent_path(), error);
    if (error) return failure(data_dir.parent_path(), error);
  }
  // EEXIST passes because the stat below decides what exists; stat follows links, so a link to a
  // directory is accepted.
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_failure(data_dir);
  struct stat info {};
  if (::stat(data_dir.c_str(), &info) != 0) return errno_failure(data_dir);
  if (!S_ISDIR(info.st_mode)) return failure(data_dir, std::make_error_code(std::errc::not_a_directory));
  // A directory left by an earlier version may be readable by others: mail is private.
  if ((info.st_mode & 07777) != 0700 && ::chmod(data_dir.c_str(), 0700) != 0) return errno_failure(data_dir);
  return {};
}

std::expected<void, std::string> move_older_installation(const fs::path& data_dir, const OlderDataSystem& system) {
  auto home = home_dir(system);
  // Without a home or an older source the move succeeds at once and creates nothing.
  if (!home) return {};
  auto source = older_source(*home);
  if (!source) return {};
  if (auto created = create_data_dir(data_dir); !created) return created;
  auto entries = list_entries(*source);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (auto moved = move_entry(entry, data_dir, system); !moved) return moved;
  }
  return {};
}

}  // namespace desktop_lib::startup
