/*
 * Marks an account save as in progress with an empty file named by the account id in a folder of
 * the data directory. start writes and syncs the mark, and finish removes it. unfinished_saves
 * lists the marks still present at a later start, and remove_unfinished_saves clears them, first
 * removing the secrets of any id that has no stored account.
 */
#include "commands/unfinished_saves.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "commands/account_secrets.hpp"
#include "commands/app_state.hpp"
#include "db/accounts.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib::commands {
namespace {

namespace fs = std::filesystem;

// Reads errno when called, so it has to follow the failing call directly.
std::string errno_text() { return std::strerror(errno); }

// Makes a file (or folder) and its entry in the folder that holds it last across a crash.
bool sync_path(const fs::path& path, int flags) {
  // Returns false when either open or fsync fails.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// An existing folder is accepted. O_EXCL makes a second mark for the same id fail, and O_NOFOLLOW
// refuses a link. The file, then its folder, then the data directory are synced; if any sync
// fails, the record is removed again.
std::expected<fs::path, std::string> write_record(const fs::path& folder, const std::string& account_id) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  const fs::path record = folder / account_id;
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || !sync_path(folder, O_RDONLY | O_DIRECTORY) || !sync_path(folder.parent_path(), O_RDONLY | O_DIRECTORY)) {
    std::error_code ignored;
    fs::remove(record, ignored);
    return std::unexpected(errno_text());
  }
  return record;
}

}  // namespace

std::expected<UnfinishedSave, CommandError> UnfinishedSave::start(App& app, const std::string& account_id) {
  auto data_dir = app.shell.app_data_dir();
  if (!data_dir) return std::unexpected(CommandError::message("The account could not be saved: " + data_dir.error()));
  auto record = write_record(*data_dir / kUnfinishedSavesFolder, account_id);
  if (!record) return std::unexpected(CommandError::message("The account could not be saved: " + record.error()));
  return UnfinishedSave(std::move(*record));
}

// Errors are ignored; a mark left behind is cleared by remove_unfinished_saves.
void UnfinishedSave::finish() {
  std::error_code ignored;
  fs::remove(record_, ignored);
}

std::vector<std::string> unfinished_saves(const fs::path& data_dir) {
  std::vector<std::string> ids;
  std::error_code error;
  // A missing folder or read error ends the list with what was gathered, without reporting it.
  for (fs::directory_iterator it(data_dir / kUnfinishedSavesFolder, error), end; !error && it != end;
       it.increment(error)) {
    // Only what a save writes: a regular file named by an account id.
    const std::string name = it->path().filename().string();
    if (runtime::is_uuid(name) && it->symlink_status().type() == fs::file_type::regular) ids.push_back(name);
  }
  return ids;
}

// Counts only ids whose secrets were removed. If the database cannot be locked, the pass stops. A
// failed lookup or secret removal skips the id and keeps its mark for a later pass. The lock is
// released before the secrets are touched.
std::size_t remove_unfinished_saves(App& app, const fs::path& data_dir, const std::vector<std::string>& account_ids) {
  std::size_t removed = 0;
  for (const std::string& id : account_ids) {
    bool known = false;
    {
      auto db = lock_db(app.state);
      if (!db) return removed;
      auto account = db::get_account(**db, id);
      if (!account) continue;
      known = account->has_value();
    }
    if (!known) {
      if (!remove_account_secrets(app.secrets, id)) continue;
      ++removed;
    }
    std::error_code ignored;
    fs::remove(data_dir / kUnfinishedSavesFolder / id, ignored);
  }
  return removed;
}

}  // namespace desktop_lib::commands
