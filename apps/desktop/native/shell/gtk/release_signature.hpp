#pragma once
// The signature check that every downloaded release must pass before it is installed: a minisign
// signature (Ed25519 over the BLAKE2b-512 hash of the file, plus a second signature over the trusted
// comment) made with the one key built into the program. The format is small and fixed, so it is read
// here; the cryptography is libsodium's.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace desktop_lib::shell::gtk {

// `public_key`: the key line of a minisign public key file (base64), or the whole file.
// `signature`: the whole .minisig file. The trusted comment on success.
std::expected<std::string, std::string> verify_release(std::string_view data, std::string_view signature,
                                                       std::string_view public_key);

// True when `candidate` is a later version than `current` (dotted decimal numbers, "v" prefix allowed;
// anything unreadable is never newer).
bool is_newer_version(std::string_view candidate, std::string_view current);

// What the feed offered: a version, and the file (the last part of the release's address) that holds it.
struct OfferedRelease {
  std::string version;
  std::string file;
};

// The file a release of `version` for this system is published as: "quenrift-<version>-<platform>", the
// platform as the feed names this build's (feed_platform()), e.g. "quenrift-0.2.0-linux-x86_64".
std::string release_file_for(std::string_view version);

// Whether a release's trusted comment names what was offered, and a release for this system: its "file"
// must be release_file_for(its version). The comment is fields "name:value"
// separated by white space (tabs or spaces), as the signing tool writes them, for instance
// "timestamp:1765432100\tfile:quenrift-0.2.0-linux-x86_64\tversion:0.2.0"; its "file" and "version"
// fields must each be there once and equal the offered file and version exactly.
std::expected<void, std::string> check_trusted_comment(std::string_view comment, const OfferedRelease& offered);

// Puts a downloaded program in place of `target`, but only a later version whose signature verifies and
// whose trusted comment names the offered version and file (the feed is not signed: without this, a feed
// could offer an old release, correctly signed, as a new version): the exact verified bytes go into a
// temporary file beside the target, reach the disk, and are renamed over it, so the program is either
// wholly old or wholly new.
std::expected<void, std::string> install_release(std::string_view bytes, std::string_view signature,
                                                 std::string_view public_key, const OfferedRelease& offered,
                                                 std::string_view current_version,
                                                 const std::filesystem::path& target);

}  // namespace desktop_lib::shell::gtk
