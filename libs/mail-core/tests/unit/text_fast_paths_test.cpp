// The bulk paths of the text pipeline (whole ASCII runs, eight bytes at a time, whole Base64 quanta,
// in-place HTML conversion, early stops on long input) against the byte-at-a-time meaning they replace,
// at the edges where the two could part: run and word boundaries, multibyte characters, cut points.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"
#include "text/plain_text.hpp"

namespace text = quenrift_mail_core::text;
namespace codec = quenrift_mail_core::text::codec;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

// Builds `length` bytes from (i * 37 + 11) % 256, e.g. 11, 48, 85 for i = 0, 1, 2; since 37 is
// odd, any 256 consecutive indices give all 256 byte values, so control and non-ASCII bytes reach
// the encoder.
std::string all_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) % 256));
  return bytes;
}

// The encoded text with `separator` inserted after every `every` characters.
std::string broken_lines(const std::string& encoded, std::size_t every, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A separator goes before index i only when i > 0, so none leads or trails: "abcdefgh" with
    // every = 3 gives "abc", "def" and "gh" joined by the separator.
    if (i > 0 && i % every == 0) out += separator;
    out.push_back(encoded[i]);
  }
  return out;
}

// Lengths 1, 2 and 3 end in two, one and no padding characters; 49, 47 and 48 do the same around
// 64 encoded characters, so separators land inside full, padded and final quanta; every = 1 puts
// one between each pair of characters.
TEST(Base64Quanta, LineBreaksAnywhereInAQuantumDecodeTheSame) {
  for (const std::size_t length : {0U, 1U, 2U, 3U, 47U, 48U, 49U, 1000U}) {
    const std::string bytes = all_bytes(length);
    const std::string encoded = codec::base64_encode(bytes);
    EXPECT_EQ(codec::base64_decode(encoded, codec::Base64Rule::strict), bytes) << length;
    for (const std::size_t every : {1U, 3U, 5U, 76U}) {
      const std::string body = broken_lines(encoded, every, "\r\n");
      EXPECT_EQ(codec::base64_decode(body, codec::Base64Rule::body), bytes) << length << "/" << every;
      // The separator "!\r\n*" adds characters outside the Base64 alphabet, which lenient and body
      // decoding must pass over; strict decoding is only given the unbroken text.
      const std::string junk = broken_lines(encoded, every, "!\r\n*");
      EXPECT_EQ(codec::base64_decode(junk, codec::Base64Rule::lenient), bytes) << length << "/" << every;
      EXPECT_EQ(codec::base64_decode(junk, codec::Base64Rule::body), bytes) << length << "/" << every;
    }
  }
}

// The 300 bytes encode to exactly 400 characters with no padding, so offsets 0 to 3 hit the first
// quantum, 200 the middle and 399 the last character.
TEST(Base64Quanta, StrayCharacterOrPaddingInsideALongRun) {
  const std::string encoded = codec::base64_encode(all_bytes(300));
  for (const std::size_t at : {0U, 1U, 2U, 3U, 200U, 399U}) {
    std::string broken = encoded;
    broken[at] = '*';
    // Strict decoding refuses the whole input for a single character outside the alphabet.
    EXPECT_EQ(codec::base64_decode(broken, codec::Base64Rule::strict), std::nullopt) << at;
    // A body skips the stray character, so the quantum it sat in takes the next character's six bits.
    std::string skipped = encoded;
    skipped.erase(at, 1);
    EXPECT_EQ(codec::base64_decode(broken, codec::Base64Rule::body), codec::base64_decode(skipped, codec::Base64Rule::body)) << at;
    // Inserted rather than overwritten, the stray character costs nothing.
    std::string inserted = encoded;
    inserted.insert(at, "*");
    EXPECT_EQ(codec::base64_decode(inserted, codec::Base64Rule::body), all_bytes(300)) << at;
  }
  // Two padded chunks glued together: the second starts a fresh quantum.
  const std::string glued = codec::base64_encode("ab") + codec::base64_encode("cdefgh");
  // Body decoding reads on past the padding of the first chunk, while lenient decoding stops there
  // and keeps only its two bytes.
  EXPECT_EQ(codec::base64_decode(glued, codec::Base64Rule::body), "abcdefgh");
  EXPECT_EQ(codec::base64_decode(glued, codec::Base64Rule::lenient), "ab");
}

TEST(QuotedPrintableRuns, EscapesBetweenLongPlainRuns) {
  const std::string run(100, 'x');
  // Each escape sits between 100-byte plain runs: "=C3=A9" becomes two bytes, the soft break
  // "=\r\n" vanishes so two runs join, and "=zz", which is not hex, is kept as written.
  EXPECT_EQ(codec::quoted_printable_decode(run + "=C3=A9" + run + "=\r\n" + run + "=zz"), run + "\xC3\xA9" + run + run + "=zz");
  // In the Q form a bare "_" is a space, while the escaped "=5F" yields a literal underscore.
  EXPECT_EQ(codec::q_decode(run + "_a=5F_" + run), run + " a_ " + run);
}

