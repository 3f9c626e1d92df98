#pragma once
// When the program cannot start because of its data folder: what is wrong, said so that the person can act
// on it, and the one repair the program may make itself, moving a damaged database aside. Nothing here
// ever deletes or changes a file the person's data is in.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace desktop_lib::startup {

enum class DataProblem {
  no_space,       // the disk that holds the data folder is full
  no_permission,  // the folder or the database may not be written (permissions, a read-only file system)
  damaged,        // the database file is not a database, or its pages are garbled
  other,
};

// What went wrong, from the setup's error text and a look at the folder itself.
DataProblem classify_start_failure(const std::filesystem::path& data_dir, const std::string& error);

struct StartFailureText {
  std::string headline;  // what is wrong
  std::string advice;    // what the person can do
};
StartFailureText start_failure_text(DataProblem problem);

// Renames the database and its journal files beside it to "<name>.damaged-<time>", so that the next start
// makes a new database; the old file stays whole in the data folder. Never overwrites: a name already
// taken gets a number. The new name of the database file.
std::expected<std::filesystem::path, std::string> move_database_aside(
    const std::filesystem::path& data_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace desktop_lib::startup
