#pragma once
// The walk that finds a message's text bodies, shared by the plain-text extraction.

#include <optional>
#include <string>
#include <string_view>

#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// Fills each empty slot with the first non-blank text/plain (resp. text/html) body of `part` and its
// sub-parts, depth-first in document order. Bodies are kept untrimmed; failed or blank ones are passed over.
// Text bodies are taken out of the tree (see `Node::take_text`).
void collect_parts(mime::Node& part, std::optional<std::string>& plain, std::optional<std::string>& html);

// The whole lines of what `html_to_text` makes of the start of `html` (about `head_bytes` of it), as they
// stand before its final trim: every line of the result is a line of the whole conversion, in the same
// place. None when the start does not settle them (an element, tag or reference runs past the cut) or when
// `html` is not longer than `head_bytes`.
std::optional<std::string> html_text_of_head(std::string_view html, std::size_t head_bytes);

// The text split into lines at line feeds (a carriage return before the line feed belongs to the break; a
// final line feed starts no further line).
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string_view::npos) {
      visit(text.substr(begin));
      return;
    }
    std::size_t end = feed;
    if (end > begin && text[end - 1] == '\r') --end;
    visit(text.substr(begin, end - begin));
    begin = feed + 1;
  }
}

}  // namespace quenrift_mail_core::text
