#pragma once
// Transfer encodings: Base64, quoted-printable and RFC 2047 encoded words. Written here rather than taken
// from GMime because header words and data from the page need the failures reported (GMime's Base64
// decoder skips stray characters and its RFC 2047 decoder never reports a malformed word).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::text::codec {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

enum class Base64Rule : std::uint8_t {
  strict,   // alphabet only, length a multiple of 4, padding only at the end (RFC 2047 "B" words)
  body,     // every character outside the alphabet skipped (RFC 2045 6.8), chunks glued after padding
            // decoded too, a cut-off last group decoded as far as it goes (MIME bodies); never fails
  lenient,  // every character outside the alphabet skipped, decoding stops at padding; never fails
};
std::optional<std::string> base64_decode(std::string_view text, Base64Rule rule);

// MIME body form: "=XX" escapes (hex digits in either case), soft line breaks "=" before CR LF or LF
// (trailing blanks before the break allowed); a malformed escape stays as written. Never fails.
std::string quoted_printable_decode(std::string_view text);
// The RFC 2047 "Q" form: like the body form, and "_" stands for a space. Never fails.
std::string q_decode(std::string_view text);

enum class Rfc2047Error : std::uint8_t {
  bad_encoding,    // the encoding is not a single "B" or "Q"
  bad_base64,      // a "B" word whose text is not strict Base64
  unencoded_bytes  // text outside encoded words is not UTF-8
};

// A header value with its encoded words decoded into UTF-8: B or Q (either case), white space between two
// adjacent encoded words dropped, adjacent words in the same charset joined before conversion (converted one by
// one in a charset with shift states, such as ISO-2022-JP), unencoded text kept. Encoded words longer than the standard's 75 characters are decoded too.
std::expected<std::string, Rfc2047Error> decode_rfc2047(std::string_view raw);

// A Content-Transfer-Encoding value as senders write it: the token before any ";", blank or comment,
// compared without case ("Quoted-Printable;", "base64 (bytes)"), with the usual misspellings of 7bit and
// 8bit ("8-bit", "7bits", "8 bit") read as those. `unknown` only for a token still not known after that
// (such a part is an octet stream, RFC 2045 6.4); an absent or blank value is `identity`.
enum class TransferEncoding : std::uint8_t { identity, base64, quoted_printable, uuencode, unknown };
TransferEncoding transfer_encoding(std::string_view value);

// The length of the encoded word ("=?" charset "?" encoding "?" text "?=") starting at `pos`; 0 when the
// bytes there do not have that shape.
std::size_t encoded_word_length(std::string_view raw, std::size_t pos);

}  // namespace quenrift_mail_core::text::codec
