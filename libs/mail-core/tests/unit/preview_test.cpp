/*
 * Checks the two steps that turn a message body into a one-line list preview. clean_preview_markup
 * strips tags, brace blocks, decoration runs, links and bare addresses. squash_preview drops
 * invisible and control characters, collapses blanks and cuts to at most 180 characters, at a word
 * end where the rule allows. Most cases are table rows compared exactly, with the row name as the
 * failure message. The last test feeds inputs of hundreds of thousands of openers to show each
 * step stays linear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"

namespace text = quenrift_mail_core::text;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

// One exact-output case; the name is streamed into the failure message so a failing row can be
// found among the others.
struct Row {
  const char* name;
  std::string input;
  std::string output;
};

// Concatenates piece the given number of times; zero gives an empty string. Builds the decoration
// lines and the very large inputs below.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CleanPreviewMarkup, RemovesMarkupAndNoise) {
  // A brace block goes only when it closes and holds a colon; braces that do neither become blanks
  // and their content stays. References are decoded more than once, and a lone less-than sign,
  // decoded or written, cuts the rest of the text. Runs of four or more decoration characters,
  // mixed or not, become one blank. A bracketed link keeps its text only for http(s) or mailto
  // targets, the scheme in any letter case. A bare address is removed up to the next blank, even
  // when it starts inside a word.
  const std::vector<Row> rows = {
      {"style element", "<style>p { color: red; }</style>Hello there", "Hello there"},
      {"style blocks go, nothing outside them", "body { margin: 0 }\n.x, p { color: red }\nHello there",
       "body .x, p Hello there"},
      {"braces without colon keep content", "before {inside} after", "before inside after"},
      // Prose and code hold braces too.
      {"braced setting in a sentence", "Hi Bob, the new setting is {timeout: 5} as discussed. Thanks, Ann",
       "Hi Bob, the new setting is as discussed. Thanks, Ann"},
      {"an opening brace without its closing one starts no block", "Call f({ retries: 3 first. Thanks",
       "Call f( retries: 3 first. Thanks"},
      {"doubly escaped reference", "Tom &amp;amp; Jerry &amp;quot;hi&amp;quot;", "Tom & Jerry \"hi\""},
      {"a decoded lone < cuts like one written", "a &amp;lt;3", "a"},
      {"three dashes stay", "a --- b", "a --- b"},
      {"four or more become a space", "a----b", "a b"},
      {"mixed decoration run", "a=-*_#b", "a b"},
      {"decoration line at start and end", repeat("=", 40) + "\nHello\n" + repeat("=", 40), "Hello"},
      {"markdown link", "See [our site](https://example.com/x) now", "See our site now"},
      {"mailto link", "[write](MAILTO:a@example.com)", "write"},
      {"link target with a space", "[a](https://x y)", "[a]( y)"},
      {"link with another scheme", "[a](ftp://x)", "[a](ftp://x)"},
      {"bare address inside a sentence", "Go to https://t.example/abc?x=1 today", "Go to today"},
      {"bare address inside a word", "xhttp://a.b/c y", "x y"},
      {"bare address in brackets", "Click [https://t.example/x] here", "Click here"},
      {"company logo", "[Company Logo] Welcome", "Welcome"},
      {"bracket noise words", "## () [] ### a (((((((", "a ((((((("},
      {"itunes connect prefix", "iTunes Connect  Your app", "Your app"},
      {"itunes connect elsewhere kept", "Hello iTunes Connect", "Hello iTunes Connect"},
      {"tags and breaks gone, one line", "<p>Hi</p>\n\n<div>there</div>", "Hi there"},
  };
  // In the space-in-target row the text no longer forms a link, so only the bare address inside it
  // is removed and the brackets stay.
  for (const auto& row : rows) {
    EXPECT_EQ(text::clean_preview_markup(row.input), row.output) << row.name;
  }
}

// Link text is limited by characters, not bytes: 120 two-byte characters (240 bytes) still unwrap
// to their text, while 121 keep the brackets and only the address is stripped from the
// parentheses.
TEST(CleanPreviewMarkup, LinkTextOfAtMost120Characters) {
  const std::string fits = repeat("\xC3\xA9", 120);
  EXPECT_EQ(text::clean_preview_markup("[" + fits + "](https://x)"), fits);
  const std::string too_long = repeat("\xC3\xA9", 121);
  EXPECT_EQ(text::clean_preview_markup("[" + too_long + "](https://x)"), "[" + too_long + "]()");
}

TEST(SquashPreview, CollapsesAndCutsAtAWordEnd) {
  const std::string words = repeat("abcd ", 100);  // 500 characters of short words
  const std::string squashed = text::squash_preview(words);
  EXPECT_LE(utf8::count_chars(squashed), 180u);
  // 36 words of five characters fill 180 exactly; cutting at the 36th word's trailing blank leaves
  // 35 words plus one, 179 characters, with no trailing blank.
  EXPECT_EQ(squashed, repeat("abcd ", 35) + "abcd");

  const std::string no_space = repeat("\xC3\xA9", 500);
  // Without any blank the cut is hard at 180 characters, 360 bytes here, and never splits a
  // two-byte character.
  EXPECT_EQ(text::squash_preview(no_space), repeat("\xC3\xA9", 180));

  // The only space at byte 50 is not past byte 90, so nothing is cut.
  const std::string late_space_not = repeat("a", 50) + " " + repeat("b", 129);
  // Each of these three inputs is exactly 180 characters, so all reach the limit; only the byte
  // position of the blank decides whether the word-end cut is taken.
  EXPECT_EQ(text::squash_preview(late_space_not), late_space_not);

  // 45 two-byte characters put the space at byte 90 but character 45: still no cut; at byte 92 it cuts.
  const std::string at_90 = repeat("\xC3\xA9", 45) + " " + repeat("b", 134);
  EXPECT_EQ(text::squash_preview(at_90), at_90);
  const std::string at_92 = repeat("\xC3\xA9", 46) + " " + repeat("b", 133);
  // When the cut is taken it drops the blank and everything after it, leaving the 46 two-byte
  // characters.
  EXPECT_EQ(text::squash_preview(at_92), repeat("\xC3\xA9", 46));

  // The three multi-byte sequences after the letters are removed outright, with no blank left in
  // their place, so the letters join.
  EXPECT_EQ(text::squash_preview("a\xE2\x80\x8B" "b\xC2\xAD" "c\xEF\xBB\xBF"), "abc");
  // Controls and what could not be decoded never reach a list line.
  EXPECT_EQ(text::squash_preview(std::string("ok \x00\x01\x1B[0m \xEF\xBF\xBD\xEF\xBF\xBD \xC2\x9B" "d\x7F" "one", 24)),
            "ok [0m done");
  // Leading and trailing blanks are trimmed, and each run of blanks, line breaks, tabs and the
  // three-byte blank before three collapses to one space.
  EXPECT_EQ(text::squash_preview("  one \n\t two\xE3\x80\x80three  "), "one two three");
}

// Openers without closers: each step must stay one pass even on inputs far above the callers' bounds.
TEST(CleanPreviewMarkup, OpenersWithoutClosersStayLinear) {
  // A million unclosed braces each turn into a blank, and the whole leading run is then trimmed
  // away.
  EXPECT_EQ(text::clean_preview_markup(std::string(1'000'000, '{') + "x"), "x");  // braces become spaces
  // Each repeat keeps its unclosed link text and the blank before y once its bare address is
  // removed, so the output opens with the first repeat followed by the next one's bracket.
  EXPECT_EQ(text::clean_preview_markup(repeat("[a](https://x y", 100'000)).substr(0, 9), "[a]( y[a]");
  EXPECT_TRUE(text::clean_preview_markup(repeat("[ ", 500'000)).empty());  // one-character bracket words
  // Nothing closes, so every brace becomes a blank and the length stays at 900,000 except for the
  // first blank, which is trimmed: 3 × 300,000 − 1.
  EXPECT_EQ(text::clean_preview_markup(repeat("{a:", 300'000)).size(), 3 * 300'000 - 1);  // no block closes
  // Each piece is a closed block holding a colon, so all of them are removed and nothing remains.
  EXPECT_TRUE(text::clean_preview_markup(repeat("{a:}", 300'000)).empty());
}

}  // namespace
