/*
 * Tests the plain-text side of the library: cutting text to a number of characters, decoding
 * header values, choosing and converting a message's body text, and the helpers that clean
 * leftovers. Messages are built as CRLF text by message, multipart and part, then handed to
 * extract_text or parsed with mime::parse. Every cut result ends in kMarker, so expected values
 * are built with repeat() plus that marker.
 */
#include "quenrift/mail/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quenrift/mail/utf8.hpp"
#include "text/mime.hpp"
#include "text/plain_text.hpp"

namespace text = quenrift_mail_core::text;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
// Appended after any cut: a blank line, then kEllipsis.
const std::string kMarker = "\n\n" + kEllipsis;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LimitChars, CountsCharactersNotBytes) {
  const std::string exactly = repeat("\xC3\xA9", 10);  // 10 characters, 20 bytes
  // 10 two-byte characters fit a limit of 10 even though they take 20 bytes; one more character
  // forces the cut.
  EXPECT_EQ(text::limit_chars(exactly, 10), exactly);
  EXPECT_EQ(text::limit_chars(exactly + "x", 10), exactly + kMarker);
  EXPECT_EQ(text::limit_chars("  padded \n", 100), "padded");
  // The cut keeps the text untrimmed; only a text that fits is trimmed.
  EXPECT_EQ(text::limit_chars("   abc", 4), "   a" + kMarker);
  EXPECT_EQ(text::limit_chars("", 0), "");
}

struct HeaderRow {
  const char* name;
  std::string raw;
  std::string shown;
};

