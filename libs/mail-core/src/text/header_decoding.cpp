// Header values made ready to show, and the character cap every shown text goes through.

#include <string>
#include <string_view>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::text {
namespace {

constexpr std::string_view kCutMarker = "\n\n\xE2\x80\xA6";  // two line feeds and U+2026

std::string without_nul(std::string text) {
  std::erase(text, '\0');
  return text;
}

}  // namespace

std::string limit_chars(std::string_view text, std::size_t max) {
  // A long text is cut without reading past the cut: its kept part decides everything (a body of
  // megabytes is otherwise scanned twice more only to learn that it is long).
  const utf8::Head head = utf8::take_checked_chars(text, max);
  // Callers pass UTF-8; a broken caller still gets UTF-8 back. (A broken kept part is broken in the
  // whole text too: a character the cut would split is taken whole.)
  if (!head.valid) return limit_chars(utf8::to_lossy(text), max);
  if (head.text.size() == text.size()) return std::string(utf8::trim(text));  // all of it fits
  std::string out(head.text);
  out.append(kCutMarker);
  return out;
}

std::string decode_header(std::string_view raw) {
  auto decoded = codec::decode_rfc2047(raw);
  // Nothing of a failed decode is kept: the reader sees the header as it came.
  std::string text = decoded ? std::move(*decoded) : utf8::to_lossy(raw);
  return limit_chars(without_nul(std::move(text)), header_max_chars);
}

}  // namespace quenrift_mail_core::text
