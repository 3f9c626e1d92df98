#pragma once
// The data of an older installation, moved into the program's data directory on the first start that finds
// no database there. Best effort: the first error ends the move, and the caller carries on without it.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace desktop_lib::startup {

inline constexpr char kDatabaseFile[] = "quenrift.db";

// Relative to the home directory, in the order they are looked at.
inline constexpr std::array<std::string_view, 4> kOlderDataDirs{
    "Library/Application Support/app.quenrift.desktop",
    "AppData/Roaming/app.quenrift.desktop",
    "Library/Application Support/com.zeltoranvik.desktop",
    "AppData/Roaming/com.zeltoranvik.desktop",
};

// What the move asks of the system, replaceable in tests (a rename across volumes fails with EXDEV).
struct OlderDataSystem {
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};
OlderDataSystem real_system();

// Creates the data directory and its missing parents; the directory itself is private to its owner.
std::expected<void, std::string> create_data_dir(const std::filesystem::path& data_dir);

// Moves the entries of the first older directory holding a database into `data_dir`; entries whose name
// is already taken there stay where they are. A file that cannot be renamed is copied (through a temporary
// file, so that a failed copy never leaves a half-written file under the real name). The database goes
// last, after the files beside it.
std::expected<void, std::string> move_older_installation(const std::filesystem::path& data_dir,
                                                         const OlderDataSystem& system = real_system());

}  // namespace desktop_lib::startup
