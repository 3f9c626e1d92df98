/*
 * Tests charset label resolution and conversion to UTF-8. resolve() maps a label to the encoding
 * name given to the converter, or to nullopt. to_utf8() converts bytes under a label and puts
 * U+FFFD where bytes cannot be read. iconv_reference() repeats a plain iconv loop with the same
 * error policy, so long mixed inputs can be compared byte for byte with to_utf8. Encodings that
 * converted_here() reports skip the iconv_open check.
 */
#include "text/charset.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>

#include <optional>
#include <string>
#include <vector>

namespace charset = quenrift_mail_core::text::charset;

namespace {

struct LabelRow {
  const char* name;
  std::string label;
  std::optional<std::string> encoding;
};

// The rows fix the lookup order. Labels are compared ignoring case and surrounding blanks, with a
// "*" language suffix dropped. The browsers' table comes first, so latin1 and us-ascii become
// CP1252; then the legacy table; then a name iconv itself accepts. Unknown or empty labels, and
// any label carrying iconv "//" options, give nullopt.
TEST(CharsetResolve, BrowsersTableFirstThenLegacyThenIconv) {
  const std::vector<LabelRow> rows = {
      {"utf-8", "utf-8", "UTF-8"},
      {"case and blanks ignored", "  UTF8 ", "UTF-8"},
      {"language suffix ignored", "utf-8*en", "UTF-8"},
      {"latin1 is windows-1252", "ISO-8859-1", "CP1252"},
      {"us-ascii is windows-1252", "us-ascii", "CP1252"},
      {"latin5 is windows-1254", "iso-8859-9", "CP1254"},
      {"gb2312 is GBK", "gb2312", "GBK"},
      {"korean", "ks_c_5601-1987", "CP949"},
      {"shift_jis", "Shift_JIS", "CP932"},
      {"thai", "tis-620", "CP874"},
      {"replacement", "iso-2022-kr", "replacement"},
      {"legacy table", "cp850", "CP850"},
      {"legacy table utf-7", "UTF-7", "UTF-7"},
      {"iconv's own name", "iso-ir-6", "iso-ir-6"},
      {"unknown", "x-no-such-charset", std::nullopt},
      {"empty", "", std::nullopt},
      {"iconv options refused", "utf-8//translit", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(charset::resolve(row.label), row.encoding) << row.name;
  }
}

struct ConvertRow {
  const char* name;
  std::string bytes;
  std::string label;
  std::string utf8;
};

// Each refused byte becomes one U+FFFD, and a sequence cut off at the end becomes one more. An
// unknown label reads as ASCII. The replacement encoding turns any non-empty input into a single
// U+FFFD and empty input into nothing.
TEST(CharsetToUtf8, ConvertsAndReplacesWhatCannotBeRead) {
  const std::vector<ConvertRow> rows = {
      {"latin1 byte", "Caf\xE9", "iso-8859-1", "Caf\xC3\xA9"},
      {"0x80 in latin1 is the euro sign", "\x80", "iso-8859-1", "\xE2\x82\xAC"},
      {"invalid utf-8 becomes one U+FFFD", "Caf\xE9!", "utf-8", "Caf\xEF\xBF\xBD!"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"shift_jis", "\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"byte iconv refuses", "a\xFF" "b", "shift_jis", "a\xEF\xBF\xBD" "b"},
      {"truncated multibyte at the end", "a\x82", "shift_jis", "a\xEF\xBF\xBD"},
      {"iso-2022-jp", "\x1B$B$\"\x1B(B", "iso-2022-jp", "\xE3\x81\x82"},
      {"unknown label reads ASCII", "ok\xE9", "x-no-such-charset", "ok\xEF\xBF\xBD"},
      {"replacement encoding", "anything", "hz-gb-2312", "\xEF\xBF\xBD"},
      {"replacement of nothing", "", "hz-gb-2312", ""},
      {"utf-16le", std::string("h\0i\0", 4), "utf-16le", "hi"},
      // Mac encodings the converter lacks or reads otherwise.
      {"mac greek", "\xA1\xE1\xF0", "x-mac-greek", "\xCE\x93\xCE\xB1\xCF\x80"},
      {"mac turkish", "\xDA\xDC\xDF\x8E", "x-mac-turkish", "\xC4\x9E\xC4\xB0\xC5\x9F\xC3\xA9"},
      {"mac icelandic", "\xA0\xE0\xDC\xDD\xDE\xDF", "x-mac-icelandic",
       "\xC3\x9D\xC3\xBD\xC3\x90\xC3\xB0\xC3\x9E\xC3\xBE"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(charset::to_utf8(row.bytes, row.label), row.utf8) << row.name;
  }
}

// ISO-2022-JP reads as browsers read it: the NEC and IBM characters of Japanese office mail included, and
// the decoder's own error rules for escapes, controls and cut sequences.
TEST(CharsetToUtf8, Iso2022JpAsTheEncodingStandardDecodesIt) {
  // Two escapes with no character between, an unknown escape, or a character cut by an escape or
  // by the end each give one U+FFFD. After an unknown escape, the bytes that follow are read as
  // text. Shift controls and 8-bit bytes each give their own U+FFFD.
  const std::vector<ConvertRow> rows = {
      {"NEC row: circled digit, numero sign, parenthesised stock",
       "\x1B$B\x2D\x21\x2D\x62\x2D\x6A\x1B(B ok", "iso-2022-jp", "\xE2\x91\xA0\xE2\x84\x96\xE3\x88\xB1 ok"},
      {"NEC-selected IBM row", "\x1B$B\x79\x21\x1B(B", "csISO2022JP", "\xE7\xBA\x8A"},
      {"JIS X 0208, older escape, no escape back at the end", "\x1B$@$\"$$", "iso-2022-jp", "\xE3\x81\x82\xE3\x81\x84"},
      {"Roman set: yen sign and overline", "\x1B(J\\~a\x1B(B\\", "iso-2022-jp", "\xC2\xA5\xE2\x80\xBE" "a\\"},
      {"half-width katakana", "\x1B(I\x31\x5F\x1B(B", "iso-2022-jp", "\xEF\xBD\xB1\xEF\xBE\x9F"},
      {"two escapes with nothing between", "\x1B$B\x1B(Ba", "iso-2022-jp", "\xEF\xBF\xBD" "a"},
      {"unknown escape is read as text", "\x1B$Zab", "iso-2022-jp", "\xEF\xBF\xBD$Zab"},
      {"escape inside a character", "\x1B$B\x30\x1B(Ba", "iso-2022-jp", "\xEF\xBF\xBD" "a"},
      {"character cut at the end", "\x1B$B\x30", "iso-2022-jp", "\xEF\xBF\xBD"},
      {"shift controls and 8-bit bytes", "a\x0E\xA4" "b", "iso-2022-jp", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"lone escape at the end", "a\x1B", "iso-2022-jp", "a\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(charset::to_utf8(row.bytes, row.label), row.utf8) << row.name;
  }
}

TEST(CharsetResolve, EveryTableLabelNamesAnEncodingThatConverts) {
  // A label whose encoding the converter cannot open would turn every non-ASCII byte into U+FFFD.
  const auto labels = charset::table_labels();
  // Requiring more than 200 labels keeps an empty or cut-short table from passing with nothing
  // checked.
  ASSERT_GT(labels.size(), 200u);
  for (std::string_view label : labels) {
    auto encoding = charset::resolve(label);
    ASSERT_TRUE(encoding.has_value()) << label;
    // Encodings decoded by this library's own code need no iconv converter.
    if (charset::converted_here(*encoding)) continue;
    iconv_t cd = iconv_open("UTF-8", encoding->c_str());
    // iconv_open returns (iconv_t)-1 when it cannot convert from that encoding.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << label << " -> " << *encoding;
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
}

TEST(CharsetToUtf8, LongInputCrossesTheConversionBuffer) {
  // 100000 input bytes become 200000 output bytes, long enough to cross the conversion buffer.
  const std::string latin(100000, '\xE9');
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(charset::to_utf8(latin, "latin1"), expected);
}

// The plain iconv loop with the same error policy: a refused byte becomes U+FFFD, a cut-off sequence at the
// end one U+FFFD. Long texts must read exactly like this whatever shortcut the conversion takes.
std::string iconv_reference(const std::string& bytes, const char* encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  // An encoding iconv cannot open gives a marker text instead of a conversion, so the comparison
  // for that row fails.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char buffer[64];
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    // The 64-byte buffer forces many rounds on long input, and whatever was converted is appended
    // before the result is examined.
    const std::size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    // errno is read only when iconv returned -1. E2BIG just means the buffer filled, so the loop
    // goes on. Otherwise either a byte was refused (EILSEQ) and is skipped after one U+FFFD, or
    // the input ends in a cut sequence (EINVAL) and one U+FFFD ends the loop.
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;
    ++in;
    --in_left;
  }
  char buffer[64];
  char* outp = buffer;
  std::size_t out_left = sizeof buffer;
  // Null input asks iconv to return to its initial state and write any output still pending.
  iconv(cd, nullptr, nullptr, &outp, &out_left);
  out.append(buffer, static_cast<std::size_t>(outp - buffer));
  iconv_close(cd);
  return out;
}

TEST(CharsetToUtf8, LongTextsReadLikeTheConverterByteForByte) {
  // Every byte value in many neighbourhoods, with text-like runs between, long enough to cross the
  // conversion buffer.
  std::string bytes;
  for (int round = 0; round < 24; ++round) {
    // An odd multiplier makes each round a permutation of all 256 byte values, in a different
    // order each round; round 1 gives 3b+1 mod 256, that is 1, 4, 7 and so on. 24 rounds of 256
    // bytes plus 20 bytes of text make 6624 bytes.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * (2 * round + 1) + round) % 256));
    bytes += "plain words between ";
  }
  struct Row {
    const char* label;
    const char* encoding;
  };
  // Single-byte encodings, and ones that must not be read byte by byte: composing (windows-1255, 1258),
  // double-byte, shifting and wide ones.
  const std::vector<Row> rows = {
      {"windows-1252", "CP1252"},   {"iso-8859-2", "ISO-8859-2"}, {"koi8-r", "KOI8-R"},
      {"ibm866", "IBM866"},         {"macintosh", "MACINTOSH"},   {"windows-874", "CP874"},
      {"iso-8859-8", "ISO-8859-8"}, {"windows-1255", "CP1255"},   {"windows-1258", "CP1258"},
      {"shift_jis", "CP932"},       {"gbk", "GBK"},               {"euc-kr", "CP949"},
      {"big5", "BIG5-HKSCS"},       {"utf-7", "UTF-7"},
      {"utf-16le", "UTF-16LE"},
  };
  for (const Row& row : rows) {
    // The reference must use the same encoding resolve picks for the label, or the two sides would
    // run different converters.
    ASSERT_EQ(charset::resolve(row.label), row.encoding) << row.label;
    const std::string got = charset::to_utf8(bytes, row.label);
    const std::string want = iconv_reference(bytes, row.encoding);
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    EXPECT_TRUE(got == want) << row.label << ": first difference at byte " << at << " of " << got.size() << "/" << want.size()
                             << ", near \"" << got.substr(at > 8 ? at - 8 : 0, 24) << "\" vs \"" << want.substr(at > 8 ? at - 8 : 0, 24) << "\"";
  }
}

}  // namespace
