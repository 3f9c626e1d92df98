/*
 * Encodes by handing off to the mail core, and decodes strictly with a 256-entry table built at
 * compile time. The table maps each alphabet character to its 6-bit value and every other byte to
 * kInvalid. Decoding walks the text four characters at a time, so a bad length, a character
 * outside the alphabet or an '=' before the last group yields nullopt.
 */
#include "commands/base64.hpp"

#include <array>
#include <cstdint>

#include "text/codec.hpp"

namespace desktop_lib::commands {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> decoding_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecoding = decoding_table();

}  // namespace

// The mail core's encoder already writes exactly this form.
std::string base64_encode(std::string_view bytes) { return quenrift_mail_core::text::codec::base64_encode(bytes); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded: two '=' give 2 and one trailing '=' gives 1. A lone '='
    // in third place counts as data and then fails the table lookup.
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::uint8_t value = kDecoding[static_cast<unsigned char>(text[i + k])];
      if (value == kInvalid) return std::nullopt;
      n = n << 6 | value;
    }
    // Shifting by six bits per padding character lines the group up as if four characters were
    // read; e.g. two characters of value 16 give 1040, shifted by 12 to 0x410000, which yields one
    // byte 0x41.
    n <<= 6 * padding;
    // Bits that the padding leaves unused must be zero, or two texts would decode to the same bytes.
    if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) return std::nullopt;
    out += static_cast<char>(n >> 16 & 0xff);
    if (padding < 2) out += static_cast<char>(n >> 8 & 0xff);
    if (padding < 1) out += static_cast<char>(n & 0xff);
  }
  // Empty input passes every check and decodes to an empty string.
  return out;
}

}  // namespace desktop_lib::commands
