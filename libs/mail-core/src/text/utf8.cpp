// Written by hand: the program needs a strict decoder with one fixed rule for broken input (each maximal
// invalid subpart is one character) in every count, cut and lossy conversion, and ASCII-only case folding
// that never consults the locale. All of it runs in one pass, so multi-megabyte bodies stay linear.

#include "quenrift/mail/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenrift_mail_core::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step through the text: a scalar value, or (when `scalar` is empty) one maximal invalid subpart.
struct Step {
  std::optional<char32_t> scalar;
  std::size_t length;
};

std::uint8_t byte_at(std::string_view text, std::size_t pos) { return static_cast<std::uint8_t>(text[pos]); }

// The allowed range of the byte right after the lead; this is where overlongs (E0, F0), surrogates (ED)
// and values past U+10FFFF (F4) are refused, so a broken sequence stops at the right byte.
struct LeadRule {
  std::size_t length;  // 0: the byte cannot start a sequence
  std::uint8_t second_low;
  std::uint8_t second_high;
};

LeadRule lead_rule(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};  // continuation bytes, and C0/C1 which only make overlongs
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// In line: it is the inner step of every character walk.
[[gnu::always_inline]] inline Step step(std::string_view text, std::size_t pos) {
  const std::uint8_t lead = byte_at(text, pos);
  const LeadRule rule = lead_rule(lead);
  if (rule.length == 1) return {lead, 1};
  if (rule.length == 0) return {std::nullopt, 1};

  char32_t value = lead & (0xFF >> (rule.length + 1));
  for (std::size_t i = 1; i < rule.length; ++i) {
    if (pos + i >= text.size()) return {std::nullopt, i};
    const std::uint8_t next = byte_at(text, pos + i);
    const std::uint8_t low = i == 1 ? rule.second_low : 0x80;
    const std::uint8_t high = i == 1 ? rule.second_high : 0xBF;
    if (next < low || next > high) return {std::nullopt, i};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, rule.length};
}

// The end of the run of ASCII bytes starting at `pos`, eight bytes at a time: message bodies are mostly
// ASCII, and the per-character step is what makes multi-megabyte passes slow.
std::size_t ascii_run_end(std::string_view text, std::size_t pos) {
  while (pos + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  while (pos < text.size() && byte_at(text, pos) < 0x80) ++pos;
  return pos;
}

bool is_ascii_white_space(std::uint8_t byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Knuth–Morris–Pratt over bytes, so a search never degrades to haystack × needle on long input.
class Matcher {
public:
  Matcher(std::string_view needle, bool case_blind)
      : needle_(needle), case_blind_(case_blind), failure_(needle.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      while (k > 0 && !same(needle_[i], needle_[k])) k = failure_[k - 1];
      if (same(needle_[i], needle_[k])) ++k;
      failure_[i] = k;
    }
  }

  // Start of the first match at or after `from`, or npos. The needle must not be empty.
  std::size_t find(std::string_view haystack, std::size_t from) const {
    std::size_t k = 0;
    for (std::size_t i = from; i < haystack.size(); ++i) {
      while (k > 0 && !same(haystack[i], needle_[k])) k = failure_[k - 1];
      if (same(haystack[i], needle_[k])) ++k;
      if (k == needle_.size()) return i + 1 - k;
    }
    return std::string_view::npos;
  }

private:
  static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  bool same(char a, char b) const { return case_blind_ ? fold(a) == fold(b) : a == b; }

  std::string_view needle_;
  bool case_blind_;
  std::vector<std::size_t> failure_;
};

}  // namespace

std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const Step s = step(text, pos);
  if (!s.scalar) return std::nullopt;
  return Decoded{*s.scalar, s.length};
}

bool valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    pos = ascii_run_end(text, pos);
    if (pos == text.size()) break;
    const Step s = step(text, pos);
    if (!s.scalar) return false;
    pos += s.length;
  }
  return true;
}

// A surrogate or a value past U+10FFFF has no UTF-8 form; it becomes U+FFFD rather than broken bytes.
void append(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacement;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t run_end = ascii_run_end(text, pos);
    count += run_end - pos;
    pos = run_end;
    if (pos == text.size()) break;
    pos += step(text, pos).length;
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t count) { return take_checked_chars(text, count).text; }

Head take_checked_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  std::size_t taken = 0;
  bool all_valid = true;
  while (taken < count && pos < text.size()) {
    if (byte_at(text, pos) < 0x80) {
      const std::size_t run = std::min(ascii_run_end(text, pos) - pos, count - taken);
      pos += run;
      taken += run;
      continue;
    }
    const Step s = step(text, pos);
    all_valid = all_valid && s.scalar.has_value();
    pos += s.length;
    ++taken;
  }
  return {text.substr(0, pos), all_valid};
}

std::string to_lossy(std::string_view bytes) {
  if (valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step s = step(bytes, pos);
    if (s.scalar) {
      out.append(bytes.substr(pos, s.length));
    } else {
      append(out, kReplacement);
    }
    pos += s.length;
  }
  return out;
}

bool is_white_space(char32_t scalar) {
  if (scalar < 0x80) return is_ascii_white_space(static_cast<std::uint8_t>(scalar));
  switch (scalar) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return scalar >= 0x2000 && scalar <= 0x200A;
  }
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

namespace {

// The end of the text without its trailing white space, found from the back. A white-space character is a
// lead byte and at most three continuation bytes; the forward reading starts a character at every lead
// byte, so the last character read from its lead byte is the one a forward pass would end with, and a
// broken sequence there is no white space either way.
std::size_t visible_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::uint8_t last = byte_at(text, end - 1);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80) --start;
    const Step s = step(text, start);
    if (s.length != end - start || !s.scalar || !is_white_space(*s.scalar)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string_view trim(std::string_view text) {
  const std::size_t end = visible_end(text);
  std::size_t first = 0;
  while (first < end) {
    const std::uint8_t byte = byte_at(text, first);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      ++first;
      continue;
    }
    const Step s = step(text, first);
    if (!s.scalar || !is_white_space(*s.scalar)) break;
    first += s.length;
  }
  return text.substr(first, end - first);
}

bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (byte_at(text, pos) < 0x80) {
      if (is_ascii_white_space(byte_at(text, pos))) return true;
      ++pos;
      continue;
    }
    const Step s = step(text, pos);
    if (s.scalar && is_white_space(*s.scalar)) return true;
    pos += s.length;
  }
  return false;
}

// Eight bytes at a time: in each byte below 0x80, the 0x20 bit is set where the byte lies in 'A'..'Z'. The
// additions work on the low seven bits of each byte, so no carry crosses into the next byte.
std::string ascii_lower(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::string out(text);
  char* const data = out.data();
  std::size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    const std::uint64_t low7 = word & ~kHighBits;
    const std::uint64_t at_least_a = low7 + kOnes * (0x80 - 'A');
    const std::uint64_t past_z = low7 + kOnes * (0x80 - 'Z' - 1);
    const std::uint64_t upper = at_least_a & ~past_z & ~word & kHighBits;
    word |= upper >> 2;
    std::memcpy(data + i, &word, 8);
  }
  for (; i < out.size(); ++i) {
    if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
  }
  return out;
}

std::size_t find_case_blind(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  return Matcher(needle, true).find(haystack, 0);
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return std::string(text);
  const Matcher matcher(needle, false);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = matcher.find(text, 0); hit != std::string_view::npos; hit = matcher.find(text, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace quenrift_mail_core::utf8
