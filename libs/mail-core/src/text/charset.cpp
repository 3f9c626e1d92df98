// Label tables and a lossy iconv loop. iconv is the converter; what is written here is the label
// resolution (browsers' table, which iconv does not know) and the error policy (U+FFFD, never //IGNORE).

#include "text/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::text::charset {
namespace {

// One row of a label table: `label` is matched against the normalised label by exact comparison,
// so every entry must already be lower-case and trimmed.
struct Label {
  std::string_view label;
  std::string_view encoding;  // the name handed to iconv, or one of the encodings handled here
};

// The four names below are encodings that `to_utf8` handles itself; it compares the resolved name
// against them before it tries a byte table or iconv.
constexpr std::string_view kUtf8 = "UTF-8";
// A label that resolves here turns the whole input into a single U+FFFD, however long it is, and
// an empty input into an empty string.
constexpr std::string_view kReplacement = "replacement";
constexpr std::string_view kUserDefined = "x-user-defined";
constexpr std::string_view kIso2022Jp = "ISO-2022-JP";

// The WHATWG Encoding Standard's labels, each with the iconv name of its encoding.
constexpr std::array kWhatwgLabels = std::to_array<Label>({
    {"unicode-1-1-utf-8", kUtf8}, {"unicode11utf8", kUtf8}, {"unicode20utf8", kUtf8}, {"utf-8", kUtf8},
    {"utf8", kUtf8}, {"x-unicode20utf8", kUtf8},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8"}, {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"}, {"mac", "MACINTOSH"}, {"macintosh", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
    {"dos-874", "CP874"}, {"iso-8859-11", "CP874"}, {"iso8859-11", "CP874"}, {"iso885911", "CP874"},
    {"tis-620", "CP874"}, {"windows-874", "CP874"},
    {"cp1250", "CP1250"}, {"windows-1250", "CP1250"}, {"x-cp1250", "CP1250"},
    {"cp1251", "CP1251"}, {"windows-1251", "CP1251"}, {"x-cp1251", "CP1251"},
    {"ansi_x3.4-1968", "CP1252"}, {"ascii", "CP1252"}, {"cp1252", "CP1252"}, {"cp819", "CP1252"},
    {"csisolatin1", "CP1252"}, {"ibm819", "CP1252"}, {"iso-8859-1", "CP1252"}, {"iso-ir-100", "CP1252"},
    {"iso8859-1", "CP1252"}, {"iso88591", "CP1252"}, {"iso_8859-1", "CP1252"},
    {"iso_8859-1:1987", "CP1252"}, {"l1", "CP1252"}, {"latin1", "CP1252"}, {"us-ascii", "CP1252"},
    {"windows-1252", "CP1252"}, {"x-cp1252", "CP1252"},
    {"cp1253", "CP1253"}, {"windows-1253", "CP1253"}, {"x-cp1253", "CP1253"},
    {"cp1254", "CP1254"}, {"csisolatin5", "CP1254"}, {"iso-8859-9", "CP1254"}, {"iso-ir-148", "CP1254"},
    {"iso8859-9", "CP1254"}, {"iso88599", "CP1254"}, {"iso_8859-9", "CP1254"},
    {"iso_8859-9:1989", "CP1254"}, {"l5", "CP1254"}, {"latin5", "CP1254"}, {"windows-1254", "CP1254"},
    {"x-cp1254", "CP1254"},
    {"cp1255", "CP1255"}, {"windows-1255", "CP1255"}, {"x-cp1255", "CP1255"},
    {"cp1256", "CP1256"}, {"windows-1256", "CP1256"}, {"x-cp1256", "CP1256"},
    {"cp1257", "CP1257"}, {"windows-1257", "CP1257"}, {"x-cp1257", "CP1257"},
    {"cp1258", "CP1258"}, {"windows-1258", "CP1258"}, {"x-cp1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"}, {"big5-hkscs", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", kIso2022Jp}, {"iso-2022-jp", kIso2022Jp},
    {"csshiftjis", "CP932"}, {"ms932", "CP932"}, {"ms_kanji", "CP932"}, {"shift-jis", "CP932"},
    {"shift_jis", "CP932"}, {"sjis", "CP932"}, {"windows-31j", "CP932"}, {"x-sjis", "CP932"},
    {"cseuckr", "CP949"}, {"csksc56011987", "CP949"}, {"euc-kr", "CP949"}, {"iso-ir-149", "CP949"},
    {"korean", "CP949"}, {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"}, {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"}, {"windows-949", "CP949"},
    {"csiso2022kr", kReplacement}, {"hz-gb-2312", kReplacement}, {"iso-2022-cn", kReplacement},
    {"iso-2022-cn-ext", kReplacement}, {"iso-2022-kr", kReplacement}, {"replacement", kReplacement},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", kUserDefined},
});

// Labels seen in mail that browsers do not know; anything else iconv accepts by its own name.
constexpr std::array kLegacyLabels = std::to_array<Label>({
    {"utf-7", "UTF-7"}, {"unicode-1-1-utf-7", "UTF-7"}, {"x-utf-7", "UTF-7"},
    {"utf-32", "UTF-32"}, {"utf-32le", "UTF-32LE"}, {"utf-32be", "UTF-32BE"},
    {"cp936", "GBK"}, {"ms936", "GBK"}, {"x-cp936", "GBK"}, {"windows-936", "GBK"}, {"euc-cn", "GBK"},
    {"x-euc-cn", "GBK"}, {"cp949", "CP949"}, {"ks_c_5601", "CP949"}, {"x-windows-949", "CP949"},
    {"cp950", "CP950"}, {"ms950", "CP950"}, {"x-windows-950", "CP950"}, {"big5hkscs", "BIG5-HKSCS"},
    {"x-euc-tw", "EUC-TW"}, {"euc-tw", "EUC-TW"}, {"cp932", "CP932"}, {"x-ms-cp932", "CP932"},
    {"iso-2022-jp-2", "ISO-2022-JP-2"}, {"iso-2022-jp-3", "ISO-2022-JP-3"}, {"tis620", "CP874"},
    {"windows-1252-2000", "CP1252"}, {"x-mac-ce", "MAC-CENTRALEUROPE"},
    {"x-mac-centraleurroman", "MAC-CENTRALEUROPE"}, {"x-mac-greek", "x-mac-greek"},
    {"x-mac-turkish", "x-mac-turkish"}, {"x-mac-icelandic", "x-mac-icelandic"}, {"cp437", "CP437"},
    {"ibm437", "CP437"}, {"cp850", "CP850"}, {"ibm850", "CP850"}, {"cp852", "CP852"}, {"ibm852", "CP852"},
    {"cp855", "CP855"}, {"cp857", "CP857"}, {"cp858", "CP858"}, {"cp860", "CP860"}, {"cp861", "CP861"},
    {"cp862", "CP862"}, {"cp863", "CP863"}, {"cp865", "CP865"}, {"cp869", "CP869"},
    {"iso-8859-1-windows-3.1-latin-1", "CP1252"}, {"x-unknown", "CP1252"}, {"unknown-8bit", "CP1252"},
});

// Mac encodings that this iconv lacks (Greek, Turkish) or knows in another variant (its Icelandic reads
// Ý, ý, Ð and ð as other letters): the upper halves of the vendor's mapping tables; the lower half is ASCII.
struct OwnTable {
  // Matched by `own_table` against the name `resolve` gives, which is the encoding column of
  // `kLegacyLabels`.
  std::string_view encoding;
  // Entry i is the code point for byte 0x80 + i; each value is a BMP scalar that `ByteTable::from`
  // encodes as UTF-8.
  std::array<char16_t, 128> upper;
};

// `own_table` builds its tables in this same order and looks them up by index, so rows can be
// added but must stay aligned with that vector.
constexpr std::array kOwnTables = std::to_array<OwnTable>({
    {"x-mac-greek", {
     0x00C4, 0x00B9, 0x00B2, 0x00C9, 0x00B3, 0x00D6, 0x00DC, 0x0385, 0x00E0, 0x00E2, 0x00E4, 0x0384,
     0x00A8, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00A3, 0x2122, 0x00EE, 0x00EF, 0x2022, 0x00BD,
     0x2030, 0x00F4, 0x00F6, 0x00A6, 0x20AC, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x0393, 0x0394, 0x0398,
     0x039B, 0x039E, 0x03A0, 0x00DF, 0x00AE, 0x00A9, 0x03A3, 0x03AA, 0x00A7, 0x2260, 0x00B0, 0x00B7,
     0x0391, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x0392, 0x0395, 0x0396, 0x0397, 0x0399, 0x039A, 0x039C,
     0x03A6, 0x03AB, 0x03A8, 0x03A9, 0x03AC, 0x039D, 0x00AC, 0x039F, 0x03A1, 0x2248, 0x03A4, 0x00AB,
     0x00BB, 0x2026, 0x00A0, 0x03A5, 0x03A7, 0x0386, 0x0388, 0x0153, 0x2013, 0x2015, 0x201C, 0x201D,
     0x2018, 0x2019, 0x00F7, 0x0389, 0x038A, 0x038C, 0x038E, 0x03AD, 0x03AE, 0x03AF, 0x03CC, 0x038F,
     0x03CD, 0x03B1, 0x03B2, 0x03C8, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03BE, 0x03BA,
     0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03CE, 0x03C1, 0x03C3, 0x03C4, 0x03B8, 0x03C9, 0x03C2,
     0x03C7, 0x03C5, 0x03B6, 0x03CA, 0x03CB, 0x0390, 0x03B0, 0x00AD}},
    {"x-mac-turkish", {
     0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
     0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
     0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
     0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
     0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
     0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
     0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
     0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x011E, 0x011F, 0x0130, 0x0131, 0x015E, 0x015F,
     0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
     0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0xF8A0, 0x02C6, 0x02DC,
     0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7}},
    {"x-mac-icelandic", {
     0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
     0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
     0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x00DD, 0x00B0, 0x00A2, 0x00A3,
     0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
     0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
     0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
     0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
     0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x00D0, 0x00F0, 0x00DE, 0x00FE,
     0x00FD, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
     0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
     0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7}},
});

// A linear scan in which the first matching row wins, so `resolve`'s order of tables decides any
// label that appears in both.
std::optional<std::string_view> find_label(std::span<const Label> table, std::string_view label) {
  for (const Label& row : table) {
    if (row.label == label) return row.encoding;
  }
  return std::nullopt;
}

// The label as the tables spell it: ASCII-lower-cased, blanks and quotes around it and a language
// suffix removed.
std::string normalise(std::string_view label) {
  // The cut at the first '*' comes before trimming, so '"utf-8"*en' loses "*en" first and then its
  // quotes, giving "utf-8".
  if (const auto star = label.find('*'); star != std::string_view::npos) label = label.substr(0, star);
  // Only the ends are trimmed; an inner blank stays, so "utf 8" matches no row.
  const auto is_edge = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '"'; };
  while (!label.empty() && is_edge(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_edge(label.back())) label.remove_suffix(1);
  return utf8::ascii_lower(label);
}

// The deleter lets a `unique_ptr` own the descriptor, so every return path, including the early
// ones in `learn`, closes it.
struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// `iconv_open` signals failure with `(iconv_t)-1` rather than null; this maps it to an empty
// handle so callers can test with `!`.
Iconv open_to_utf8(const std::string& encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Iconv(cd);
}

// Opens a trial converter only to see whether the name is known; the temporary closes it at once,
// and `to_utf8` opens the name again later.
bool iconv_knows(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return false;  // no "//TRANSLIT" tricks
  return open_to_utf8(name) != nullptr;
}

// The three UTF-8 bytes of U+FFFD, shared by every error path in this file.
void append_replacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

// iconv with our error policy: a byte it refuses becomes U+FFFD and conversion goes on after it.
std::string convert(std::string_view bytes, iconv_t cd) {
  std::string out;
  // Room for 1.5 times the input plus a little; longer output still fits, because `append` grows
  // the string.
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  // One chunk of output: each `iconv` call writes at most this much before it returns E2BIG.
  std::array<char, 16384> buffer{};
  // The POSIX `iconv` signature takes `char**` even for input it only reads and advances.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // Copies what `iconv` wrote into `buffer`, from its start up to `end`.
  const auto drain = [&](char* end) { out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data())); };
  while (in_left > 0) {
    char* outp = buffer.data();
    std::size_t out_left = buffer.size();
    // On success `rc` counts irreversible conversions and all input is used; on failure it is -1,
    // and `in` and `in_left` already point past everything that did convert.
    const std::size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
    // The output before the error is valid, so it is kept before the error is looked at.
    drain(outp);
    // Success means `in_left` reached zero, so there is nothing left to loop over.
    if (rc != static_cast<std::size_t>(-1)) break;
    // The buffer filled up; the next pass starts a fresh buffer where the input stopped.
    if (errno == E2BIG) continue;
    // Both EILSEQ and EINVAL give one U+FFFD. For EINVAL the truncated tail is dropped, so
    // "\xE3\x81" at the end of a UTF-8 input yields a single U+FFFD.
    append_replacement(out);
    if (errno == EINVAL) break;  // the input ends inside a sequence
    ++in;                        // EILSEQ (or anything else): skip the refused byte
    --in_left;
  }
  // A fresh buffer for the flush; the previous one has been drained.
  char* outp = buffer.data();
  std::size_t out_left = buffer.size();
  iconv(cd, nullptr, nullptr, &outp, &out_left);  // flush a stateful encoding's pending output
  drain(outp);
  // iconv writes valid UTF-8; this only guards against a broken converter module.
  return utf8::valid(out) ? out : utf8::to_lossy(out);
}

