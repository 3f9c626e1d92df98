#pragma once
// Identifiers that must not be guessable (account ids, sign-in state, PKCE verifiers): random UUIDs of
// version 4 from the operating system's cryptographic generator, never from a seeded PRNG.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace desktop_lib::runtime {

// Sixteen random bytes with the version (4) and variant bits of RFC 9562 set.
std::array<std::uint8_t, 16> uuid_v4_bytes();

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string new_uuid();
// The same 32 digits without hyphens.
std::string new_uuid_hex();

// Whether `text` is a UUID in its 36-character hyphenated form (either letter case).
bool is_uuid(std::string_view text);

}  // namespace desktop_lib::runtime
