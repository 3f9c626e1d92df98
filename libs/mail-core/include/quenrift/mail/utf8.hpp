#pragma once
// UTF-8 helpers shared by the whole program. "Characters" are Unicode scalar values; white space is the
// Unicode White_Space property; case folding touches ASCII letters only and keeps byte offsets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::utf8 {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes consumed
};

// The scalar value starting at byte `pos`, or none when the bytes there are not well-formed UTF-8.
std::optional<Decoded> decode(std::string_view text, std::size_t pos);
bool valid(std::string_view text);
void append(std::string& out, char32_t scalar);

// Invalid input: each maximal invalid subpart counts as (and becomes) one U+FFFD.
std::size_t count_chars(std::string_view text);
std::string_view take_chars(std::string_view text, std::size_t count);
// `take_chars` and whether what it took is valid UTF-8, in one walk.
struct Head {
  std::string_view text;
  bool valid = true;
};
Head take_checked_chars(std::string_view text, std::size_t count);
std::string to_lossy(std::string_view bytes);

bool is_white_space(char32_t scalar);
bool is_blank(std::string_view text);
std::string_view trim(std::string_view text);
bool contains_white_space(std::string_view text);

std::string ascii_lower(std::string_view text);
// Byte offset of the first case-blind (ASCII) match, or npos. An empty needle matches at 0.
std::size_t find_case_blind(std::string_view haystack, std::string_view needle);
// Every occurrence of `needle` replaced; an empty needle changes nothing.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement);

}  // namespace quenrift_mail_core::utf8