// A stateless single-byte encoding, as the converter itself shows it: every byte alone converts at once
// or is refused, and nothing waits for a following byte (encodings that compose, shift or pair bytes do
// not qualify). A text in such an encoding converts byte by byte through a table, the same as the loop
// above gives and many times faster than iconv on a long body.
class ByteTable {
 public:
  // Builds a table from a hand-written mapping: bytes below 0x80 map to themselves, and the others
  // map through `upper`. An upper entry at U+0800 or above takes three UTF-8 bytes, so `longest_`
  // becomes 3 for such a table.
  static ByteTable from(const OwnTable& own) {
    ByteTable table;
    for (int value = 0; value < 256; ++value) {
      std::string& entry = table.entries_[static_cast<std::size_t>(value)];
      if (value < 0x80) {
        entry.assign(1, static_cast<char>(value));
      } else {
        utf8::append(entry, own.upper[static_cast<std::size_t>(value - 0x80)]);
      }
      table.longest_ = std::max(table.longest_, entry.size());
    }
    return table;
  }

  // Learns on a converter of its own: a refused probe may leave state behind in it.
  static std::optional<ByteTable> learn(const std::string& encoding) {
    // This converter is closed when `learn` returns, so state left by a refused probe never
    // reaches a converter that `to_utf8` uses.
    const Iconv converter = open_to_utf8(encoding);
    if (!converter) return std::nullopt;
    iconv_t cd = converter.get();
    ByteTable table;
    for (int value = 0; value < 256; ++value) {
      // Resets the shift state before each probe so that one byte's result never depends on the
      // byte probed before it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char byte = static_cast<char>(value);
      char* in = &byte;
      std::size_t in_left = 1;
      // One byte's output needs far less than 16 bytes, so E2BIG cannot arise here.
      std::array<char, 16> buffer{};
      char* outp = buffer.data();
      std::size_t out_left = buffer.size();
      std::string& entry = table.entries_[static_cast<std::size_t>(value)];
      // A byte refused alone with EILSEQ gets U+FFFD as its entry, which is what `convert` would
      // give (replace it and go on after it).
      if (iconv(cd, &in, &in_left, &outp, &out_left) == static_cast<std::size_t>(-1)) {
        if (errno != EILSEQ) return std::nullopt;  // the byte starts a longer sequence
        append_replacement(entry);
      } else {
        if (in_left != 0 || outp == buffer.data()) return std::nullopt;  // held back or swallowed
        char* const converted_end = outp;
        // A flush with no input writes any output still held, which would show that the encoding
        // keeps state between bytes.
        iconv(cd, nullptr, nullptr, &outp, &out_left);
        if (outp != converted_end) return std::nullopt;  // something was pending after all
        entry.assign(buffer.data(), static_cast<std::size_t>(converted_end - buffer.data()));
        // Entries are copied raw into the output, so each one must be valid UTF-8 by itself.
        if (!utf8::valid(entry)) return std::nullopt;
      }
      // Every entry is at least one byte (a converted byte or the three-byte U+FFFD), so
      // `longest_` bounds each memcpy in `convert`.
      table.longest_ = std::max(table.longest_, entry.size());
    }
    // The flag stays true only if every byte below 0x80 converts to itself as a single byte. If
    // any one converts to something else, every byte goes through `entries_`.
    for (int value = 0; value < 0x80; ++value) {
      const std::string& entry = table.entries_[static_cast<std::size_t>(value)];
      table.ascii_kept_ = table.ascii_kept_ && entry.size() == 1 && entry[0] == static_cast<char>(value);
    }
    return table;
  }

