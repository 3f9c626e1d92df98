// RFC 2047 header decoding written by hand: GMime's decoder never reports a malformed word, and a header
// that does not decode cleanly must be shown as its raw bytes instead.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quenrift/mail/utf8.hpp"
#include "text/charset.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::text::codec {
namespace {


// A token character of RFC 2047: no space, control or especial.
bool is_token_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return false;
  return std::string_view("()<>@,;:\"/[]?.=").find(c) == std::string_view::npos;
}

bool is_encoded_text_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b != 0x7F && c != '?';
}

struct EncodedWord {
  std::string_view charset;
  std::string_view encoding;
  std::string_view text;
  std::size_t length;  // bytes from "=?" through "?="
};

// The encoded word starting at `pos` ("=?" charset "?" encoding "?" text "?="), or none when the bytes
// there do not have that shape (they are then ordinary text). Length is not limited.
std::optional<EncodedWord> match_word(std::string_view raw, std::size_t pos) {
  if (raw.substr(pos, 2) != "=?") return std::nullopt;
  std::size_t at = pos + 2;
  const auto token = [&](auto accept) {
    const std::size_t begin = at;
    while (at < raw.size() && accept(raw[at])) ++at;
    return raw.substr(begin, at - begin);
  };
  // The charset may carry an RFC 2231 language ("utf-8*en"), so "*" is kept inside it.
  const std::string_view charset = token(is_token_char);
  if (charset.empty() || at >= raw.size() || raw[at] != '?') return std::nullopt;
  ++at;
  const std::string_view encoding = token(is_token_char);
  if (encoding.empty() || at >= raw.size() || raw[at] != '?') return std::nullopt;
  ++at;
  const std::string_view text = token(is_encoded_text_char);
  if (raw.substr(at, 2) != "?=") return std::nullopt;
  return EncodedWord{charset, encoding, text, at + 2 - pos};
}

// A charset whose bytes carry a shift state (ISO-2022-*, UTF-7, HZ): each encoded word in it starts and
// ends in its initial state (RFC 2047 5), so words are converted one by one; joined, the escape that ends
// one word and the one that starts the next would make a decoder report an error between them.
bool is_stateful(std::string_view label) {
  const std::string lower = utf8::ascii_lower(utf8::trim(label));
  if (lower.starts_with("iso-2022") || lower.starts_with("csiso2022") || lower.starts_with("utf-7") ||
      lower.starts_with("hz-gb") || lower == "hz")
    return true;
  const auto resolved = charset::resolve(label);
  return resolved && (resolved->find("2022") != std::string::npos || *resolved == "UTF-7");
}

// Decoded bytes of adjacent words in one charset wait here, so that a character split across two words
// is converted whole; words in a stateful charset are converted on their own.
class PendingWords {
 public:
  void add(std::string_view charset, std::string bytes, std::string& out) {
    if (!charset_.empty() && !same_charset(charset)) flush(out);
    charset_ = charset;
    bytes_ += bytes;
    if (is_stateful(charset)) flush(out);
  }
  void flush(std::string& out) {
    if (charset_.empty()) return;
    out += charset::to_utf8(bytes_, charset_);
    charset_ = {};
    bytes_.clear();
  }

 private:
  bool same_charset(std::string_view other) const {
    return utf8::ascii_lower(other) == utf8::ascii_lower(charset_);
  }
  std::string_view charset_;
  std::string bytes_;
};

std::expected<std::string, Rfc2047Error> word_bytes(const EncodedWord& word) {
  if (word.encoding.size() != 1) return std::unexpected(Rfc2047Error::bad_encoding);
  switch (word.encoding[0]) {
    case 'B': case 'b': {
      auto bytes = base64_decode(word.text, Base64Rule::strict);
      if (!bytes) return std::unexpected(Rfc2047Error::bad_base64);
      return std::move(*bytes);
    }
    case 'Q': case 'q': return q_decode(word.text);
    default: return std::unexpected(Rfc2047Error::bad_encoding);
  }
}

}  // namespace

std::size_t encoded_word_length(std::string_view raw, std::size_t pos) {
  const auto word = match_word(raw, pos);
  return word ? word->length : 0;
}

std::expected<std::string, Rfc2047Error> decode_rfc2047(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  PendingWords pending;
  std::size_t plain_begin = 0;  // start of unencoded text not yet written
  bool after_word = false;      // the text since `plain_begin` follows an encoded word
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t next = raw.find("=?", pos);
    if (next == std::string_view::npos) break;
    const auto word = match_word(raw, next);
    if (!word) {
      pos = next + 1;
      continue;
    }
    const std::string_view between = raw.substr(plain_begin, next - plain_begin);
    const bool only_blanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!(after_word && only_blanks)) {
      if (!utf8::valid(between)) return std::unexpected(Rfc2047Error::unencoded_bytes);
      pending.flush(out);
      out.append(between);
    }
    auto bytes = word_bytes(*word);
    if (!bytes) return std::unexpected(bytes.error());
    pending.add(word->charset, std::move(*bytes), out);
    pos = next + word->length;
    plain_begin = pos;
    after_word = true;
  }
  const std::string_view rest = raw.substr(plain_begin);
  if (!utf8::valid(rest)) return std::unexpected(Rfc2047Error::unencoded_bytes);
  pending.flush(out);
  out.append(rest);
  return out;
}

}  // namespace quenrift_mail_core::text::codec
