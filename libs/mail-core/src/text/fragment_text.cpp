// Body fragments read with the structure the server reported. A fragment may stop anywhere: inside a
// base64 group, a quoted-printable escape, a part's headers or a character.

#include "text/fragment_text.hpp"

#include <algorithm>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/charset.hpp"
#include "text/codec.hpp"
#include "text/mime.hpp"
#include "text/plain_text.hpp"

namespace quenrift_mail_core::text {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An escape the cut left unfinished ("=" or "=X" at the very end) is no text.
std::string_view without_cut_escape(std::string_view text) {
  if (text.ends_with('=')) return text.substr(0, text.size() - 1);
  if (text.size() >= 2 && text[text.size() - 2] == '=' && is_hex(text.back())) return text.substr(0, text.size() - 2);
  return text;
}

// A part in an unknown transfer encoding is an octet stream; uuencoded text is not read for a preview.
bool readable_encoding(std::string_view encoding) {
  const codec::TransferEncoding known = codec::transfer_encoding(encoding);
  return known != codec::TransferEncoding::unknown && known != codec::TransferEncoding::uuencode;
}

std::string transfer_decoded(std::string_view fragment, std::string_view encoding) {
  switch (codec::transfer_encoding(encoding)) {
    case codec::TransferEncoding::base64: return *codec::base64_decode(fragment, codec::Base64Rule::body);
    case codec::TransferEncoding::quoted_printable: return codec::quoted_printable_decode(without_cut_escape(fragment));
    default: return std::string(fragment);
  }
}

// A UTF-8 character the cut split ends the text early instead of showing as U+FFFD.
std::string_view without_cut_character(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

// As a MIME node reads its text: UTF-8 when it is and nothing else (or only US-ASCII, which servers
// report for a part that declares nothing) is declared, else the declared charset, else windows-1252.
std::string as_text(std::string_view bytes, std::string_view charset) {
  if (charset::utf8_when_valid(charset)) {
    if (utf8::valid(bytes)) return std::string(bytes);
    if (const std::string_view cut = without_cut_character(bytes); utf8::valid(cut)) return std::string(cut);
  }
  if (!utf8::trim(charset).empty()) {
    if (charset::resolve(charset) == "UTF-8") bytes = without_cut_character(bytes);
    return charset::to_utf8(bytes, charset);
  }
  return charset::to_utf8(bytes, "windows-1252");
}

// The HTML without a style sheet or script that the cut left open: everything from such an element's
// start is markup, never text (a browser, too, reads an open style element to the end).
std::string html_as_text(std::string_view html) {
  const std::string lower = utf8::ascii_lower(html);
  std::size_t cut = html.size();
  for (const std::string_view name : {"style", "script"}) {
    const std::size_t open = lower.rfind("<" + std::string(name));
    if (open != std::string::npos && lower.find("</" + std::string(name), open) == std::string::npos) cut = std::min(cut, open);
  }
  return html_to_text(html.substr(0, cut));
}

// A message's own text, else that of the first enclosed message with any: the list line shows what the
// message says, without the heading the reader puts above a forwarded message.
std::string text_without_headings(mime::Node& message) {
  const std::vector<std::string> later = later_text_parts(message);
  std::optional<std::string> plain;
  std::optional<std::string> html;
  collect_parts(message, plain, html);
  if (plain) return with_later_text_parts(std::move(*plain), later);
  if (html) return with_later_text_parts(html_as_text(*html), later);
  std::vector<mime::Node*> enclosures;
  collect_enclosures(message, enclosures);
  for (mime::Node* inner : enclosures) {
    std::string text = text_without_headings(*inner);
    if (!utf8::is_blank(text)) return text;
  }
  return {};
}

std::string message_fragment_text(std::string_view fragment) {
  auto root = mime::parse(fragment);
  if (!root) return {};
  return text_without_headings(*root);
}

// The first line starting with "--" names the boundary when the server did not.
std::string guessed_boundary(std::string_view fragment) {
  std::string found;
  for_each_line(fragment, [&](std::string_view line) {
    if (!found.empty() || !line.starts_with("--")) return;
    std::string_view name = line.substr(2);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    found = std::string(name);
  });
  return found;
}

std::optional<std::string> multipart_text(std::string_view fragment, const BodyShape& shape) {
  const std::string boundary = shape.boundary.empty() ? guessed_boundary(fragment) : shape.boundary;
  if (boundary.empty() || boundary.find_first_of("\"\\\r\n") != std::string::npos) return std::nullopt;
  std::string message = "Content-Type: " + shape.type + "; boundary=\"" + boundary + "\"\r\n\r\n";
  message.append(fragment);
  return message_fragment_text(message);
}

}  // namespace

std::optional<std::string> fragment_text(std::string_view fragment, const BodyShape& shape) {
  if (shape.type.starts_with("multipart/")) return multipart_text(fragment, shape);
  if (shape.type == "message/rfc822" || shape.type == "message/global") {
    return message_fragment_text(transfer_decoded(fragment, shape.encoding));
  }
  // A calendar entry is a file, no text; every other text type reads as plain text unless it is HTML.
  if (!shape.type.starts_with("text/") || shape.type == "text/calendar" || !readable_encoding(shape.encoding))
    return std::string();
  // A multipart sent under a text type (a boundary on a text part) still holds its parts, alternatives
  // as a rule: read them as the reader does rather than their raw structure. A line that only looks like
  // a boundary ("----- Original message -----" in a bounce) makes no multipart.
  if (!shape.boundary.empty() && mime::has_delimiter_line(fragment, shape.boundary)) {
    const BodyShape parts_shape{.type = "multipart/alternative", .boundary = shape.boundary};
    if (auto parts = multipart_text(fragment, parts_shape); parts && !utf8::is_blank(*parts)) return parts;
  }
  const std::string text = as_text(transfer_decoded(fragment, shape.encoding), shape.charset);
  return shape.type == "text/html" ? html_as_text(text) : text;
}

}  // namespace quenrift_mail_core::text