TEST(AsciiLowerWords, EveryByteAtEveryOffset) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  // Starting at offsets 0 to 8 moves every byte value through all eight positions of an eight-byte
  // block, and each shorter tail leaves a different partial block at the end.
  for (std::size_t offset = 0; offset < 9; ++offset) {
    const std::string input = bytes.substr(offset);
    std::string expected = input;
    for (char& c : expected) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    EXPECT_EQ(utf8::ascii_lower(input), expected) << offset;
  }
}

TEST(Utf8AsciiRuns, TakeAndTrimAcrossRunAndCharacterBoundaries) {
  // mixed has 23 characters: ten letters, a two-byte one, eleven letters, a three-byte one; counts
  // 10, 11 and 21 stop just before the first multibyte character, just after it and inside the
  // second ASCII run.
  const std::string mixed = "abcdefghij\xC3\xA9klmnopqrstu\xE2\x82\xAC";
  EXPECT_EQ(utf8::take_chars(mixed, 10), "abcdefghij");
  EXPECT_EQ(utf8::take_chars(mixed, 11), "abcdefghij\xC3\xA9");
  EXPECT_EQ(utf8::take_chars(mixed, 21), "abcdefghij\xC3\xA9klmnopqrst");
  EXPECT_EQ(utf8::take_chars(mixed, 23), mixed);
  // Each lone byte counts as one character, so three characters are both bytes and the "a".
  EXPECT_EQ(utf8::take_chars("\xE9\xE9" "abc", 3), "\xE9\xE9" "a");

  struct Row {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // In the first row the no-break space inside the text stays and only the multibyte white space
  // at both ends goes, so a scan that skips ASCII runs must still decode the characters after
  // them.
  const std::vector<Row> rows = {
      {"long runs around a no-break space", "\xE3\x80\x80   " + std::string(20, 'a') + " \xC2\xA0 " + std::string(20, 'b') + " \xE2\x80\xA8",
       std::string(20, 'a') + " \xC2\xA0 " + std::string(20, 'b')},
      {"white space run ending in a multibyte letter", "          x          \xC3\xA9", "x          \xC3\xA9"},
      {"broken byte at the end", "   abc   \xC3", "abc   \xC3"},
      {"only multibyte white space", "\xC2\xA0\xE3\x80\x80", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(utf8::trim(row.text), row.trimmed) << row.name;
  // The ten ASCII letters come first, so the only candidate character sits past the first
  // eight-byte block.
  EXPECT_TRUE(utf8::contains_white_space("abcdefghij\xC2\xA0"));
  EXPECT_FALSE(utf8::contains_white_space("abcdefghij\xC3\xA9"));
}

TEST(LimitChars, LongTextIsCutWithoutLookingPastTheCut) {
  const std::string head(50, 'a');
  const std::string marker = "\n\n\xE2\x80\xA6";
  // 52 characters against a limit of 50: the cut keeps 50 and appends the marker, and the broken
  // byte past the cut never reaches the output.
  EXPECT_EQ(text::limit_chars(head + "b\xFF", 50), head + marker);
  // The broken leading byte becomes the three-byte replacement sequence and counts as one
  // character, so only 49 letters fit before the marker.
  EXPECT_EQ(text::limit_chars("\xFF" + head, 50), "\xEF\xBF\xBD" + head.substr(1) + marker);
  // 52 characters fit a limit of 52, so no marker is added and the result is just trimmed to the
  // 50 letters.
  EXPECT_EQ(text::limit_chars(" " + head + " ", 52), head);
  // 51 characters exceed 50 even though the extra one is a space, so the marker is still added.
  EXPECT_EQ(text::limit_chars(head + " ", 50), head + marker);
}

TEST(HtmlInPlace, ReferencesAndTagsThatChangeLengthKeepTheTextInOrder) {
  struct Row {
    const char* name;
    std::string html;
    std::string text;
  };
  // A decimal or hex reference becomes a four-byte sequence, named references sit between block
  // tags that turn into line feeds, title, script and style vanish with their content whatever the
  // case of the tag, five breaks collapse to three line feeds, and an unclosed tag drops
  // everything after it.
  const std::vector<Row> rows = {
      {"four-byte character from its shortest reference", "a&#128512;b&#x10FFFF;c", "a\xF0\x9F\x98\x80" "b\xF4\x8F\xBF\xBF" "c"},
      {"references next to block tags", "<p>&lt;x&gt;</p><br/>&mdash;&#10;&hellip;", "<x>\n\n\xE2\x80\x94\n\xE2\x80\xA6"},
      {"elements removed before the tags", "<title>t</title><SCRIPT>x</script>a<style>p{}</style><div>b", "a\nb"},
      {"last line without a line feed, blank runs kept to two", "a<br><br><br><br><br>b  ", "a\n\n\nb"},
      {"white space around everything", " \xC2\xA0<p> x </p>\r\n ", "x"},
      {"unterminated tag swallows the rest", "a&amp;b<p", "a&b"},
  };
  for (const Row& row : rows) EXPECT_EQ(text::html_to_text(row.html), row.text) << row.name;
}

TEST(SquashPreviewLong, StopsEarlyWithTheSameCut) {
  std::string words;
  // Each repetition holds zero-width spaces, a two-byte character and white space around one word;
  // after squashing only the words remain, joined by single spaces.
  for (int i = 0; i < 2000; ++i) words += "\xE2\x80\x8B \xE2\x80\x8Bword\xC2\xAD  \n";
  const std::string preview = text::squash_preview(words);
  // The expected cut adds "word" then " word" while the next five bytes fit in 180, giving 36
  // words in 179 bytes, far short of the 2000 repetitions in the input.
  std::string expected;
  while (expected.size() + 5 <= 180) expected += expected.empty() ? "word" : " word";
  EXPECT_EQ(preview, expected);
  // Zero-width spaces are dropped, and the runs they sat in between words squash to one space.
  EXPECT_EQ(text::squash_preview("\xE2\x80\x8B  a \xE2\x80\x8B b"), "a b");
}

TEST(ExtractTextBulk, CarriageReturnsAndNulsGoInOnePass) {
  // The body starts with line feed, NUL and space, which trimming removes; inside, CRs and NULs
  // are erased, leaving a single line feed before "end", and the closing CRLF is trimmed.
  const std::string body = std::string("\r\n\0 ", 4) + std::string(100, 'x') + std::string("\r\0\r\n\r\r", 6) + "end\r\n";
  const std::string message = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  EXPECT_EQ(text::extract_text(message), std::string(100, 'x') + "\nend");
}

// Markup of every kind the conversion treats specially, mixed at random: block and inline tags, elements
// that are removed (some never closed), references good, bad and unterminated, line breaks, white space,
// multibyte text, NULs and stray "<", ">" and ";".
std::string random_html(std::size_t bytes, unsigned seed) {
  // Only the first three pieces are plain text; the NUL piece is a pointer to an empty C string,
  // so it is matched on its first byte below.
  static const char* const kPieces[] = {
      "word ", "more words here ", "caf\xC3\xA9 ", "\xE2\x80\x94", "<p>", "</p>", "<br>", "<br/>", "<div class=x>",
      "<b>", "</b>", "&amp;", "&lt;", "&nbsp;", "&#128512;", "&bogus;", "& ", "&", ";", "<", ">", "\r\n", "\n",
      "\n\n\n\n", "   ", "\t", std::string_view("\0", 1).data(), "<script>x()</script>", "<style>p{a:b}</style>",
      "<title>t</title>", "<SCRIPT>", "</script>", "<style>", "</style >", "<title>", "<li>", "<h1>", "</h1>",
  };
  std::string out;
  // A linear congruential step drives both choices: the bits from 16 up pick the piece, the bits
  // from 8 up decide whether it is text.
  unsigned state = seed * 2654435761u + 7;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    const std::size_t pick = (state >> 16) % std::size(kPieces);
    // Mostly text, so that most heads settle and the comparison reaches deep into long results.
    const bool text_piece = (state >> 8) % 4 != 0;
    const char* piece = text_piece ? kPieces[pick % 3] : kPieces[pick];
    // Appending the NUL piece with += would stop at its first byte and add nothing, so the byte is
    // pushed explicitly.
    if (piece[0] == '\0' && !text_piece) {
      out.push_back('\0');
    } else {
      out += piece;
    }
  }
  return out;
}

TEST(HtmlHead, SettledLinesAreTheStartOfTheWholeConversion) {
  // Heads start at 40 bytes and step by 23 through each 1500-byte input, about 64 heads per seed
  // over 60 seeds; a head that yields no lines is skipped.
  std::size_t settled = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    const std::string html = random_html(1500, seed);
    const std::string whole = text::html_to_text(html);
    for (std::size_t head = 40; head < html.size(); head += 23) {
      const auto lines = text::html_text_of_head(html, head);
      if (!lines) continue;
      ++settled;
      // Only the trimmed settled text is compared, as a prefix of the whole conversion.
      const std::string_view start = utf8::trim(*lines);
      ASSERT_EQ(whole.substr(0, start.size()), start) << "seed " << seed << ", head " << head;
    }
  }
  EXPECT_GT(settled, 1000U);  // the comparison must not pass by never settling
}

TEST(HtmlHead, ElementsAndReferencesRunningPastTheCutSettleNothing) {
  const std::string text(3000, 'x');
  for (const std::string& open : {std::string("<script>"), std::string("<style>"), std::string("<title>"),
                                   std::string("<p class=\""), std::string("&#000000")}) {
    // The opening starts at byte 3014 and its content runs 3000 bytes further, so the cut at 4000
    // falls inside the element, the quoted attribute or the digits of the reference.
    const std::string html = "<p>start</p>\n" + text + "\n" + open + text + "\n" + text;
    EXPECT_EQ(text::html_text_of_head(html, 4000), std::nullopt) << open;
  }
  // Without the opening, the same text settles at the same cut.
  EXPECT_NE(text::html_text_of_head("<p>start</p>\n" + text + "\n" + text + "\n" + text, 4000), std::nullopt);
}

// The whole conversion, the way extract_text reads an HTML body when nothing is taken from its head.
std::string whole_html_text(const std::string& html) {
  // CRs and NULs are erased before the trim and the character limit, so white space they separated
  // at the ends is trimmed too.
  std::string body = text::html_to_text(html);
  std::erase(body, '\r');
  std::erase(body, '\0');
  return text::limit_chars(utf8::trim(body), text::body_max_chars);
}

TEST(HtmlHead, LongHtmlBodiesReadTheSameAsTheirWholeConversion) {
  struct Row {
    const char* name;
    std::string html;
  };
  // Each input is long enough that settling too early would show: the script opens near byte
  // 790000 and runs 100000 bytes further, two megabytes of spaces follow the text, and 900000
  // stray "<" precede the markup.
  const std::string filler = random_html(1200000, 99);
  std::string unclosed_at_cut = random_html(790000, 5);
  unclosed_at_cut += "<script>hidden" + std::string(100000, 'h') + "</script>" + random_html(600000, 6);
  std::string white_after = random_html(300000, 7) + std::string(2000000, ' ') + "<p>";
  const std::vector<Row> rows = {
      {"mostly text", filler},
      {"a script that opens before the cut and closes after it", unclosed_at_cut},
      {"short text followed by megabytes of white space", white_after},
      {"few words in much markup", std::string(900000, '<') + "<p>" + random_html(400000, 8)},
  };
  for (const Row& row : rows) {
    const std::string message = "Content-Type: text/html; charset=utf-8\r\n\r\n" + row.html;
    EXPECT_EQ(text::extract_text(message), whole_html_text(row.html)) << row.name;
  }
}

// Trimming read forward one character at a time, a broken sequence being one character that is no white
// space: the meaning the trim from the back must keep.
std::string_view forward_trim(std::string_view text) {
  // begin stays at text.size() until a non-white character is seen; end tracks the byte after the
  // last one.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // take_chars with a count of one yields the next character or broken subpart, so each step
    // moves past a whole unit.
    const std::string_view unit = utf8::take_chars(text.substr(pos), 1);
    const auto decoded = utf8::decode(unit, 0);
    // A unit counts as white only if it decodes completely; a truncated sequence or lone byte is
    // text, so the broken lead of a white-space character stays.
    const bool white = decoded && decoded->length == unit.size() && utf8::is_white_space(decoded->scalar);
    if (!white) {
      if (begin == text.size()) begin = pos;
      end = pos + unit.size();
    }
    pos += unit.size();
  }
  // With no non-white character, the result is the empty view at the end of the text.
  return begin == text.size() ? text.substr(text.size()) : text.substr(begin, end - begin);
}

TEST(TrimFromTheBack, BrokenAndWideCharactersAtEitherEnd) {
  static const char* const kPieces[] = {" ", "\t", "\n", "a", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8B", "\x80",
                                        "\xE3\x80", "\xC2", "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xE2\x80\xA8", "\xBF\xBF"};
  unsigned state = 17;
  // Rounds cycle through lengths of 0 to 8 pieces mixing ASCII and multibyte white space, a
  // letter, truncated sequences and lone continuation bytes, so broken ends meet wide characters.
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = round % 9;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text += kPieces[(state >> 16) % std::size(kPieces)];
    }
    const std::string_view trimmed = utf8::trim(text);
    const std::string_view expected = forward_trim(text);
    ASSERT_EQ(trimmed, expected) << testing::PrintToString(text);
    // A non-empty result must also start at the same byte of the input, proving trim returns a
    // view into the text; empty results may point anywhere.
    if (!expected.empty()) {
      ASSERT_EQ(trimmed.data(), expected.data()) << testing::PrintToString(text);
    }
  }
}

}  // namespace