  // Allocates the worst case, `bytes.size() * longest_`, and trims afterwards, so the loop never
  // checks capacity. With 10 input bytes and `longest_` = 3, it starts with 30 bytes and is
  // resized to the length actually written. An empty input gives an empty string.
  std::string convert(std::string_view bytes) const {
    std::string out(bytes.size() * longest_, '\0');
    char* cursor = out.data();
    for (const char c : bytes) {
      const auto value = static_cast<unsigned char>(c);
      // The fast path copies an ASCII byte directly, which is valid only because `learn` or `from`
      // showed that the lower half maps to itself.
      if (value < 0x80 && ascii_kept_) {
        *cursor++ = c;
      } else {
        // Indexed by the unsigned byte value, so every byte 0 to 255 has an entry.
        const std::string& entry = entries_[value];
        std::memcpy(cursor, entry.data(), entry.size());
        cursor += entry.size();
      }
    }
    // Cuts the unused tail of the worst-case allocation.
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    return out;
  }

 private:
  std::array<std::string, 256> entries_;
  // The size in bytes of the longest UTF-8 entry: the factor `convert` uses to size its output.
  std::size_t longest_ = 1;
  // True when bytes below 0x80 may be copied without a table lookup.
  bool ascii_kept_ = true;
};

// What was learnt of each encoding, for the life of the process (a table, or that there is none). The
// number of encodings is bounded by the converter's names; past a few dozen nothing more is kept.
std::shared_ptr<const ByteTable> table_for(const std::string& encoding) {
  // Caps how many names are stored; once the list is full, a name not in it is learnt again on
  // every call and never stored.
  constexpr std::size_t kMaxRemembered = 64;
  // Function-local statics are initialised once, even with concurrent callers; the mutex guards
  // the vector after that.
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::shared_ptr<const ByteTable>>> remembered;
  {
    const std::lock_guard lock(mutex);
    for (const auto& [name, table] : remembered) {
      if (name == encoding) return table;
    }
  }
  // Learning runs 256 iconv probes outside the lock so other threads are not held up. Two threads
  // that miss together may both learn the same name and both store a row; the scan returns the
  // first.
  auto learnt = ByteTable::learn(encoding);
  // A failed `learn` is stored as null, which tells `to_utf8` to fall back to the iconv loop.
  std::shared_ptr<const ByteTable> table = learnt ? std::make_shared<const ByteTable>(std::move(*learnt)) : nullptr;
  const std::lock_guard lock(mutex);
  // The same lock guards the append, so the vector never changes while another thread scans it.
  if (remembered.size() < kMaxRemembered) remembered.emplace_back(encoding, table);
  return table;
}

