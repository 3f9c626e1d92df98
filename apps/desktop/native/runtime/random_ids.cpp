/*
 * Fills bytes from getrandom, sets the UUID version and variant bits, and renders them as
 * lower-case hex with or without hyphens; is_uuid checks only the hyphenated shape.
 */
#include "runtime/random_ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace desktop_lib::runtime {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// getrandom blocks only until the kernel's pool is first seeded; a short read is continued.
void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      // An interrupted call is retried; any other failure ends the process rather than return
      // unfilled bytes.
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: nothing safe is left to do
    }
    done += static_cast<std::size_t>(got);
  }
}

std::string hex_of(const std::array<std::uint8_t, 16>& bytes, bool hyphens) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // Byte 6's high nibble becomes 4 and byte 8's top two bits become 10: 0xff gives 0x4f and 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string new_uuid() { return hex_of(uuid_v4_bytes(), true); }

std::string new_uuid_hex() { return hex_of(uuid_v4_bytes(), false); }

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the shape is checked: any hex digit passes in the version and variant places.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace desktop_lib::runtime
