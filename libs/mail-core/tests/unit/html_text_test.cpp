/*
 * Tests three text helpers: html_to_text, which turns HTML into plain lines; strip_element, which
 * removes named elements; and decode_entities, which resolves character references in a single
 * pass. It also checks that each helper finishes quickly on inputs packed with openers that are
 * never closed. Each table test compares exact output, with the row's name streamed into the
 * failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenrift/mail/text.hpp"

namespace text = quenrift_mail_core::text;

namespace {

// One row of the three table tests: a label, the input and the exact expected output.
struct Row {
  const char* name;
  std::string input;
  std::string output;
};

TEST(HtmlToText, BlocksBecomeLineBreaks) {
  // Block tags become line breaks, and p leaves a blank line between paragraphs. Inline tags
  // vanish, and escaped tags turn into literal text. A lone < drops everything after it. Five line
  // breaks shrink to three, trailing blanks are trimmed, and h4 does not count as a block.
  const std::vector<Row> rows = {
      {"two paragraphs", "<p>First</p><p>Second</p>", "First\n\nSecond"},
      {"br between words", "one<br>two", "one\ntwo"},
      {"self-closing br", "one<br/>two<br />three", "one\ntwo\nthree"},
      {"upper-case tag with attributes", "<DIV class=\"x\">a</DIV>b", "a\nb"},
      {"inline tags add nothing", "<b>bold</b> and <a href=\"x\">link</a>", "bold and link"},
      {"escaped tag stays text", "&lt;p&gt;not a tag&lt;/p&gt;", "<p>not a tag</p>"},
      {"lone < cuts the text", "before <after", "before"},
      {"scripts, styles and titles go", "<title>T</title><style>p{}</style>a<script>x()</script>b", "ab"},
      {"four blank lines become two", "a\n\n\n\n\nb", "a\n\n\nb"},
      {"trailing blanks of lines removed", "a  \nb\t", "a\nb"},
      {"h4 is not a block", "a<h4>b", "ab"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::html_to_text(row.input), row.output) << row.name;
  }
}

TEST(StripElement, RemovesElementsOrTheirTags) {
  // Matching ignores case and also catches longer tag names that share the prefix. Without a
  // closing mark only the opening tag goes, and without any > the rest of the input is dropped.
  const std::vector<Row> rows = {
      {"element with content", "a<script type=x>evil()</script>b", "ab"},
      {"case-blind marks", "a<SCRIPT>x</Script >b", "ab"},
      {"no closing mark: only the tag goes", "a<script>content", "acontent"},
      {"no > at all: rest dropped", "a<script", "a"},
      {"closing mark without >: opening tag only", "a<script>x</script", "ax</script"},
      {"longer tag names match too", "a<scripts>b</scripts>c", "ac"},
      {"several elements", "1<script>x</script>2<script>y</script>3", "123"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::strip_element(row.input, "script"), row.output) << row.name;
  }
}

TEST(DecodeEntities, OnePassOverNamedAndNumericReferences) {
  // Because decoding is one pass, &amp;lt; yields &lt;, not <. Zero, surrogates, values beyond
  // U+10FFFF, 32-bit overflow, unknown names and an & without its own ; all stay as written.
  const std::vector<Row> rows = {
      {"amp then lt stays escaped", "&amp;lt;", "&lt;"},
      {"named, any case", "&NBSP;&Copy;&hellip;", " \xC2\xA9\xE2\x80\xA6"},
      {"quotes become ASCII", "&ldquo;&rsquo;&#39;", "\"''"},
      {"invisible marks vanish", "a&zwnj;b&shy;c", "abc"},
      {"decimal", "&#233;", "\xC3\xA9"},
      {"decimal with plus", "&#+65;", "A"},
      {"hex both cases", "&#x41;&#X1F600;", "A\xF0\x9F\x98\x80"},
      {"zero stays", "&#0;", "&#0;"},
      {"surrogate stays", "&#xD800;", "&#xD800;"},
      {"beyond unicode stays", "&#x110000;", "&#x110000;"},
      {"overflow stays", "&#4294967296;", "&#4294967296;"},
      {"bare sign stays", "&#+;", "&#+;"},
      {"unknown name stays", "&bogus;", "&bogus;"},
      {"lone & across words", "fish & chips; tea", "fish & chips; tea"},
      {"& directly before ;", "&;", "&;"},
      {"no ; at all", "a & b", "a & b"},
      {"reference after a failed one", "&x &amp;", "&x &"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text::decode_entities(row.input), row.output) << row.name;
  }
}

// Inputs that make a naive scan search to the end from every opener; these finish at once when linear.
TEST(LinearScans, ManyOpenersWithoutCloser) {
  // Two million ampersands, 200000 unclosed script tags and a million < characters.
  const std::string ampersands(2'000'000, '&');
  EXPECT_EQ(text::decode_entities(ampersands), ampersands);
  std::string scripts;
  for (int i = 0; i < 200'000; ++i) scripts += "<script>";
  EXPECT_EQ(text::strip_element(scripts + "x", "script"), "x");
  std::string opens(1'000'000, '<');
  EXPECT_EQ(text::html_to_text("a" + opens), "a");
}

}  // namespace