// The tables are built once on first use, in the order of `kOwnTables`. The returned pointer
// refers to a static vector and stays valid for the life of the process.
const ByteTable* own_table(std::string_view encoding) {
  static const std::vector<ByteTable> tables = [] {
    std::vector<ByteTable> built;
    for (const OwnTable& own : kOwnTables) built.push_back(ByteTable::from(own));
    return built;
  }();
  for (std::size_t i = 0; i < kOwnTables.size(); ++i) {
    if (kOwnTables[i].encoding == encoding) return &tables[i];
  }
  return nullptr;
}

// Each byte from 0x80 up becomes one U+FFFD, so "a\xE9" gives "a" followed by three bytes. The
// output length is the input length plus two for each high byte.
std::string ascii_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    } else {
      append_replacement(out);
    }
  }
  return out;
}

// Bytes below 0x80 are kept; each byte above maps to one private-use code point.
std::string user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // For example, byte 0x80 gives U+F780 and byte 0xFF gives U+F7FF, each written as three
      // UTF-8 bytes.
      utf8::append(out, 0xF780 + b - 0x80);
    }
  }
  return out;
}

// The Encoding Standard's jis0208 index: JIS X 0208 with the NEC and IBM rows Japanese office mail uses
// (①, №, ㈱). The converter's Windows code page 932 agrees with it at every pointer an ISO-2022-JP text
// can reach (rows 1 to 94), so the index is read from it once, through the row and cell's Shift_JIS bytes.
constexpr std::size_t kJisCells = 94 * 94;

