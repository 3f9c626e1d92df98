#include "commands/attachment_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <quenrift/mail/parties.hpp>

#include "runtime/random_ids.hpp"

namespace desktop_lib::commands {
namespace {

// Files being written carry this name until they are complete; the sweep removes any left behind.
constexpr char kPartialFilePrefix[] = ".partial-";

constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxNameBytes = 255;
constexpr char kFallbackName[] = "attachment";

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The byte length of the UTF-8 sequence starting at `i`; a broken sequence counts as one byte.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
  return length;
}

bool is_control(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first <= 0x1f || first == 0x7f;
  // U+0080 to U+009F are C2 80 to C2 9F.
  return character.size() == 2 && first == 0xc2 && static_cast<unsigned char>(character[1]) <= 0x9f;
}

bool is_blank_or_quote(std::string_view character) {
  if (character == "\"") return true;
  if (character.size() == 1) return character == " " || (character[0] >= '\t' && character[0] <= '\r');
  // The Unicode spaces that are not ASCII: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000.
  static constexpr std::array<std::string_view, 17> kSpaces{
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
      "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe3\x80\x80"};
  for (std::string_view space : kSpaces)
    if (character == space) return true;
  return character == "\xe2\x80\xaf" || character == "\xe2\x81\x9f";
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(text, i);
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

std::expected<std::filesystem::path, std::string> failure(std::string what) { return std::unexpected(std::move(what)); }

}  // namespace

std::optional<std::string> attachment_file_name(std::string_view filename) {
  const std::size_t cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::vector<std::string_view> kept;
  for (std::string_view character : characters(last)) {
    if (kept.size() == kMaxNameChars) break;
    if (!is_control(character)) kept.push_back(character);
  }
  std::size_t begin = 0;
  std::size_t end = kept.size();
  while (begin < end && is_blank_or_quote(kept[begin])) ++begin;
  while (end > begin && is_blank_or_quote(kept[end - 1])) --end;
  std::string trimmed;
  for (std::size_t i = begin; i < end; ++i) trimmed += kept[i];
  // Cut as the attachment list cuts names, from the stem: the file keeps the extension it opens by.
  const std::string name = quenrift_mail_core::text::cut_file_name(trimmed, kMaxNameChars, kMaxNameBytes);
  if (name.empty()) return std::string(kFallbackName);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

std::expected<std::filesystem::path, std::string> attachment_folder(const std::filesystem::path& temp_root) {
  const std::filesystem::path folder = temp_root / (kAttachmentFolderPrefix + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot make the folder");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return failure("cannot open the folder");
  struct stat info {};
  if (::fstat(dir.fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return failure("the folder is not ours");
  if ((info.st_mode & 0077) != 0 && ::fchmod(dir.fd, 0700) != 0) return failure("the folder is not private");
  return folder;
}

void sweep_attachment_folder(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return;
  const int listed = ::dup(dir.fd);
  if (listed < 0) return;
  std::unique_ptr<DIR, DirClose> entries(::fdopendir(listed));
  if (!entries) {
    ::close(listed);
    return;
  }
  const auto oldest = std::chrono::system_clock::to_time_t(now - kAttachmentLifetime);
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(dir.fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
    if (info.st_mtime < oldest) (void)::unlinkat(dir.fd, entry->d_name, 0);
  }
}

std::expected<std::filesystem::path, std::string> write_attachment(const std::filesystem::path& folder,
                                                                   const std::string& name, std::string_view bytes) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return failure("cannot open the folder");
  // The bytes go to a file of our own making under a fresh name first and then take the name in one step:
  // an earlier file or a planted link of that name is replaced, never written through, and two writers of
  // the same name both succeed, the later one winning.
  const std::string temporary = kPartialFilePrefix + runtime::new_uuid_hex();
  Fd file(::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return failure("cannot create the file");
  auto discard = [&](std::string what) {
    (void)::unlinkat(dir.fd, temporary.c_str(), 0);
    return failure(std::move(what));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return discard("cannot write the file");
    written += static_cast<std::size_t>(n);
  }
  const int closing = file.fd;
  file.fd = -1;
  if (::close(closing) != 0) return discard("cannot write the file");
  if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) return discard("cannot replace the file");
  return folder / name;
}

}  // namespace desktop_lib::commands
