#pragma once
// Message text: turns what a mail server sends into text a person can read. Every function is pure: no
// state, no input or output, never fails; undecodable input degrades to readable text. Results are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text {

// Header decoding and plain text.
inline constexpr std::size_t header_max_chars = 500;
inline constexpr std::size_t body_max_chars = 200000;

// A header value ready to show: RFC 2047 decoded (on any decoding error the raw bytes as lossy UTF-8),
// without NUL characters, at most 500 characters before the cut marker.
std::string decode_header(std::string_view raw);
// The plain text of a whole raw message (text/plain wins over text/html anywhere in the tree), at most
// 200,000 characters before the cut marker.
std::string extract_text(std::string_view raw);
// The text without the multipart preamble line, on one line.
std::string strip_preamble(std::string_view text);
// Whether the text still carries MIME structure.
bool looks_like_mime(std::string_view text);
// HTML reduced to text with line breaks for block elements.
std::string html_to_text(std::string_view html);
// The text without the elements `name` (lower case) and their content.
std::string strip_element(std::string_view text, std::string_view name);
// Named and numeric character references replaced, in one pass.
std::string decode_entities(std::string_view text);
// The text trimmed, or its first `max` characters followed by "\n\n…".
std::string limit_chars(std::string_view text, std::size_t max);

// Preview cleaning.
inline constexpr std::size_t preview_max_chars = 180;

// Markup and noise removed; the remaining words on one line, separated by single spaces.
std::string clean_preview_markup(std::string_view text);
// Invisible characters removed, white space collapsed, cut to at most 180 characters at a word end.
std::string squash_preview(std::string_view text);

}  // namespace quenrift_mail_core::text