// Built once on first use. If CP932 cannot be opened, every entry stays 0, and `iso_2022_jp` then
// turns every two-byte pair into U+FFFD.
const std::array<char32_t, kJisCells>& jis0208_index() {
  static const std::array<char32_t, kJisCells> index = [] {
    std::array<char32_t, kJisCells> built{};
    const Iconv converter = open_to_utf8("CP932");
    if (!converter) return built;
    // The pointer is (row − 0x21) × 94 + (cell − 0x21), the same formula that `iso_2022_jp` uses
    // to index the array.
    for (std::size_t pointer = 0; pointer < kJisCells; ++pointer) {
      const unsigned row = static_cast<unsigned>(pointer / 94) + 0x21;
      const unsigned cell = static_cast<unsigned>(pointer % 94) + 0x21;
      // Row and cell to Shift_JIS: pointer 0 has row 0x21 and cell 0x21, which gives a lead of
      // (0x22 >> 1) + 0x70 = 0x81 and, because the row is odd, a trail of 0x21 + 0x1F = 0x40. For
      // the even row 0x22 with the same cell, the trail is 0x21 + 0x7E = 0x9F.
      std::array<char, 2> sjis{static_cast<char>(((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0)),
                               static_cast<char>(cell + ((row & 1) != 0 ? (cell > 0x5F ? 0x20 : 0x1F) : 0x7E))};
      // Resets the converter so that a pair refused earlier cannot affect this one.
      iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
      char* in = sjis.data();
      std::size_t in_left = sjis.size();
      std::array<char, 8> buffer{};
      char* outp = buffer.data();
      std::size_t out_left = buffer.size();
      // A refused pair leaves 0, the value that marks "no mapping" for the decoder.
      if (iconv(converter.get(), &in, &in_left, &outp, &out_left) == static_cast<std::size_t>(-1)) continue;
      const std::string_view converted(buffer.data(), static_cast<std::size_t>(outp - buffer.data()));
      // An entry is stored only when the pair decodes to exactly one scalar filling the whole
      // output; otherwise it stays 0.
      if (const auto decoded = utf8::decode(converted, 0); decoded && decoded->length == converted.size())
        built[pointer] = decoded->scalar;
    }
    return built;
  }();
  return index;
}

// ISO-2022-JP exactly as the Encoding Standard's decoder reads it (its states, its errors, the index
// above); iconv's decoder knows JIS X 0208 alone and turns the extensions into U+FFFD.
std::string iso_2022_jp(std::string_view bytes) {
  enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
  State state = State::ascii;
  // The mode that the text is in, which is returned to when an escape turns out to be malformed.
  State output_state = State::ascii;
  // Serves two purposes: the first byte of a pair in `trail_byte`, and the escape's intermediate
  // byte (0x24 or 0x28) in `escape`.
  unsigned lead = 0;
  // Set by a valid escape and cleared by any other byte; if it is still set when the next escape
  // arrives, a U+FFFD is written.
  bool output_flag = false;
  std::string pushed;  // bytes put back in front of the rest of the input, the next one last
  std::size_t at = 0;
  // -1 marks the end of input; a pushed-back byte is read before the rest of `bytes`.
  const auto peek = [&]() -> int {
    if (!pushed.empty()) return static_cast<unsigned char>(pushed.back());
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : -1;
  };
  const auto consume = [&] {
    if (!pushed.empty()) {
      pushed.pop_back();
    } else {
      ++at;
    }
  };
  std::string out;
  out.reserve(bytes.size());
  // The loop ends only at the `return` for end of input in a text state. Every other state moves
  // to a text state without reading, so it always gets there.
  for (;;) {
    const int byte = peek();
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead_byte:
        if (byte < 0) return out;
        consume();
        // ESC starts an escape in every text mode and writes nothing yet.
        if (byte == 0x1B) {
          state = State::escape_start;
          break;
        }
        // Any non-ESC byte counts as output here, even one that becomes U+FFFD.
        output_flag = false;
        if (state == State::lead_byte) {
          // Only 0x21 to 0x7E can lead a pair; anything else is replaced and the mode stays
          // two-byte.
          if (byte >= 0x21 && byte <= 0x7E) {
            lead = static_cast<unsigned>(byte);
            state = State::trail_byte;
          } else {
            append_replacement(out);
          }
        } else if (state == State::katakana) {
          // Half-width katakana: 0x21 gives U+FF61 and 0x5F gives U+FF9F.
          if (byte >= 0x21 && byte <= 0x5F) {
            utf8::append(out, 0xFF61 - 0x21 + static_cast<char32_t>(byte));
          } else {
            append_replacement(out);
          }
        } else if (state == State::roman && byte == 0x5C) {
          utf8::append(out, 0x00A5);
        } else if (state == State::roman && byte == 0x7E) {
          utf8::append(out, 0x203E);
        } else if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
          out.push_back(static_cast<char>(byte));
        } else {
          append_replacement(out);
        }
        break;
      case State::trail_byte:
        // Set first so that every path below returns to reading lead bytes.
        state = State::lead_byte;
        // A lead byte at the end of input gives U+FFFD; the next pass then returns at end of
        // input.
        if (byte < 0) {
          append_replacement(out);
          break;
        }
        consume();
        // An escape inside a pair loses the pending lead byte, so it costs one U+FFFD before the
        // escape is read.
        if (byte == 0x1B) {
          state = State::escape_start;
          append_replacement(out);
        } else if (byte >= 0x21 && byte <= 0x7E) {
          // For example, lead 0x21 and trail 0x21 index entry 0; a 0 entry becomes U+FFFD.
          const char32_t scalar = jis0208_index()[(lead - 0x21) * 94 + static_cast<unsigned>(byte) - 0x21];
          if (scalar != 0) {
            utf8::append(out, scalar);
          } else {
            append_replacement(out);
          }
        } else {
          append_replacement(out);
        }
        break;
      case State::escape_start:
        // Only these two intermediate bytes can continue an escape; the byte is taken and the
        // final byte is awaited.
        if (byte == 0x24 || byte == 0x28) {
          consume();
          lead = static_cast<unsigned>(byte);
          state = State::escape;
          break;
        }
        // The byte is read again in the state the escape interrupted.
        output_flag = false;
        // The byte is not consumed, so the next pass reads it in the restored mode.
        state = output_state;
        append_replacement(out);
        break;
      case State::escape: {
        // Takes the intermediate byte and clears `lead`, so no stale lead survives into two-byte
        // mode.
        const unsigned escape_lead = std::exchange(lead, 0U);
        std::optional<State> next;
        if (escape_lead == 0x28 && byte == 0x42) next = State::ascii;
        if (escape_lead == 0x28 && byte == 0x4A) next = State::roman;
        if (escape_lead == 0x28 && byte == 0x49) next = State::katakana;
        if (escape_lead == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::lead_byte;
        if (next) {
          consume();
          // Both states change, so a later malformed escape falls back to this mode.
          state = output_state = *next;
          // Two escapes with nothing between them are an error.
          if (std::exchange(output_flag, true)) append_replacement(out);
          break;
        }
        // Pushes the intermediate back while leaving the current byte unread. In ASCII mode
        // "\x1B$x" yields U+FFFD, then "$", then "x".
        pushed.push_back(static_cast<char>(escape_lead));
        output_flag = false;
        state = output_state;
        append_replacement(out);
        break;
      }
    }
  }
}

}  // namespace

