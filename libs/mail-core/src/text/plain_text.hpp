#pragma once
// The walk that finds a message's text bodies, shared by the plain-text extraction.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// Fills each empty slot with the first non-blank text/plain (resp. text/html) body of `part` and its
// sub-parts, depth-first in document order. Bodies are kept untrimmed; failed or blank ones are passed over.
// Text bodies are taken out of the tree (see `Node::take_text`).
void collect_parts(mime::Node& part, std::optional<std::string>& plain, std::optional<std::string>& html);

// The enclosed messages a message shows when it has no text of its own: those of `part` and its
// sub-parts, in document order, without those inside another enclosed message.
void collect_enclosures(mime::Node& part, std::vector<mime::Node*>& out);

// The heading an enclosed message is shown under: its From, Subject and Date (those it has), decoded.
std::vector<std::pair<std::string_view, std::string>> enclosure_heading(const mime::Node& message);

// Bytes of enclosed messages' text gathered at most: more than the shown text can ever hold.
inline constexpr std::size_t max_enclosed_text_bytes = 4 * 200000 + 4;

// The text of the enclosed messages of a message without text of its own: each under its heading,
// separated by blank lines; an enclosed message without text of its own shows its own enclosed
// messages the same way. Untrimmed and uncut.
std::string enclosed_text(mime::Node& root);

// A message's own text (plain wins, else HTML as text) followed by the later text parts it shows, else
// its enclosed messages' text as `enclosed_text` gives it. Untrimmed and uncut; text bodies are taken out
// of the tree.
std::string message_text(mime::Node& root);

// The texts of the inline parts a message shows after its first text part (see shown_parts.hpp), HTML
// ones as text, in order; to be read before `collect_parts` takes bodies out of the tree. Gathering stops
// past more than the shown text can ever hold.
std::vector<std::string> later_text_parts(const mime::Node& message);

// The first text followed by the later ones, each trimmed, separated by blank lines; the first alone and
// untouched when there are none.
std::string with_later_text_parts(std::string first, const std::vector<std::string>& later);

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
