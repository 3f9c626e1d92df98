/*
 * Checks sanitize_email_html against exact outputs for markup it keeps and rewrites, against which
 * URL attributes survive, and against a shared list of hostile vectors. The vectors are checked by
 * active_content from the test oracle, with a second sanitising required to change nothing. When
 * the browser binary exists, they are also checked inside a real page that reports whether
 * anything fired. Further tests cover refusing deep nesting, output that is only UTF-8, and
 * numeric references past the last code point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "sanitize_oracle.hpp"
#include "text/sanitize.hpp"

namespace {

using quenrift_mail_core::text::sanitize_email_html;
using quenrift_test::active_content;
using quenrift_test::browser_page;
using quenrift_test::kChromium;
using quenrift_test::root_tag;
using quenrift_test::run_in_browser;

// One exact-output case; the name labels a failure.
struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

// Each case must come out byte for byte as expected.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_email_html(c.input), c.expected);
  }
}

TEST(SanitizeEmailHtml, KeepsAllowedMarkupExactly) {
  // Kept markup is written back unchanged, including raw style sheet text with its ampersand and
  // an empty hidden value. An HTML parser drops one line break right after <pre>, so writing both
  // line breaks back keeps the text the same when the output is parsed again.
  expect_cases({
      {"formatting", "<p>Hello <b>bold</b> <i>it</i> <u>u</u><br>line</p>",
       "<p>Hello <b>bold</b> <i>it</i> <u>u</u><br>line</p>"},
      {"table with layout attributes",
       R"~(<table border="0" cellpadding="2" width="600" align="center"><tbody><tr valign="top">)~"
       R"~(<td colspan="2" bgcolor="#fff" style="color: red">x</td></tr></tbody></table>)~",
       R"~(<table border="0" cellpadding="2" width="600" align="center"><tbody><tr valign="top">)~"
       R"~(<td colspan="2" bgcolor="#fff" style="color: red">x</td></tr></tbody></table>)~"},
      {"image", R"~(<img src="https://example.com/a.png" alt="logo" width="10" height="5">)~",
       R"~(<img src="https://example.com/a.png" alt="logo" width="10" height="5">)~"},
      {"style sheet kept raw", "<style>p > a { color: red; } /* & */</style><p>x</p>",
       "<style>p > a { color: red; } /* & */</style><p>x</p>"},
      {"lists and quotes", R"~(<ol start="3"><li>a</li></ol><blockquote cite="https://e.com/q">q</blockquote>)~",
       R"~(<ol start="3"><li>a</li></ol><blockquote cite="https://e.com/q">q</blockquote>)~"},
      {"hidden and lang on any element", R"~(<span hidden="" lang="de" dir="rtl">x</span>)~",
       R"~(<span hidden="" lang="de" dir="rtl">x</span>)~"},
      {"leading line break of pre survives a second reading", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
  });
}

