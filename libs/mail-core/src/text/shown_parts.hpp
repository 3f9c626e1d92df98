#pragma once
// What the reader shows of a message as its body: the text parts that make up its text and its HTML,
// and the images its HTML shows through "cid:" references. The text, the HTML and the file list all ask
// here, so that a part the reader shows is never also listed as a file, and a part it does not show
// (a named text part beside the body, a PDF marked inline) is.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/mime.hpp"

namespace quenrift_mail_core::text {

// The message's own parts (enclosed messages aside) that make up one view of its body, in the order
// shown: the view's first part, then every later inline text part (a text/plain or text/html leaf with
// a Content-Type of its own, without a file name, not disposed as an attachment, with something to read)
// that is not an alternative of a part already shown. Where a multipart/alternative has no shown part yet, the text keeps to its
// first plain alternative and the HTML to its last HTML one.
// - the text starts at the first non-blank text/plain part, else at the first non-blank text/html part;
// - the HTML starts at the first non-blank text/html part; it is empty when the message has none.
std::vector<const mime::Node*> shown_text_parts(const mime::Node& message);
std::vector<const mime::Node*> shown_html_parts(const mime::Node& message);

// Whether the message has more than one text/plain or text/html part of its own (a cheap test: with one,
// nothing is shown after the first).
bool has_more_than_one_text_part(const mime::Node& message);

// Whether a part's body, decoded, holds a character that is not white space (one that cannot be
// decoded holds none).
bool has_visible_text(const mime::Node& part);

// The Content-ID as written between its angle brackets; none when the part has no usable one.
std::optional<std::string> content_id(const mime::Node& part);

// The Content-IDs that "cid:" references in the HTML name.
std::unordered_set<std::string> cid_references(std::string_view html);

}  // namespace quenrift_mail_core::text
