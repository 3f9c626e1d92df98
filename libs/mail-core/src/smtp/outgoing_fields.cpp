// Small clean-ups of what the composer sends: the subject, attachment names and attachment types.

#include <string>
#include <string_view>

#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::smtp {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Control characters, '"' and ';' go: the name is written into a header parameter.
std::string without_unsafe_characters(std::string_view text, std::size_t max_chars) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < max_chars;) {
    auto decoded = utf8::decode(text, pos);
    if (!decoded) break;  // the text is valid UTF-8 here; stop rather than loop on a surprise
    std::size_t length = decoded->length;
    char32_t c = decoded->scalar;
    if (!is_control(c) && c != U'"' && c != U';') {
      kept.append(text.substr(pos, length));
      ++count;
    }
    pos += length;
  }
  return kept;
}

std::string_view strip_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// RFC 7230 tchar: the characters a MIME type or subtype token may hold.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

}  // namespace

std::string single_line(std::string_view text) {
  std::string line(utf8::trim(text));
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

std::string attachment_name(std::string_view filename) {
  std::string whole = utf8::to_lossy(filename);
  std::string_view name = whole;
  if (std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept = without_unsafe_characters(utf8::trim(name), max_attachment_name_chars);
  std::string_view result = strip_dots(utf8::trim(kept));
  return result.empty() ? std::string("attachment") : std::string(result);
}

std::string attachment_type(std::string_view content_type) {
  std::string_view bare = utf8::trim(content_type.substr(0, content_type.find(';')));
  if (utf8::ascii_lower(bare) == "text/plain") return "text/plain; charset=utf-8";
  std::size_t slash = bare.find('/');
  if (slash != std::string_view::npos && is_token(bare.substr(0, slash)) && is_token(bare.substr(slash + 1)))
    return std::string(bare);
  return "application/octet-stream";
}

}  // namespace quenrift_mail_core::smtp