TEST(SanitizeEmailHtml, RewritesAndRemoves) {
  // Every link gets target _blank, but rel only when it has an href, and font keeps color alone.
  // Only the lower-case script word is removed from text, and removal repeats until none remain,
  // so pieces joined by one removal go as well. A style whose text only looks like an end tag, or
  // forms one after a removal, is dropped with everything up to its real end. Unknown elements
  // lose their tags but keep their text.
  expect_cases({
      {"link opens a new context", R"~(<a href="https://example.com/">x</a>)~",
       R"~(<a href="https://example.com/" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {"own target replaced", R"~(<a href="mailto:a@b.c" target="_self">x</a>)~",
       R"~(<a href="mailto:a@b.c" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {"anchor without href gets no rel", R"~(<a name="top">x</a>)~", R"~(<a target="_blank">x</a>)~"},
      {"font keeps the common attributes only", R"~(<font color="red" face="Arial" size="3">x</font>)~",
       R"~(<font color="red">x</font>)~"},
      {"comments", "a<!-- hidden -->b<!---->c", "abc"},
      {"title and script with their content", "<title>T</title><script>var x = 1;</script>body",
       "body"},
      {"unknown elements unwrapped", R"~(<form action="/x"><input value="v"><o:p>kept</o:p></form>)~", "kept"},
      {"event handlers", R"~(<div onclick="x()" onmouseover="y()" class="c">x</div>)~",
       R"~(<div class="c">x</div>)~"},
      {"text escaped", "a &amp; b &lt; c &gt; d&nbsp;e \"q\"", "a &amp; b &lt; c &gt; d&nbsp;e \"q\""},
      {"attribute escaped and quoted", "<p title='a\"b&amp;c<d>'>x</p>",
       R"~(<p title="a&quot;b&amp;c&lt;d&gt;">x</p>)~"},
      {"script word removed from text, other case kept", "<p>javascript: JavaScript:</p>",
       "<p> JavaScript:</p>"},
      {"css expression removed", R"~(<div style="width: expression(alert(1))">x</div>)~",
       R"~(<div style="width: alert(1))">x</div>)~"},
      {"script words joined by a removal go too", "<p>javajavascript:script:go exprexpression(ession(x</p>",
       "<p>go x</p>"},
      {"style holding an end-tag lookalike", "<style>a{}</stylex><img src=x onerror=alert(1)></style>", ""},
      {"style end joined by the word removal", "<style>a{}</javascript:style><b>x</b></style><i>y</i>",
       "<i>y</i>"},
      {"url words removed as a whole", R"~(<div background="javascriptexpression(:alert(1)">x</div>)~",
       R"~(<div background="alert(1)">x</div>)~"},
      {"attribute whose name is a NUL", std::string("<img \0 alt=\"a\">", 15), R"~(<img alt="a">)~"},
      {"svg and mathml with their content", "a<svg><text>t</text></svg><math><mi>m</mi></math>b", "ab"},
      // The parser's obsolete expansion of isindex (rules around a prompt it writes itself, or one the
      // sender chose) is text the sender never wrote.
      {"isindex", "a<isindex>b", "ab"},
      {"isindex with its own prompt", R"~(<p>Hi</p><isindex prompt="Your session expired. Password:" action="https://x.example/">)~",
       "<p>Hi</p>"},
      {"isindex inside a form is dropped as well", "<form><isindex>x</form>", "x"},
  });
}

struct UrlCase {
  std::string name;
  std::string element;  // markup with the attribute
  bool kept;
};

TEST(SanitizeEmailHtml, UrlAttributes) {
  // 14 bytes of scheme and host plus 1,987 letters make 2,001 bytes, one past the limit; max_https
  // is exactly 2,000.
  const std::string long_https = "https://e.com/" + std::string(2001 - 14, 'a');
  const std::string max_https = "https://e.com/" + std::string(2000 - 14, 'a');
  // javascript is refused however it is hidden: in capitals, behind blanks or a control, split by
  // a tab or line break, or spelled with references. Links keep only https and mailto; images also
  // take data URLs of PNG and WebP but not jpg or SVG; a relative background is kept while a
  // relative href or src is not; a cite takes tel.
  const std::vector<UrlCase> cases = {
      {"https", R"~(<a href="https://e.com">x</a>)~", true},
      {"mailto", R"~(<a href="mailto:me@e.com">x</a>)~", true},
      {"https at 2,000 bytes", "<a href=\"" + max_https + "\">x</a>", true},
      {"https over 2,000 bytes", "<a href=\"" + long_https + "\">x</a>", false},
      {"javascript in capitals", R"~(<a href="JaVaScRiPt:alert(1)">x</a>)~", false},
      {"javascript behind blanks", R"~(<a href="  javascript:alert(1)">x</a>)~", false},
      {"javascript with a tab entity", R"~(<a href="jav&#x09;ascript:alert(1)">x</a>)~", false},
      {"javascript with a numeric letter", R"~(<a href="&#106;avascript:alert(1)">x</a>)~", false},
      {"javascript with a colon entity", R"~(<a href="javascript&colon;alert(1)">x</a>)~", false},
      {"javascript behind a control", "<a href=\"\x01javascript:alert(1)\">x</a>", false},
      {"vbscript", R"~(<a href="vbscript:msgbox(1)">x</a>)~", false},
      {"data text", R"~(<a href="data:text/html;base64,PHNjcmlwdD4=">x</a>)~", false},
      {"ftp link", R"~(<a href="ftp://e.com/f">x</a>)~", false},
      {"relative link", R"~(<a href="/path">x</a>)~", false},
      {"empty href", R"~(<a href="  ">x</a>)~", false},
      {"png data image", R"~(<img src="data:image/png;base64,iVBORw0KGgo=">)~", true},
      {"webp data image in capitals", R"~(<img src="DATA:IMAGE/WEBP;BASE64,UklG">)~", true},
      {"jpg is not a registered type", R"~(<img src="data:image/jpg;base64,/9j/">)~", false},
      {"svg data image", R"~(<img src="data:image/svg+xml;base64,PHN2Zy8+">)~", false},
      {"relative image", R"~(<img src="logo.png">)~", false},
      {"cid left over", R"~(<img src="cid:logo@x">)~", false},
      {"javascript image", R"~(<img src="javascript:alert(1)">)~", false},
      {"relative background", R"~(<table><tr><td background="bg.png">x</td></tr></table>)~", true},
      {"https background", R"~(<table><tr><td background="https://e.com/bg.png">x</td></tr></table>)~", true},
      {"javascript background with a line break", "<table><tr><td background=\"java\nscript:alert(1)\">x</td></tr></table>", false},
      {"vbscript cite", R"~(<q cite="vbscript:x">x</q>)~", false},
      {"unknown scheme cite", R"~(<q cite="foo:x">x</q>)~", false},
      {"allowed scheme cite", R"~(<q cite="tel:+123">x</q>)~", true},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = sanitize_email_html(c.element);
    // A case counts as kept if any of the four URL attribute names is left in the output.
    const bool has_url = out.find("href=") != std::string::npos || out.find("src=") != std::string::npos ||
                         out.find("background=") != std::string::npos || out.find("cite=") != std::string::npos;
    EXPECT_EQ(has_url, c.kept) << out;
  }
}

// --- hostile input: the output read back by an HTML parser must hold nothing active ---

const std::vector<std::string>& hostile_vectors() {
  // Built once on first use and shared by the oracle test and the browser test.
  static const std::vector<std::string> vectors = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//x.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<script>/*</script><img src=x onerror=alert(1)>*/</script>",
      "<img src=x onerror=alert(1)>",
      "<img src=x onerror=alert(1)//",
      "<img/src=x/onerror=alert(1)>",
      "<img src=\"x` `<script>alert(1)</script>\"` `>",
      "<img src=`x`onerror=alert(1)>",
      "<body onload=alert(1)>",
      "<details open ontoggle=alert(1)>",
      "<a href=\"https://e.com\" onclick=alert(1)",
      "<div style=\"background:url(javascript:alert(1))\">x</div>",
      "<div style=\"width:expression(alert(1))\">x</div>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"jav&#x0A;ascript:alert(1)\">x</a>",
      "<a href=\"&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)\">x</a>",
      "<a href=\"javascript&#58;alert(1)\">x</a>",
      "<a href=javascript:alert(1)>x</a>",
      "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
      "<td background=\"javascript:alert(1)\">x</td>",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<object data=\"javascript:alert(1)\"></object>",
      "<embed src=javascript:alert(1)>",
      "<base href=\"javascript:alert(1)//\">",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<link rel=stylesheet href=\"javascript:alert(1)\">",
      "<form><form><button formaction=javascript:alert(1)>x</button></form>",
      "<form action=\"javascript:alert(1)\"><input type=submit></form>",
      "<svg onload=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><style><a title=\"</style><img src=x onerror=alert(1)>\">",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror=alert(1) src=1>\">",
      "<math><annotation-xml encoding=\"text/html\"><style><img src=x onerror=alert(1)>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<style><style/><img src=x onerror=alert(1)>",
      "<style>a{}</style ><img src=x onerror=alert(1)>",
      "<textarea></textarea><img src=x onerror=alert(1)></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<plaintext><img src=x onerror=alert(1)>",
      "<noembed><img src=x onerror=alert(1)></noembed>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<!--><img src=x onerror=alert(1)>-->",
      "<!--!><img src=x onerror=alert(1)>-->",
      "<![CDATA[<img src=x onerror=alert(1)>]]>",
      "<?xml <img src=x onerror=alert(1)>?>",
      "<select><template><style><img src=x onerror=alert(1)></style></template></select>",
      "<template><img src=x onerror=alert(1)></template>",
      "<p><object><p>x</object>",
      "<li>a<object><li>b</object>",
      "<a>1<table><a>2</table>",
      "<table><tfoot><tr><td>x</td></tr></tfoot></table>",
      "<table><template>text</template></table>",
      "<math><table><mtext><table><table><td>",
      "<p>javajavascript:script:alert(1)</p>",
      "<style>a{}</javascript:style><img src=x onerror=alert(1)></style>",
      "<a href=\"https://e.com/\">unclosed <b>bold <i>both</a> after",
  };
  return vectors;
}

TEST(SanitizeEmailHtml, HostileInputLeavesNothingActiveAndSettles) {
  for (const std::string& vector : hostile_vectors()) {
    SCOPED_TRACE(vector);
    const std::string once = sanitize_email_html(vector);
    // active_content lists whatever active content it finds in the output, and that list must be
    // empty; sanitising the output a second time must return it unchanged.
    EXPECT_EQ(active_content(once), std::vector<std::string>{}) << once;
    EXPECT_EQ(sanitize_email_html(once), once);
  }
}

// --- the same vectors in a real browser, in a page without any content-security policy ---

TEST(SanitizeEmailHtml, NothingRunsInABrowser) {
  // Without the browser binary at kChromium the test is skipped, not failed.
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";

  // The page notices a live vector, so a clean result below means something.
  const std::string control = root_tag(run_in_browser(browser_page({"<img src=x onerror=alert(1)>"})));
  ASSERT_NE(control.find("data-report"), std::string::npos) << "the browser did not run the page";
  EXPECT_NE(control.find("data-fired"), std::string::npos) << control;

  std::vector<std::string> cleaned;
  // All cleaned vectors go into a single page, whose root tag must report clean and carry no
  // firing mark.
  for (const std::string& vector : hostile_vectors()) cleaned.push_back(sanitize_email_html(vector));
  const std::string root = root_tag(run_in_browser(browser_page(cleaned)));
  EXPECT_NE(root.find("data-report=\"clean\""), std::string::npos) << root;
  EXPECT_EQ(root.find("data-fired"), std::string::npos) << root;
}

TEST(SanitizeEmailHtml, DeepNestingIsRefusedBeforeParsing) {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Ordinary depth survives, unclosed cells and list items do not count as nesting.
  const std::string nested = repeat("<div>", 1000) + "x" + repeat("</div>", 1000);
  // A thousand nested divs come back exactly as given.
  EXPECT_TRUE(sanitize_email_html(nested) == nested);
  // A refused input gives empty output, so non-empty output here means these long flat runs were
  // parsed.
  EXPECT_FALSE(sanitize_email_html("<table>" + repeat("<tr><td>cell", 20000) + "</table>").empty());
  EXPECT_FALSE(sanitize_email_html("<ul>" + repeat("<li>item", 20000) + "</ul>").empty());

  // Hostile depth, also where end tags the parser ignores try to hide it from the estimate.
  EXPECT_TRUE(sanitize_email_html(repeat("<div>", 100000)).empty());
  // Each repeat opens elements that its end tag, misplaced in a table cell, crossed with a div, or
  // hidden in a comment, does not close.
  EXPECT_TRUE(sanitize_email_html(repeat("<div><table><td></div>", 20000)).empty());
  EXPECT_TRUE(sanitize_email_html(repeat("<b><div></b>", 20000)).empty());
  EXPECT_TRUE(sanitize_email_html(repeat("<div><!--</div>-->", 20000)).empty());
}

TEST(SanitizeEmailHtml, OutputIsValidUtf8) {
  // The lone 8-bit byte becomes a replacement character, the valid four-byte sequence passes
  // through, and the two-byte non-breaking space is written as &nbsp;.
  const std::string out = sanitize_email_html("<p>caf\xE9 \xF0\x9F\x98\x80 \xC2\xA0</p>");
  EXPECT_TRUE(quenrift_mail_core::utf8::valid(out));
  EXPECT_EQ(out, "<p>caf\xEF\xBF\xBD \xF0\x9F\x98\x80 &nbsp;</p>");
}

// Numeric references past U+10FFFF overflow the parser's arithmetic; each reads as U+FFFD, as in a browser,
// in text and in attribute values, and neither the sanitiser nor the text conversion lets a stray byte out.
TEST(SanitizeEmailHtml, OutOfRangeReferencesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Every out-of-range value, whatever it wraps to, must come out as one replacement character,
  // while in-range values with leading zeros decode normally. The decimal row also shows a
  // reference without its semicolon still being read.
  const std::vector<Case> cases = {
      {"hex, wraps to a lone continuation byte", "<p>&#x0aaaaaaaaaaaaaaaaaaaaaaaaaaaaa5;</p>", "<p>" + fffd + "</p>"},
      {"hex in bare text", "x&#x0aaaaaaaaaaaaaaaaaaa5;y", "x" + fffd + "y"},
      {"hex in an attribute, wraps to a lone lead byte", "<p title=\"&#xFFFFFFFF0;\">x</p>",
       "<p title=\"" + fffd + "\">x</p>"},
      {"hex, wraps to the lowest int", "<p>&#x80000000;</p>", "<p>" + fffd + "</p>"},
      {"hex, wraps to a printable letter", "<p>&#x100000041;</p>", "<p>" + fffd + "</p>"},
      {"decimal, no semicolon", "<p>&#99999999999 z</p>", "<p>" + fffd + " z</p>"},
      {"just past the last scalar", "<p>&#x110000;&#1114112;</p>", "<p>" + fffd + fffd + "</p>"},
      {"in range, leading zeros", "<p>&#x0000000000041;&#x10FFFD;</p>", "<p>A\xF4\x8F\xBF\xBD</p>"},
      {"in a link", "<a href=\"https://a.example/&#x80000000;\">l</a>",
       "<a href=\"https://a.example/" + fffd + "\" target=\"_blank\" rel=\"noopener noreferrer\">l</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = sanitize_email_html(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_TRUE(quenrift_mail_core::utf8::valid(once));
    // A second pass must leave the result unchanged.
    EXPECT_EQ(sanitize_email_html(once), once);
    // The text conversion of the same raw input must also give valid UTF-8.
    EXPECT_TRUE(quenrift_mail_core::utf8::valid(quenrift_mail_core::text::html_to_text(c.input)));
  }
}

// The parser adds a reference's digits up in an int: unprepared, this one comes out of it as the lone byte
// 0xA5. Whatever the parser hands back, only UTF-8 leaves the last stage.
TEST(SanitizeEmailHtml, NothingButUtf8LeavesWhateverTheParserHandsBack) {
  // clean_prepared_html is the last stage, handed the raw reference without the preparation that
  // normally comes before it.
  const std::string out = quenrift_mail_core::text::clean_prepared_html("<p>&#x0aaaaaaaaaaaaaaaaaaaaaaaa5;</p>");
  EXPECT_TRUE(quenrift_mail_core::utf8::valid(out));
  EXPECT_EQ(out, "<p>\xEF\xBF\xBD</p>");
}

}  // namespace