// The order of lookup decides the meaning: the WHATWG table wins, so "ISO-8859-1" gives "CP1252".
// A name that only iconv knows comes back in its normalised, lower-case spelling. A label that is
// blank after trimming resolves to nothing.
std::optional<std::string> resolve(std::string_view label) {
  const std::string key = normalise(label);
  if (key.empty()) return std::nullopt;
  if (auto hit = find_label(kWhatwgLabels, key)) return std::string(*hit);
  if (auto hit = find_label(kLegacyLabels, key)) return std::string(*hit);
  // Unknown labels reach iconv on every call; the result is not remembered.
  if (iconv_knows(key)) return key;
  return std::nullopt;
}

// The checks for names handled here come before any byte table or iconv, so the same name is never
// converted two ways.
std::string to_utf8(std::string_view bytes, std::string_view label) {
  const auto encoding = resolve(label);
  // An unresolved label still gives readable ASCII rather than failing.
  if (!encoding) return ascii_with_replacement(bytes);
  if (*encoding == kUtf8) return utf8::to_lossy(bytes);
  // One U+FFFD for any non-empty input, whatever its length.
  if (*encoding == kReplacement) return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (*encoding == kUserDefined) return user_defined(bytes);
  if (*encoding == kIso2022Jp) return iso_2022_jp(bytes);
  // The hand-written Mac tables are checked before `table_for`, so those names never reach iconv.
  if (const ByteTable* own = own_table(*encoding)) return own->convert(bytes);
  // Stateless single-byte encodings take the table path; `table_for` gives null for any other
  // encoding.
  if (const auto table = table_for(*encoding)) return table->convert(bytes);
  // A fresh converter for each call, closed on return, so no shift state carries over between
  // calls.
  const Iconv cd = open_to_utf8(*encoding);
  // Reached when the name `resolve` gave cannot be opened at this point.
  if (!cd) return ascii_with_replacement(bytes);
  return convert(bytes, cd.get());
}

