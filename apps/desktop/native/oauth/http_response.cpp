/*
 * Reduces a raw HTTP/1.1 response to its body. http_json splits the head from the body at the
 * first blank line and requires a 200 status line. It then either undoes chunked transfer coding
 * with dechunk or trims white space from a plain body.
 */
#include <quenrift/mail/utf8.hpp>

#include "oauth/https_client.hpp"

namespace desktop_lib::oauth {

namespace {

namespace utf8 = quenrift_mail_core::utf8;

std::optional<std::size_t> parse_hex_size(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Each hex digit shifts the value left by 4 bits. Refusing when the value already exceeds
    // SIZE_MAX >> 4 stops a long digit run from wrapping around instead of failing.
    if (value > (SIZE_MAX >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

OAuthResult<std::string> dechunk(std::string_view raw) {
  std::string body;
  for (;;) {
    const std::size_t line_end = raw.find("\r\n");
    if (line_end == std::string_view::npos) return std::unexpected(OAuthError::Failed);
    std::string_view size_text = raw.substr(0, line_end);
    // Chunk extensions after ';' are dropped before the size is parsed.
    size_text = size_text.substr(0, size_text.find(';'));
    const auto size = parse_hex_size(utf8::trim(size_text));
    if (!size) return std::unexpected(OAuthError::Failed);
    if (*size == 0) return body;  // trailers, if any, are of no interest
    raw.remove_prefix(line_end + 2);
    if (*size > raw.size()) return std::unexpected(OAuthError::Failed);
    body.append(raw.substr(0, *size));
    // The chunk's trailing CRLF is consumed along with it. For example, "5\r\nhello\r\n0\r\n\r\n"
    // appends "hello", skips 7 bytes, then reads size 0 and returns "hello".
    raw.remove_prefix(std::min(raw.size(), *size + 2));
  }
}

}  // namespace

OAuthResult<std::string> http_json(std::string_view response) {
  const std::size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::unexpected(OAuthError::Failed);
  const std::string_view head = response.substr(0, head_end);
  const std::string_view raw_body = response.substr(head_end + 4);

  std::string_view status_line = head.substr(0, head.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  // Only the first line is checked, and any status other than 200 fails with no body returned.
  if (status_line.find(" 200 ") == std::string_view::npos) return std::unexpected(OAuthError::Failed);

  // The header match is case-insensitive but expects exactly one space after the colon.
  if (utf8::ascii_lower(head).find("transfer-encoding: chunked") != std::string::npos) return dechunk(raw_body);
  return std::string(utf8::trim(raw_body));
}

}  // namespace desktop_lib::oauth
