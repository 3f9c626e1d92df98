/*
 * Checks the text codecs used when reading mail. It covers base64 under its three decoding rules,
 * quoted-printable in its body and Q forms, and how Content-Transfer-Encoding values map to an
 * encoding. It also checks RFC 2047 encoded-word decoding, both its results and its error kinds.
 * Most tests are row tables, so each rule's behaviour on odd input sits side by side.
 */
#include "text/codec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace codec = quenrift_mail_core::text::codec;
using codec::Base64Rule;
using codec::Rfc2047Error;

namespace {

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(codec::base64_encode(""), "");
  // One input byte yields two characters and two pads, two bytes yield three characters and one
  // pad, and three bytes fill a whole four-character group with no padding.
  EXPECT_EQ(codec::base64_encode("f"), "Zg==");
  EXPECT_EQ(codec::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(codec::base64_encode("foo"), "Zm9v");
  // The explicit length 3 keeps the embedded NUL, and the two high bytes reach the '+' and '/'
  // characters at the top of the alphabet.
  EXPECT_EQ(codec::base64_encode(std::string("\xFB\xFF\0", 3)), "+/8A");
  const std::string long_input(1000, 'x');
  // 1000 bytes make 334 groups, which is 1336 characters, far beyond a 76-character MIME line; the
  // output must still hold no line break, and strict decoding must take it back whole.
  const std::string encoded = codec::base64_encode(long_input);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(codec::base64_decode(encoded, Base64Rule::strict), long_input);
}

// A strict value of nullopt means the strict rule refuses the text; the body and lenient rules
// always produce some string, possibly empty.
struct Base64Row {
  const char* name;
  std::string text;
  std::optional<std::string> strict;
  std::optional<std::string> body;
  std::string lenient;
};

// Strict refuses anything but clean, padded base64. Body and lenient skip stray characters and
// line breaks and decode an unpadded tail. They split at padding: body keeps decoding after a pad
// ("Zg==Zm8=" gives "ffo"), while lenient stops at the first pad ("f"). A lone leftover character
// before a pad ("Z=") makes no byte.
TEST(Base64, DecodingRulesDifferOnStrayCharactersAndTruncation) {
  const std::vector<Base64Row> rows = {
      {"padded", "Zm8=", "fo", "fo", "fo"},
      {"two pads", "Zg==", "f", "f", "f"},
      {"empty", "", "", "", ""},
      {"line breaks", "Zm9v\r\nYmFy\r\n", std::nullopt, "foobar", "foobar"},
      {"stray character", "JVBE!!Rg==", std::nullopt, "%PDF", "%PDF"},
      {"stray line between lines of a body", "SGVsbG8gd29ybGQh\r\n%%%%\r\nSGVsbG8gYWdhaW4h\r\n", std::nullopt,
       "Hello world!Hello again!", "Hello world!Hello again!"},
      {"stray characters inside a group", "Zm*9v-Y.m\"Fy", std::nullopt, "foobar", "foobar"},
      {"missing padding", "Zm8", std::nullopt, "fo", "fo"},
      {"single leftover group", "Zm9vY", std::nullopt, "foo", "foo"},
      {"padding in the middle", "Zg==Zm8=", std::nullopt, "ffo", "f"},
      {"padding after one group", "Z===", std::nullopt, "", ""},
      {"one group, padding, then a chunk", "Z=Zm8=", std::nullopt, "fo", ""},
  };
  // Every row runs under all three rules, so one table pins how the rules differ on the same
  // input.
  for (const auto& row : rows) {
    EXPECT_EQ(codec::base64_decode(row.text, Base64Rule::strict), row.strict) << row.name;
    EXPECT_EQ(codec::base64_decode(row.text, Base64Rule::body), row.body) << row.name;
    EXPECT_EQ(codec::base64_decode(row.text, Base64Rule::lenient), row.lenient) << row.name;
  }
}

// Holds one input and its expected result in each decoder; the two results differ only where the Q
// form treats '_' as a space.
struct QpRow {
  const char* name;
  std::string text;
  std::string body;
  std::string q;
};

// Hex escapes are read in either case, and soft breaks may carry trailing blanks before LF. A
// malformed escape stays as written, while a lone '=' at the very end is dropped. An escaped
// underscore stays an underscore even in the Q form.
TEST(QuotedPrintable, BodyAndQForms) {
  const std::vector<QpRow> rows = {
      {"escapes in either case", "caf=C3=a9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"soft break CRLF", "long=\r\nline", "longline", "longline"},
      {"soft break LF with blanks", "long= \t\nline", "longline", "longline"},
      {"hard break kept", "a\r\nb", "a\r\nb", "a\r\nb"},
      {"malformed escape kept", "a=G1b=", "a=G1b", "a=G1b"},
      {"equals at end of text", "100=", "100", "100"},
      {"underscore", "a_b", "a_b", "a b"},
      {"escaped underscore", "a=5Fb", "a_b", "a_b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(codec::quoted_printable_decode(row.text), row.body) << row.name;
    EXPECT_EQ(codec::q_decode(row.text), row.q) << row.name;
  }
}

// Holds a header value and the UTF-8 text decode_rfc2047 must return for it.
struct Rfc2047Row {
  const char* name;
  std::string raw;
  std::string decoded;
};

TEST(TransferEncoding, ReadsValuesAsSendersWriteThem) {
  using codec::TransferEncoding;
  // Values are trimmed and matched case-blind. Quotes, and anything after ';', a space or a
  // parenthesis, are ignored. Loose spellings of 7bit and 8bit count as identity, but "quoted
  // printable" with a space and "9bit" do not.
  const std::vector<std::pair<std::string, TransferEncoding>> rows = {
      {"", TransferEncoding::identity},
      {"  ", TransferEncoding::identity},
      {"7bit", TransferEncoding::identity},
      {"7bit;", TransferEncoding::identity},
      {"8-bit", TransferEncoding::identity},
      {"7bits", TransferEncoding::identity},
      {"8 bit", TransferEncoding::identity},
      {"8Bit ; charset", TransferEncoding::identity},
      {"BINARY", TransferEncoding::identity},
      {"quoted-printable;", TransferEncoding::quoted_printable},
      {" Quoted-Printable\r\n", TransferEncoding::quoted_printable},
      {"\"base64\"", TransferEncoding::base64},
      {"base64 (the bytes)", TransferEncoding::base64},
      {"BASE64; x=y", TransferEncoding::base64},
      {"x-uuencode", TransferEncoding::uuencode},
      {"x-gzip64", TransferEncoding::unknown},
      {"quoted printable", TransferEncoding::unknown},
      {"9bit", TransferEncoding::unknown},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(codec::transfer_encoding(value), expected) << value;
}

// Whitespace, including folding, is dropped only between two adjacent encoded words. Bytes of
// adjacent words in one charset are joined before conversion, so a character split across words
// comes out whole, while words in different charsets are converted separately.
TEST(Rfc2047, DecodesWords) {
  const std::vector<Rfc2047Row> rows = {
      {"plain text", "Hello there", "Hello there"},
      {"plain utf-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"q word", "=?UTF-8?Q?Caf=C3=A9_au_lait?=", "Caf\xC3\xA9 au lait"},
      {"b word, lower-case letter", "=?utf-8?b?Q2Fmw6k=?=", "Caf\xC3\xA9"},
      {"latin1 word", "=?iso-8859-1?q?Caf=E9?=", "Caf\xC3\xA9"},
      {"space between words dropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"folding between words dropped", "=?utf-8?q?a?=\r\n\t=?utf-8?q?b?=", "ab"},
      {"text between words kept", "=?utf-8?q?a?= and =?utf-8?q?b?=", "a and b"},
      {"space before and after kept", "Re: =?utf-8?q?x?= end", "Re: x end"},
      {"character split over two words", "=?utf-8?b?w6E=?= =?utf-8?b?w6k=?= =?utf-8?q?=C3?= =?utf-8?q?=A9?=",
       "\xC3\xA1\xC3\xA9\xC3\xA9"},
      {"different charsets converted apart", "=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
      {"adjacent words in a charset with shift states, each back in its first state",
       "=?ISO-2022-JP?B?GyRCMnE1RCRONUQ7dk8/GyhC?= =?ISO-2022-JP?B?GyRCJEskRCQkJEYbKEI=?=",
       "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6"},
      {"the same in Q words, and in a name",
       "=?iso-2022-jp?q?=1B$B;3ED=1B(B?=\r\n =?iso-2022-jp?q?=1B$BB@O:=1B(B?= <t@example.jp>",
       "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E <t@example.jp>"},
      {"language suffix", "=?utf-8*en?q?hi?=", "hi"},
      {"unknown charset read as ASCII", "=?x-nope?q?a=E9?=", "a\xEF\xBF\xBD"},
      {"empty word", "=?utf-8?q?" "?=", ""},
      {"not a word: no end", "=?utf-8?q?abc", "=?utf-8?q?abc"},
      {"not a word: lone marker", "What =? is this", "What =? is this"},
      {"word inside text", "abc=?utf-8?q?d?=", "abcd"},
  };
  for (const auto& row : rows) {
    const auto decoded = codec::decode_rfc2047(row.raw);
    ASSERT_TRUE(decoded.has_value()) << row.name;
    EXPECT_EQ(*decoded, row.decoded) << row.name;
  }
}

// 200 bytes encode to 268 characters, so the word is 280 long, past RFC 2047's 75-character limit,
// yet it must still decode.
TEST(Rfc2047, WordsLongerThanSeventyFiveCharactersAreDecoded) {
  const std::string text(200, 'x');
  const std::string word = "=?utf-8?b?" + codec::base64_encode(text) + "?=";
  ASSERT_GT(word.size(), 75u);
  EXPECT_EQ(codec::decode_rfc2047(word), text);
}

// Holds a header value and the error kind decode_rfc2047 must report instead of text.
struct Rfc2047ErrorRow {
  const char* name;
  std::string raw;
  Rfc2047Error error;
};

// Encoded base64 must be whole four-character groups, so a six-character payload is refused rather
// than read leniently. The encoding must be a single Q or B. Raw non-UTF-8 bytes outside a word
// fail on either side of a word, and one bad word fails the whole value even after a good one.
TEST(Rfc2047, ReportsErrors) {
  const std::vector<Rfc2047ErrorRow> rows = {
      {"bad base64", "=?utf-8?B?###?=", Rfc2047Error::bad_base64},
      {"base64 wrong length", "=?utf-8?B?Q2Fmw6?=", Rfc2047Error::bad_base64},
      {"unknown encoding", "=?utf-8?X?abc?=", Rfc2047Error::bad_encoding},
      {"encoding of two letters", "=?utf-8?QB?abc?=", Rfc2047Error::bad_encoding},
      {"unencoded latin1", "Caf\xE9", Rfc2047Error::unencoded_bytes},
      {"unencoded latin1 after a word", "=?utf-8?q?a?= Caf\xE9", Rfc2047Error::unencoded_bytes},
      {"unencoded latin1 before a word", "Caf\xE9 =?utf-8?q?a?=", Rfc2047Error::unencoded_bytes},
      {"good word, then a bad one", "=?utf-8?q?ok?= =?utf-8?b?!?=", Rfc2047Error::bad_base64},
  };
  for (const auto& row : rows) {
    const auto decoded = codec::decode_rfc2047(row.raw);
    ASSERT_FALSE(decoded.has_value()) << row.name;
    // error() is read only after ASSERT_FALSE has shown there is no value.
    EXPECT_EQ(decoded.error(), row.error) << row.name;
  }
}

}  // namespace
