#pragma once
// The two bodies the reader shows for a message: its plain text and its HTML made safe to display. Mail
// HTML is hostile input; `sanitize_email_html` is the program's one cleaning configuration (also used for
// saved signatures and outgoing HTML). Pure functions: no state, never fail, results are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text {

// HTML nested deeper than this (estimated before parsing) is treated as unusable: the parser's cost grows
// with the square of the depth, so a few hundred kilobytes of nested tags would freeze the reader.
inline constexpr std::size_t max_html_depth = 4096;
// Inline images stop being substituted into a body before it would grow past this size.
inline constexpr std::size_t max_inlined_html_bytes = 32u * 1024u * 1024u;
// Largest inline image (decoded bytes) put into the HTML as a data URL.
inline constexpr std::size_t max_inline_image_bytes = 1'500'000;

struct RenderedBody {
  std::string text;  // the plain text (`extract_text`)
  std::string html;  // the sanitised HTML body; empty when the message has no usable HTML part
};

// The plain text and the sanitised HTML body of a raw RFC 5322 message, with the images the message
// carries inline (referenced by "cid:") put into the HTML as data URLs.
RenderedBody render_body(std::string_view raw);

// The HTML parsed as a fragment and rebuilt from allow-lists of tags, attributes and URL schemes; links
// open in a new browsing context without opener or referrer; comments, scripts, titles, foreign (SVG and
// MathML) content and "javascript:" / "expression(" go. Empty when the input nests too deeply.
std::string sanitize_email_html(std::string_view html);

}  // namespace quenrift_mail_core::text
