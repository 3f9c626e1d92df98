/*
 * Table-driven tests of the UTF-8 helpers: decoding one scalar at a byte offset, validation,
 * encoding with append, and the lossy conversion, counting and cutting, which all treat each
 * maximal broken subpart as one character. Further tables pin white space to the Unicode property
 * and check trimming, blank tests, ASCII-only lower-casing, case-blind search and replace_all.
 * Each table is a small row struct walked in a loop, with SCOPED_TRACE or a streamed message
 * naming the failing row. The last tests run searches, trims and counts on megabyte inputs and
 * place non-ASCII bytes at every offset around eight-byte blocks.
 */
#include "quenrift/mail/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace utf8 = quenrift_mail_core::utf8;

namespace {

// Expected offset for searches that find nothing.
constexpr auto npos = std::string_view::npos;
// The three-byte replacement sequence that append writes for scalars with no encoding and to_lossy
// writes for each broken subpart.
const std::string kFffd = "\xEF\xBF\xBD";

// Unicode's own example of maximal subparts: a F1-80-80 | E1-80 | C2 | b | 80 | c | 80 | BF | d.
const std::string kUnicodeExample = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";

// A decode case; length is only checked when scalar is set, and stays 0 for refused rows.
struct DecodeRow {
  const char* name;
  std::string bytes;
  std::optional<char32_t> scalar;  // none: not well-formed at position 0
  std::size_t length = 0;
};

TEST(Utf8Decode, AcceptsWellFormedAndRefusesEverythingElse) {
  const std::vector<DecodeRow> rows = {
      {"ascii", "A", U'A', 1},
      {"lowest two-byte", "\xC2\x80", 0x80, 2},
      {"two-byte", "\xC3\xA9", 0xE9, 2},
      {"lowest three-byte", "\xE0\xA0\x80", 0x800, 3},
      {"three-byte", "\xE2\x82\xAC", 0x20AC, 3},
      {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"just above the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"lowest four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
      {"four-byte", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"highest scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first character is read", "\xC3\xA9z", 0xE9, 2},
      {"overlong two-byte C0", "\xC0\xAF", std::nullopt},
      {"overlong two-byte C1", "\xC1\xBF", std::nullopt},
      {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
      {"overlong three-byte, top", "\xE0\x9F\xBF", std::nullopt},
      {"overlong four-byte", "\xF0\x80\x80\xAF", std::nullopt},
      {"overlong four-byte, top", "\xF0\x8F\xBF\xBF", std::nullopt},
      {"high surrogate", "\xED\xA0\x80", std::nullopt},
      {"low surrogate", "\xED\xBF\xBF", std::nullopt},
      {"just past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"F5 lead", "\xF5\x80\x80\x80", std::nullopt},
      {"FF byte", "\xFF", std::nullopt},
      {"lone continuation", "\x80", std::nullopt},
      {"truncated two-byte", "\xC3", std::nullopt},
      {"truncated three-byte", "\xE2\x82", std::nullopt},
      {"truncated four-byte", "\xF0\x9F\x98", std::nullopt},
      {"continuation replaced by ASCII", "\xC3" "A", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto decoded = utf8::decode(row.bytes, 0);
    // ASSERT, because decoded is dereferenced below; a mismatch ends the whole test rather than
    // just this row.
    ASSERT_EQ(decoded.has_value(), row.scalar.has_value());
    if (row.scalar) {
      EXPECT_EQ(decoded->scalar, *row.scalar);
      EXPECT_EQ(decoded->length, row.length);
    }
    // Every row's text is either all well-formed or broken at its first character.
    EXPECT_EQ(utf8::valid(row.bytes), row.scalar.has_value() || row.bytes.empty());
  }
}

TEST(Utf8Decode, ReadsAtAByteOffsetAndStopsAtTheEnd) {
  const std::string text = "a\xE2\x82\xAC";
  // In "a" followed by a three-byte character, offset 1 reads that character, offset 2 is a
  // continuation byte, and offsets 4 and 100 lie at and past the end, which give no value.
  ASSERT_TRUE(utf8::decode(text, 1));
  EXPECT_EQ(utf8::decode(text, 1)->scalar, 0x20AC);
  EXPECT_FALSE(utf8::decode(text, 2)) << "inside a character";
  EXPECT_FALSE(utf8::decode(text, 4));
  EXPECT_FALSE(utf8::decode(text, 100));
  EXPECT_FALSE(utf8::valid("ok then \xED\xA0\x80"));
}

TEST(Utf8Append, EncodesScalarsAndReplacesWhatHasNoEncoding) {
  // The scalars sit at encoding boundaries: 0x7FF and 0x800 split two and three bytes, 0xFFFF and
  // 0x10000 three and four, 0x10FFFF is the highest; decoding back must consume every appended
  // byte.
  for (const char32_t scalar : {char32_t{0}, U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                                char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    utf8::append(out, scalar);
    const auto back = utf8::decode(out, 0);
    ASSERT_TRUE(back) << std::hex << static_cast<std::uint32_t>(scalar);
    EXPECT_EQ(back->scalar, scalar);
    EXPECT_EQ(back->length, out.size());
  }
  for (const char32_t scalar : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    // The existing "x" shows that append adds to the end; the surrogate endpoints and 0x110000
    // each become one replacement sequence.
    std::string out = "x";
    utf8::append(out, scalar);
    EXPECT_EQ(out, "x" + kFffd);
  }
}

// chars is the character count of both bytes and lossy, since every replacement sequence is one
// character.
struct LossyRow {
  const char* name;
  std::string bytes;
  std::string lossy;
  std::size_t chars;
};

// Counting and cutting follow the same rule as the lossy conversion: one broken subpart, one character.
TEST(Utf8Lossy, EachMaximalInvalidSubpartIsOneReplacement) {
  const std::string f = kFffd;
  // The kUnicodeExample row turns 13 bytes into 10 characters; in E0 80 AF the 80 cannot follow
  // E0, so the lead stands alone and each continuation becomes its own replacement.
  const std::vector<LossyRow> rows = {
      {"empty", "", "", 0},
      {"valid text is kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", 6},
      {"Unicode's example", kUnicodeExample, "a" + f + f + f + "b" + f + "c" + f + f + "d", 10},
      {"overlong C0 is two subparts", "\xC0\xAF", f + f, 2},
      {"overlong E0 stops after the lead", "\xE0\x80\xAF", f + f + f, 3},
      {"surrogate stops after the lead", "\xED\xA0\x80", f + f + f, 3},
      {"past U+10FFFF stops after the lead", "\xF4\x90\x80\x80", f + f + f + f, 4},
      {"truncated at the end is one", "ab\xE2\x82", "ab" + f, 3},
      {"truncated before ASCII is one", "\xF0\x9F\x98" "A", f + "A", 2},
      {"two truncated sequences", "\xE2\x82\xE2\x82", f + f, 2},
      {"lone continuations each count", "\x80\x80", f + f, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8::to_lossy(row.bytes), row.lossy);
    // The lossy output must itself be valid UTF-8.
    EXPECT_TRUE(utf8::valid(utf8::to_lossy(row.bytes)));
    EXPECT_EQ(utf8::count_chars(row.bytes), row.chars);
    EXPECT_EQ(utf8::count_chars(row.lossy), row.chars);
  }
}

struct TakeRow {
  const char* name;
  std::string text;
  std::size_t count;
  std::string taken;
};

TEST(Utf8TakeChars, CutsOnlyBetweenCharacters) {
  const std::string mixed = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // é € 😀
  const std::vector<TakeRow> rows = {
      {"none", mixed, 0, ""},
      {"one two-byte", mixed, 1, "\xC3\xA9"},
      {"two-byte and three-byte", mixed, 2, "\xC3\xA9\xE2\x82\xAC"},
      {"exactly all", mixed, 3, mixed},
      {"more than there is", mixed, 10, mixed},
      {"a broken subpart is one character", "\xE2\x82" "bc", 1, "\xE2\x82"},
      {"empty text", "", 5, ""},
  };
  // A broken subpart, such as the truncated sequence in one row, counts as one character, so a
  // count of 1 takes both its bytes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8::take_chars(row.text, row.count), row.taken);
  }
}

TEST(Utf8WhiteSpace, IsExactlyTheUnicodeProperty) {
  // 0x85 and 0xA0 are white only as scalars; the trim tests show their lone bytes are not.
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                       0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                       0x3000};
  // Look-alikes that are not White_Space: other controls, zero-width space and joiner, the Mongolian vowel
  // separator, the byte-order mark, and the neighbours of each range.
  const std::vector<char32_t> not_white = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                           0xA1,   0x180E, 0x1FFF, 0x200B, 0x200D, 0x202E, 0x2060, 0xFEFF,
                                           0x3001, U'a'};
  for (const char32_t c : white) EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (const char32_t c : not_white) {
    EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

struct TrimRow {
  const char* name;
  std::string text;
  std::string trimmed;
};

TEST(Utf8Trim, RemovesWhiteSpaceCharactersAtBothEnds) {
  const std::vector<TrimRow> rows = {
      {"ASCII blanks", " \t a b \r\n", "a b"},
      {"no-break space and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"next line (C2 85)", "\xC2\x85x\xC2\x85", "x"},
      {"inner white space stays", "x\xC2\xA0y", "x\xC2\xA0y"},
      {"only white space", "\t\xE3\x80\x80 \xC2\x85", ""},
      {"empty", "", ""},
      {"a lone A0 byte is not a no-break space", "\xA0x\xA0", "\xA0x\xA0"},
      {"a lone 85 byte is not a next line", "x \x85", "x \x85"},
      {"a truncated sequence stays", " x \xE3\x80 ", "x \xE3\x80"},
      {"zero-width space stays", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8::trim(row.text), row.trimmed);
    // is_blank must agree with trim: blank exactly when nothing is left.
    EXPECT_EQ(utf8::is_blank(row.text), row.trimmed.empty());
  }
}

TEST(Utf8Trim, ContainsWhiteSpaceLooksAtCharactersNotBytes) {
  EXPECT_TRUE(utf8::contains_white_space("a\xC2\xA0" "b"));
  EXPECT_TRUE(utf8::contains_white_space("a\xC2\x85" "b"));
  EXPECT_TRUE(utf8::contains_white_space("a\xE3\x80\x80" "b"));
  EXPECT_TRUE(utf8::contains_white_space("ab\n"));
  EXPECT_FALSE(utf8::contains_white_space("abc"));
  EXPECT_FALSE(utf8::contains_white_space(""));
  // Lone 85 and A0 bytes are broken sequences, not the white-space characters of the same numbers.
  EXPECT_FALSE(utf8::contains_white_space("a\x85" "b"));
  EXPECT_FALSE(utf8::contains_white_space("a\xA0" "b"));
}

TEST(Utf8Case, AsciiLowerFoldsOnlyAToZ) {
  EXPECT_EQ(utf8::ascii_lower("HeLLo, World @[Z]"), "hello, world @[z]");
  // Ä, İ and the Kelvin sign would change under a Unicode or Turkish locale fold; here they keep their bytes.
  const std::string non_ascii = "\xC3\x84" "BC \xC4\xB0 \xE2\x84\xAA";
  EXPECT_EQ(utf8::ascii_lower(non_ascii), "\xC3\x84" "bc \xC4\xB0 \xE2\x84\xAA");
  // Bytes that are not UTF-8 pass through unchanged.
  EXPECT_EQ(utf8::ascii_lower("\xFF\xC3"), "\xFF\xC3");
}

struct FindRow {
  const char* name;
  std::string haystack;
  std::string needle;
  std::size_t at;
};

TEST(Utf8Case, FindCaseBlindComparesAsciiBlindAndOtherBytesExactly) {
  // In "aaab", "aa" matches at 0 before the third "a" fails against "B", so the search must resume
  // at offset 1, not skip to 3; the overlapping-prefix row checks the same for the repeated "AB".
  const std::vector<FindRow> rows = {
      {"different case", "Hello World", "wORLD", 6},
      {"first of several", "xAbAbx", "ab", 1},
      {"empty needle", "abc", "", 0},
      {"empty needle, empty haystack", "", "", 0},
      {"empty haystack", "", "a", npos},
      {"needle longer than haystack", "abc", "abcd", npos},
      {"partial match then restart", "aaab", "AAB", 1},
      {"overlapping prefix", "abababc", "ABABC", 2},
      {"non-ASCII must match exactly", "\xC3\x84" "bc", "\xC3\xA4" "bc", npos},
      {"non-ASCII next to ASCII", "xx\xC3\x84" "Bc", "\xC3\x84" "b", 2},
      {"not found", "subject", "from", npos},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8::find_case_blind(row.haystack, row.needle), row.at);
  }
}

struct ReplaceRow {
  const char* name;
  std::string text;
  std::string needle;
  std::string replacement;
  std::string result;
};

TEST(Utf8Replace, ReplacesEveryOccurrenceLeftToRight) {
  // Scanning resumes after each replaced match in the input: "aaa" with "aa" replaced gives "b"
  // then the leftover "a", and a replacement containing the needle is never rescanned.
  const std::vector<ReplaceRow> rows = {
      {"every occurrence", "a-b-c", "-", "+", "a+b+c"},
      {"empty needle changes nothing", "abc", "", "X", "abc"},
      {"empty needle, empty text", "", "", "X", ""},
      {"occurrences do not overlap", "aaa", "aa", "b", "ba"},
      {"replacement is not searched again", "a", "a", "aa", "aa"},
      {"removal", "a.b.", ".", "", "ab"},
      {"multibyte needle", "\xE2\x82\xAC" "5 \xE2\x82\xAC", "\xE2\x82\xAC", "EUR", "EUR5 EUR"},
      {"case matters", "Aa", "a", "x", "Ax"},
      {"not found", "abc", "d", "x", "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8::replace_all(row.text, row.needle, row.replacement), row.result);
  }
}

// A search that compares needle by needle at every offset never finishes on these inputs.
TEST(Utf8Scale, SearchesStayLinearOnMegabytes) {
  // 4 MiB of "a" against a needle of 256 KiB of matching letters plus "b": a naive search compares
  // up to 256 Ki bytes at each of about 4 Mi offsets.
  const std::string haystack(4 << 20, 'a');
  const std::string needle = std::string(256 << 10, 'A') + "b";
  EXPECT_EQ(utf8::find_case_blind(haystack, needle), npos);
  // With "B" appended, the match ends on the last byte: 4194304 + 1 - 262145 = 3932160.
  EXPECT_EQ(utf8::find_case_blind(haystack + "B", needle), haystack.size() + 1 - needle.size());

  const std::string exact_needle = std::string(256 << 10, 'a') + "b";
  // replace_all compares exactly, so even the lower-case needle finds no match and the text comes
  // back unchanged.
  EXPECT_EQ(utf8::replace_all(haystack, exact_needle, "x"), haystack);

  std::string spaced;
  // 1 Mi copies of the three-byte ideographic space make 3 MiB that trim, is_blank and count_chars
  // must walk; three characters from it are nine bytes.
  for (int i = 0; i < (1 << 20); ++i) spaced += "\xE3\x80\x80";
  EXPECT_TRUE(utf8::is_blank(spaced));
  EXPECT_EQ(utf8::trim(spaced + "x" + spaced), "x");
  EXPECT_EQ(utf8::count_chars(spaced), std::size_t{1} << 20);
  EXPECT_EQ(utf8::take_chars(spaced, 3).size(), 9U);
}

// Long ASCII stretches are skipped eight bytes at a time; a non-ASCII byte at any offset around those
// blocks must still be seen.
TEST(Utf8AsciiRuns, NonAsciiIsFoundAtEveryOffset) {
  // 24 bytes span three eight-byte blocks, and one byte is changed at each offset in turn.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string broken(24, 'a');
    broken[at] = '\xE9';
    EXPECT_FALSE(utf8::valid(broken)) << at;
    // The lone byte is one broken subpart, so the count stays 24 and to_lossy replaces only that
    // byte.
    EXPECT_EQ(utf8::count_chars(broken), 24U) << at;
    std::string expected = broken;
    expected.replace(at, 1, kFffd);
    EXPECT_EQ(utf8::to_lossy(broken), expected) << at;

    std::string accented(24, 'a');
    // The two-byte replacement makes 25 bytes but still 24 characters.
    accented.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(utf8::valid(accented)) << at;
    EXPECT_EQ(utf8::count_chars(accented), 24U) << at;
  }
}

TEST(Utf8AsciiRuns, TrimWithVisibleAsciiOrOtherCharactersAtTheEnd) {
  EXPECT_EQ(utf8::trim("\xE3\x80\x80 text \t\n"), "text");
  EXPECT_EQ(utf8::trim("  text \xE3\x80\x80 "), "text");
  EXPECT_EQ(utf8::trim("  caf\xC3\xA9\xE2\x80\xA8"), "caf\xC3\xA9");
  // A lone non-ASCII byte is not white space and survives the trim.
  EXPECT_EQ(utf8::trim(" \xE9 "), "\xE9");
  EXPECT_EQ(utf8::trim(" \t\n "), "");
}

}  // namespace
