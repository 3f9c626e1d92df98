// Base64 and quoted-printable, written here because header words and data from the page need a strict
// Base64 decoder that reports broken input, while MIME bodies are decoded leniently.

#include "text/codec.hpp"

#include <array>
#include <cstdint>

namespace quenrift_mail_core::text::codec {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotBase64 = -1;

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(kNotBase64);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

std::int8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }


// Collects 6-bit groups and emits bytes; `count` groups of a final, incomplete quantum are flushed. The
// output is sized once up front and written through a cursor: a per-byte push_back dominated decoding.
class Base64Sink {
 public:
  explicit Base64Sink(std::size_t size_hint) : out_(size_hint / 4 * 3 + 3, '\0'), cursor_(out_.data()) {}
  void push(std::int8_t value) {
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value);
    if (++count_ == 4) {
      cursor_[0] = static_cast<char>(bits_ >> 16);
      cursor_[1] = static_cast<char>(bits_ >> 8);
      cursor_[2] = static_cast<char>(bits_);
      cursor_ += 3;
      bits_ = 0;
      count_ = 0;
    }
  }
  // Where whole quanta are written directly (only when no quantum is pending); `advance` commits them.
  char* cursor() { return cursor_; }
  void advance_to(char* cursor) { cursor_ = cursor; }
  std::size_t pending() const { return count_; }
  // A quantum of 2 groups gives 1 byte, of 3 groups 2 bytes; a single group carries no whole byte.
  void flush() {
    if (count_ == 2) *cursor_++ = static_cast<char>(bits_ >> 4);
    if (count_ == 3) {
      cursor_[0] = static_cast<char>(bits_ >> 10);
      cursor_[1] = static_cast<char>(bits_ >> 2);
      cursor_ += 2;
    }
    bits_ = 0;
    count_ = 0;
  }
  std::string take() {
    out_.resize(static_cast<std::size_t>(cursor_ - out_.data()));
    return std::move(out_);
  }

 private:
  std::string out_;
  char* cursor_;
  std::uint32_t bits_ = 0;
  std::size_t count_ = 0;
};

// Each character's six bits already shifted to its place in a quantum, one table per place; a character
// outside the alphabet sets the top bit, so one test after OR-ing four lookups checks the whole quantum.
constexpr std::uint32_t kOutside = 0x80000000u;
using PlaceTable = std::array<std::uint32_t, 256>;
constexpr PlaceTable make_place(unsigned shift) {
  PlaceTable table{};
  for (std::size_t c = 0; c < 256; ++c) {
    table[c] = kValues[c] == kNotBase64 ? kOutside : static_cast<std::uint32_t>(kValues[c]) << shift;
  }
  return table;
}
constexpr std::array<PlaceTable, 4> kPlaces = {make_place(18), make_place(12), make_place(6), make_place(0)};

// Decodes whole quanta of four alphabet characters from `pos` while no quantum is pending; stops at the
// first quantum holding anything else, which the caller's character-by-character rule then handles.
std::size_t decode_quanta(std::string_view text, std::size_t pos, Base64Sink& sink) {
  if (sink.pending() != 0) return pos;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char* cursor = sink.cursor();
  const auto quantum = [&](std::size_t at) {
    return kPlaces[0][bytes[at]] | kPlaces[1][bytes[at + 1]] | kPlaces[2][bytes[at + 2]] | kPlaces[3][bytes[at + 3]];
  };
  while (pos + 4 <= text.size()) {
    const std::uint32_t bits = quantum(pos);
    if ((bits & kOutside) != 0) break;
    cursor[0] = static_cast<char>(bits >> 16);
    cursor[1] = static_cast<char>(bits >> 8);
    cursor[2] = static_cast<char>(bits);
    cursor += 3;
    pos += 4;
  }
  sink.advance_to(cursor);
  return pos;
}

std::optional<std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  Base64Sink sink(text.size());
  const std::string_view data = text.substr(0, text.size() - padding);
  for (std::size_t i = decode_quanta(data, 0, sink); i < data.size(); ++i) {
    const std::int8_t value = value_of(data[i]);
    if (value == kNotBase64) return std::nullopt;
    sink.push(value);
  }
  if (padding > 0 && sink.pending() != 4 - padding) return std::nullopt;
  sink.flush();
  return sink.take();
}

