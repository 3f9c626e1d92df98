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

// Puts a downloaded program in place of `target`, but only a later version whose signature verifies: the
// exact verified bytes go into a temporary file beside the target, reach the disk, and are renamed over
// it, so the program is either wholly old or wholly new.
std::expected<void, std::string> install_release(std::string_view bytes, std::string_view signature,
                                                 std::string_view public_key, std::string_view version,
                                                 std::string_view current_version,
                                                 const std::filesystem::path& target);

}  // namespace desktop_lib::shell::gtk
