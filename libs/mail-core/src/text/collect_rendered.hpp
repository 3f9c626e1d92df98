#pragma once
// The parts of a MIME tree that make up the HTML body the reader shows: the first HTML text and the
// images the message carries for it, keyed by Content-ID.

#include <optional>
#include <string>
#include <unordered_map>

#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// Content-ID (without angle brackets) to "data:<type>;base64,<bytes>" URL.
using ImageMap = std::unordered_map<std::string, std::string>;

// Depth-first in document order: fills `html` with the first non-blank text/html body when it is still
// empty, and `images` with every image part that has a Content-ID and 1 to 1,500,000 decoded bytes (a
// later part with the same Content-ID replaces an earlier one).
void collect_rendered(const mime::Node& part, std::optional<std::string>& html, ImageMap& images);

// Every "cid:<Content-ID>" in the HTML replaced by the image's data URL (exact, case-sensitive, anywhere),
// as long as the HTML stays within `max_inlined_html_bytes`; references beyond that bound stay as written.
std::string inline_images(std::string html, const ImageMap& images);

}  // namespace quenrift_mail_core::text
