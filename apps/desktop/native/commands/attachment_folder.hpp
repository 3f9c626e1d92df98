#pragma once
// Where opened attachments are written: a folder of this user's own under the system's temporary
// directory, since that directory is shared with every other local user. The folder is 0700 and must belong
// to us; files are created 0600, never through a link and never over an entry someone else made; the sweep
// of day-old files never follows links either.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_lib::commands {

inline constexpr char kAttachmentFolderPrefix[] = "quenrift-files-";
inline constexpr std::chrono::seconds kAttachmentLifetime{86'400};

// The name an attachment is written under: the last path part, without control characters, at most 120
// characters, blanks and double quotes trimmed from both ends, "attachment" when nothing is left; at most
// 255 bytes, a longer name cut from its stem so that its extension stays. None for "." and "..".
std::optional<std::string> attachment_file_name(std::string_view filename);

// The private folder under `temp_root` (made when missing); fails when it is not ours or not private.
std::expected<std::filesystem::path, std::string> attachment_folder(const std::filesystem::path& temp_root);

// Removes the files of `folder` last modified more than a day before `now`. Failures are skipped silently.
void sweep_attachment_folder(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Writes `bytes` as `folder`/`name` (a name made by attachment_file_name), replacing an earlier file of
// that name. The path written.
std::expected<std::filesystem::path, std::string> write_attachment(const std::filesystem::path& folder,
                                                                   const std::string& name, std::string_view bytes);

}  // namespace desktop_lib::commands
