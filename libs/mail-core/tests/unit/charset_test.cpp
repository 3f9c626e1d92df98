#include "text/charset.hpp"

#include <gtest/gtest.h>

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
  };
  for (const auto& row : rows) {
    EXPECT_EQ(charset::to_utf8(row.bytes, row.label), row.utf8) << row.name;
  }
}

TEST(CharsetToUtf8, LongInputCrossesTheConversionBuffer) {
  const std::string latin(100000, '\xE9');
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(charset::to_utf8(latin, "latin1"), expected);
}

}  // namespace