// Labels from the WHATWG table come first, then the legacy ones, each in table order.
std::vector<std::string_view> table_labels() {
  std::vector<std::string_view> labels;
  for (const Label& row : kWhatwgLabels) labels.push_back(row.label);
  for (const Label& row : kLegacyLabels) labels.push_back(row.label);
  return labels;
}

// Mirrors the branches `to_utf8` takes before `table_for`: UTF-8, replacement, x-user-defined,
// ISO-2022-JP and the own tables.
bool converted_here(std::string_view encoding) {
  return encoding == kUtf8 || encoding == kReplacement || encoding == kUserDefined || encoding == kIso2022Jp ||
         own_table(encoding) != nullptr;
}

// A missing label, or one that is blank after trimming, counts as declaring nothing and returns
// true.
bool utf8_when_valid(std::optional<std::string_view> label) {
  if (!label) return true;
  // Trims only spaces, tabs and quotes, not the CR, LF and FF that `normalise` also removes.
  // "US-ASCII*en" becomes "us-ascii" and returns true, while "utf-8" returns false.
  std::string_view name = label->substr(0, label->find('*'));  // an RFC 2231 language suffix
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '"')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '"')) name.remove_suffix(1);
  if (name.empty()) return true;
  const std::string lower = utf8::ascii_lower(name);
  return lower == "us-ascii" || lower == "ascii" || lower == "us" || lower == "ansi_x3.4-1968" || lower == "iso646-us" ||
         lower == "csascii";
}

}  // namespace quenrift_mail_core::text::charset
