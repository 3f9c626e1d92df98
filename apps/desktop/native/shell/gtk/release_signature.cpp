/*
 * Checks a downloaded release against a detached signature in base64 line format and a public key
 * file, then installs it. install_release runs the steps in order: the offered version must be
 * newer, the signature must verify over a hash of the bytes, and the signed trusted comment must
 * name exactly the offered file and version for this platform. Only then are the bytes written to
 * a temporary file beside the target and renamed over it.
 */
#include "shell/gtk/release_signature.hpp"

#include "shell/gtk/update_feed.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace desktop_lib::shell::gtk {
namespace {

// Key id length shared by key and signature blobs, which both begin with a two-byte algorithm tag
// followed by this id.
constexpr std::size_t kKeyIdBytes = 8;
// 2 + 8 + 32 = 42 bytes.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
// 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<std::string> refuse(const char* why) { return std::unexpected(std::string(why)); }

// A buffer as long as the text always fits, since decoded base64 is shorter than its text.
// Decoding uses the standard alphabet with no ignored characters, so any embedded whitespace fails
// the decode.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Splits on '\n' and strips one trailing '\r', so "a\r\nb\n" gives {"a", "b"}. A final newline
// adds no empty line, but blank lines in the middle are kept as empty views.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key line: the only line that is not a comment.
std::optional<std::vector<unsigned char>> read_public_key(std::string_view text) {
  // The first line that is neither empty nor a comment decides; if it is malformed, later lines
  // are not tried.
  for (std::string_view line : lines_of(text)) {
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    auto key = from_base64(line);
    // Besides its size, the key must carry the "Ed" algorithm tag.
    if (!key || key->size() != kPublicKeyBytes || (*key)[0] != 'E' || (*key)[1] != 'd') return std::nullopt;
    return key;
  }
  return std::nullopt;
}

// Accepts an optional leading 'v' or 'V' and dot-separated decimal parts: "v1.10.2" gives {1, 10,
// 2}. An empty part, as in "1..2" or "1.", or any suffix such as "2-beta" or "2 " fails the whole
// parse.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::expected<std::string, std::string> verify_release(std::string_view data, std::string_view signature,
                                                       std::string_view public_key) {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return refuse("The signature check is unavailable.");
  auto key = read_public_key(public_key);
  if (!key) return refuse("The update key is not a valid public key.");

  auto lines = lines_of(signature);
  // Expected layout: untrusted comment, signature, trusted comment, then the global signature; any
  // lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return refuse("The update signature is malformed.");
  }
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
    return refuse("The update signature is malformed.");
  }
  // Only prehashed signatures: the legacy form signs the whole file as one message.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return refuse("The update signature uses an unsupported algorithm.");
  // Bytes 2 to 9 of both blobs are the key id; a mismatch means a different signing key.
  if (!std::equal(sig->begin() + 2, sig->begin() + 2 + kKeyIdBytes, key->begin() + 2)) {
    return refuse("The update was signed with another key.");
  }
  const unsigned char* public_bytes = key->data() + 2 + kKeyIdBytes;
  const unsigned char* signature_bytes = sig->data() + 2 + kKeyIdBytes;

  // The prehashed form signs a BLAKE2b hash of the whole file, 64 bytes long, instead of the file
  // itself.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(signature_bytes, hash.data(), hash.size(), public_bytes) != 0) {
    return refuse("The update's signature does not match.");
  }

  // The global signature covers the 64 raw signature bytes followed by the trusted comment text,
  // which ties the comment to this particular signature.
  std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), public_bytes) != 0) {
    return refuse("The update's trusted comment does not match its signature.");
  }
  // The verified comment is returned so check_trusted_comment can match it against the offer.
  return std::string(trusted);
}

// Missing parts count as zero, so "1.2" equals "1.2.0" and "1.10" is newer than "1.9"; if either
// string fails to parse, the result is false.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto next = parse_version(candidate);
  auto now = parse_version(current);
  if (!next || !now) return false;
  std::size_t length = std::max(next->size(), now->size());
  next->resize(length, 0);
  now->resize(length, 0);
  return *next > *now;
}

namespace {

// Loops until every byte is written, continuing after short writes and retrying calls interrupted
// by a signal.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(std::string(std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

}  // namespace

// Version "1.4.0" gives "quenrift-1.4.0-" followed by feed_platform().
std::string release_file_for(std::string_view version) {
  return "quenrift-" + std::string(version) + "-" + std::string(feed_platform());
}

std::expected<void, std::string> check_trusted_comment(std::string_view comment, const OfferedRelease& offered) {
  std::optional<std::string_view> file;
  std::optional<std::string_view> version;
  // Fields are separated by spaces or tabs; only "file:" and "version:" fields are read and all
  // others are skipped, e.g. "timestamp:1 file:quenrift-1.4.0-x version:1.4.0".
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end);
    for (auto [name, slot] : {std::pair{std::string_view("file:"), &file}, std::pair{std::string_view("version:"), &version}}) {
      if (!field.starts_with(name)) continue;
      // A second field of the same name is refused rather than overwriting the first.
      if (*slot) return refuse("The update's signature names more than one file or version.");
      *slot = field.substr(name.size());
    }
  }
  if (!file || !version) return refuse("The update's signature does not name its file and version.");
  if (*version != offered.version || *file != offered.file) {
    return refuse("The update's signature is for another file or version than the one offered.");
  }
  // The signed file name also says which system the program is built for; a program for another one
  // would replace this one with a file this machine cannot run.
  if (*file != release_file_for(offered.version)) {
    return refuse("The update is not built for this system.");
  }
  return {};
}

std::expected<void, std::string> install_release(std::string_view bytes, std::string_view signature,
                                                 std::string_view public_key, const OfferedRelease& offered,
                                                 std::string_view current_version,
                                                 const std::filesystem::path& target) {
  // An equal, older or unparsable version is refused before any signature work.
  if (!is_newer_version(offered.version, current_version)) return refuse("The release is not newer than this version.");
  auto verified = verify_release(bytes, signature, public_key);
  if (!verified) return std::unexpected(verified.error());
  if (auto named = check_trusted_comment(*verified, offered); !named) return named;

  // The temporary file sits in the target's directory, so the rename stays on one filesystem and
  // replaces the target in one step.
  std::string temp = (target.parent_path() / ".quenrift-update-XXXXXX").string();
  // mkostemp rewrites the trailing XXXXXX of temp in place, so temp then holds the real name used
  // by rename and unlink.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("The update could not be written: " + std::string(std::strerror(errno)));
  auto written = write_all(fd, bytes);
  // Each step runs only while no error has occurred, but the descriptor is always closed, and the
  // first error is the one kept.
  if (written && ::fchmod(fd, 0755) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  if (written && ::fsync(fd) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  if (::close(fd) != 0 && written) written = std::unexpected(std::string(std::strerror(errno)));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = std::unexpected(std::string(std::strerror(errno)));
  }
  // On failure the temporary file is removed; after a successful rename it no longer exists under
  // that name.
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected("The update could not be written: " + written.error());
  }
  return {};
}

}  // namespace desktop_lib::shell::gtk