// A MIME body: characters outside the alphabet are ignored (RFC 2045 6.8: line breaks, and the stray
// line a broken mailer leaves inside a body, must not cost the reader the whole text). Padding ends a
// chunk; alphabet characters after it start a further chunk glued on.
std::optional<std::string> decode_body(std::string_view text) {
  Base64Sink sink(text.size());
  bool padded = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!padded) {
      i = decode_quanta(text, i, sink);
      if (i == text.size()) break;
    }
    const char c = text[i];
    if (c == '=') {
      padded = true;
      continue;
    }
    const std::int8_t value = value_of(c);
    if (value == kNotBase64) continue;
    if (padded) {  // data after padding: a further encoded chunk glued on
      sink.flush();
      padded = false;
    }
    sink.push(value);
  }
  sink.flush();
  return sink.take();
}

std::string decode_lenient(std::string_view text) {
  Base64Sink sink(text.size());
  for (std::size_t i = decode_quanta(text, 0, sink); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') break;
    const std::int8_t value = value_of(c);
    if (value != kNotBase64) sink.push(value);
  }
  sink.flush();
  return sink.take();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length of a soft line break starting at the "=" at `pos` (blanks, then CR LF or LF), or 0.
std::size_t soft_break_length(std::string_view text, std::size_t pos) {
  std::size_t at = pos + 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '\n') return at + 1 - pos;
  if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') return at + 2 - pos;
  if (at == text.size()) return at - pos;  // "=" at the very end: a break the cut-off text never got
  return 0;
}

std::string decode_qp(std::string_view text, bool underscore_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '_' && underscore_is_space) {
      out.push_back(' ');
      ++i;
      continue;
    }
    if (c != '=') {
      // Copy the whole run up to the next byte that means something, not one byte at a time.
      const std::size_t next = underscore_is_space ? text.find_first_of("=_", i) : text.find('=', i);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 3;
      continue;
    }
    if (const std::size_t length = soft_break_length(text, i); length > 0) {
      i += length;
      continue;
    }
    out.push_back('=');
    ++i;
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Rule rule) {
  switch (rule) {
    case Base64Rule::strict: return decode_strict(text);
    case Base64Rule::body: return decode_body(text);
    case Base64Rule::lenient: return decode_lenient(text);
  }
  return std::nullopt;
}

std::string quoted_printable_decode(std::string_view text) { return decode_qp(text, false); }
std::string q_decode(std::string_view text) { return decode_qp(text, true); }

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "7bit", "8bit" and the ways they get misspelt: a separator before "bit" ("7-bit", "8 bit", "8_bit")
// and a plural ("7bits").
bool is_seven_or_eight_bit(std::string_view word) {
  if (word.empty() || (word[0] != '7' && word[0] != '8')) return false;
  word.remove_prefix(1);
  if (!word.empty() && (word[0] == '-' || word[0] == ' ' || word[0] == '\t' || word[0] == '_')) word.remove_prefix(1);
  return word == "bit" || word == "bits";
}

}  // namespace

TransferEncoding transfer_encoding(std::string_view value) {
  // Lower-case copy without comments, quotes and line breaks, up to the first ";".
  std::string text;
  int comment = 0;
  for (const char c : value) {
    if (comment == 0 && c == ';') break;
    if (c == '(') ++comment;
    else if (c == ')' && comment > 0) --comment;
    else if (comment == 0 && c != '"' && c != '\r' && c != '\n') text.push_back(ascii_lower(c));
  }
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return TransferEncoding::identity;
  const std::size_t last = text.find_last_not_of(" \t");
  const std::string_view trimmed = std::string_view(text).substr(first, last + 1 - first);
  if (is_seven_or_eight_bit(trimmed)) return TransferEncoding::identity;
  const std::string_view token = trimmed.substr(0, trimmed.find_first_of(" \t"));
  if (is_seven_or_eight_bit(token) || token == "binary") return TransferEncoding::identity;
  if (token == "base64") return TransferEncoding::base64;
  if (token == "quoted-printable") return TransferEncoding::quoted_printable;
  if (token == "uuencode" || token == "x-uuencode" || token == "x-uue") return TransferEncoding::uuencode;
  return TransferEncoding::unknown;
}

}  // namespace quenrift_mail_core::text::codec