TEST(DecodeHeader, DecodesOrFallsBackToTheRawBytes) {
  const std::vector<HeaderRow> rows = {
      {"q word with underscores", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_Z=C3=BCrich?=", "Gr\xC3\xBC\xC3\x9F" "e aus Z\xC3\xBCrich"},
      {"adjacent words joined", "=?utf-8?q?Hello?= =?utf-8?q?World?=", "HelloWorld"},
      {"malformed word: whole raw kept", "Re: =?utf-8?q?ok?= =?utf-8?B?###?=", "Re: =?utf-8?q?ok?= =?utf-8?B?###?="},
      {"raw latin1: lossy, not guessed", "Caf\xE9", "Caf\xEF\xBF\xBD"},
      {"NUL removed", std::string("a\0b", 3), "ab"},
      {"NUL from a word removed", "=?utf-8?q?a=00b?=", "ab"},
      {"trimmed", "  =?utf-8?q?_x_?=  ", "x"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::decode_header(row.raw), row.shown) << row.name;
  }
}

TEST(DecodeHeader, CutsAtFiveHundredCharacters) {
  const std::string long_value = repeat("\xC3\xA9", 600);
  // The limit is 500 characters: 600 two-byte characters keep 500 plus the marker, and exactly 500
  // stay uncut.
  EXPECT_EQ(text::decode_header(long_value), repeat("\xC3\xA9", 500) + kMarker);
  EXPECT_EQ(text::decode_header(repeat("a", 500)), repeat("a", 500));
}

std::string message(std::string_view content_type, std::string_view body, std::string_view extra_headers = "") {
  // The header block ends at the CRLF after extra_headers, so a non-empty extra_headers must end
  // in its own CRLF.
  return "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: " + std::string(content_type) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

std::string multipart(std::string_view subtype, const std::vector<std::string>& parts) {
  // The preamble before the first delimiter checks that it never shows up as text; the boundary is
  // always "b".
  std::string body = "This is a multi-part message in MIME format.\r\n";
  for (const auto& part : parts) body += "--b\r\n" + part + "\r\n";
  body += "--b--\r\n";
  return message("multipart/" + std::string(subtype) + "; boundary=b", body);
}

std::string part(std::string_view content_type, std::string_view body, std::string_view extra = "") {
  return "Content-Type: " + std::string(content_type) + "\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

struct ExtractRow {
  const char* name;
  std::string raw;
  std::string text;
};

TEST(ExtractText, FindsThePlainBody) {
  // The rows fix the choice. Plain text wins over HTML wherever it sits in the tree. Blank or
  // undecodable plain parts are passed over, falling back to converted HTML. A named attached text
  // counts as body. An enclosed message is used, headers included, only when the message has no
  // text of its own. Unparsable input is shown as its raw bytes converted lossily.
  const std::vector<ExtractRow> rows = {
      {"plain text, CR LF to LF", message("text/plain; charset=utf-8", "line one\r\nline two\r\n"), "line one\nline two"},
      {"plain wins when html comes first",
       multipart("alternative", {part("text/html", "<p>html</p>"), part("text/plain", "plain")}), "plain"},
      {"plain wins from deeper in the tree",
       multipart("mixed", {part("text/html", "<p>html</p>"),
                           part("multipart/alternative; boundary=c", "--c\r\n" + part("text/plain", "deep") + "\r\n--c--")}),
       "deep"},
      {"html only is converted", message("text/html", "<p>One</p><p>Two &amp; three</p>"), "One\n\nTwo & three"},
      {"no text parts", multipart("mixed", {part("application/pdf", "%PDF")}), ""},
      {"blank plain part passed over",
       multipart("mixed", {part("text/plain", " \r\n\t "), part("text/plain", "second")}), "second"},
      {"broken base64 plain part passed over",
       multipart("mixed", {part("text/plain", "!!!", "Content-Transfer-Encoding: base64\r\n"), part("text/html", "<b>x</b>")}),
       "x"},
      {"attached text file is a body too",
       multipart("mixed", {part("application/pdf", "%PDF"),
                           part("text/plain; name=notes.txt", "notes", "Content-Disposition: attachment\r\n")}),
       "notes"},
      {"enclosed message shows under its heading when the message has no text of its own",
       multipart("mixed", {part("message/rfc822", "Subject: x\r\n\r\ninner text")}), "Subject: x\n\ninner text"},
      {"enclosed message is not searched while the message has text of its own",
       multipart("mixed", {part("message/rfc822", "Subject: x\r\n\r\ninner text"), part("text/html", "<p>own</p>")}),
       "own"},
      {"parser refuses: raw bytes lossy", "Hi Bob,\r\n\r\nCaf\xE9 at noon", "Hi Bob,\n\nCaf\xEF\xBF\xBD at noon"},
      {"charset converted", message("text/plain; charset=iso-8859-1", "Caf\xE9"), "Caf\xC3\xA9"},
      {"NUL removed", message("text/plain", std::string("a\0b", 3)), "ab"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::extract_text(row.raw), row.text) << row.name;
  }
}

TEST(ExtractText, CutsAtTwoHundredThousandCharacters) {
  const std::string body = repeat("\xC3\xA9", 200001);
  const std::string result = text::extract_text(message("text/plain; charset=utf-8", body));
  // The body limit is 200000 characters; one more two-byte character triggers the cut, while
  // exactly 200000 are kept whole.
  EXPECT_EQ(result, repeat("\xC3\xA9", 200000) + kMarker);
  EXPECT_EQ(text::extract_text(message("text/plain; charset=utf-8", repeat("x", 200000))), repeat("x", 200000));
}

TEST(CollectParts, LeavesFilledSlotsAlone) {
  auto root = quenrift_mail_core::text::mime::parse(
      multipart("mixed", {part("text/plain", "plain"), part("text/html", "html")}));
  ASSERT_TRUE(root.has_value());
  std::optional<std::string> plain = "given";
  std::optional<std::string> html;
  // plain already holds a value, so collect_parts keeps it and fills only the empty html slot.
  text::collect_parts(*root, plain, html);
  EXPECT_EQ(plain, "given");
  EXPECT_EQ(html, "html");
}

TEST(NodeTakeText, GivesWhatTextGives) {
  namespace mime = quenrift_mail_core::text::mime;
  struct Row {
    const char* name;
    const char* content_type;
    std::string body;
    const char* extra_headers;
  };
  const std::vector<Row> rows = {
      {"declared UTF-8", "text/plain; charset=utf-8", "caf\xC3\xA9", ""},
      {"declared UTF-8, broken", "text/plain; charset=UTF8", "caf\xE9!", ""},
      {"no charset, valid UTF-8", "text/plain", "caf\xC3\xA9", ""},
      {"no charset, Latin-1 bytes", "text/plain", "caf\xE9", ""},
      {"declared Latin-1", "text/plain; charset=iso-8859-1", "caf\xE9", ""},
      {"blank charset", "text/plain; charset=\"\"", "caf\xC3\xA9", ""},
      {"broken Base64", "text/plain; charset=utf-8", "!!!!", "Content-Transfer-Encoding: base64\r\n"},
  };
  for (const Row& row : rows) {
    auto root = mime::parse(message(row.content_type, row.body, row.extra_headers));
    ASSERT_TRUE(root.has_value()) << row.name;
    // expected is taken before take_text runs on the same node, so each charset and encoding case
    // must give the same text both ways.
    const auto expected = root->text();
    EXPECT_EQ(root->take_text(), expected) << row.name;
  }
}

TEST(StripPreamble, DropsThePreambleLineAndJoinsTheRest) {
  // The preamble line is matched ignoring case and leading blanks and is dropped with its CRLF;
  // each remaining line break becomes one space, so "a\n\nb" gives "a  b".
  EXPECT_EQ(text::strip_preamble("  THIS is a multi-part message in MIME format.\r\nfirst words\nsecond words\n"),
            "first words second words");
  EXPECT_EQ(text::strip_preamble("a\n\nb"), "a  b");
  EXPECT_EQ(text::strip_preamble("one line"), "one line");
  EXPECT_EQ(text::strip_preamble(""), "");
}

TEST(LooksLikeMime, DetectsLeftoverStructure) {
  // A delimiter counts only at the start after leading blanks, while header names count anywhere
  // in any case; a "--" in mid-sentence is not structure.
  EXPECT_TRUE(text::looks_like_mime("  \n--boundary42"));
  EXPECT_TRUE(text::looks_like_mime("hello CONTENT-TYPE: text/plain"));
  EXPECT_TRUE(text::looks_like_mime("Mime-Version: 1.0"));
  EXPECT_TRUE(text::looks_like_mime("x content-transfer-encoding: base64"));
  EXPECT_FALSE(text::looks_like_mime("Lunch at noon -- see you there"));
  EXPECT_FALSE(text::looks_like_mime(""));
}

}  // namespace
