// Any bytes through the sanitiser, then the re-parse oracle: the output read by an HTML parser holds only
// allow-listed HTML elements and attributes, no event handler and no script URL, is valid UTF-8, and
// cleaning it again changes nothing. The same bytes, made UTF-8, through the HTML-to-text conversion: its
// text is valid UTF-8 too.

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"

namespace {

using namespace std::string_view_literals;

// The elements the re-parsed output may contain, compared with Gumbo's lowercase normalized tag
// names. An element Gumbo does not know is named "?", which is not in the list, so any unknown
// element fails the check.
constexpr std::array allowed_tags = {
    "a"sv, "abbr"sv, "acronym"sv, "area"sv, "article"sv, "aside"sv, "b"sv, "bdi"sv, "bdo"sv, "blockquote"sv,
    "br"sv, "caption"sv, "center"sv, "cite"sv, "code"sv, "col"sv, "colgroup"sv, "data"sv, "dd"sv, "del"sv,
    "details"sv, "dfn"sv, "div"sv, "dl"sv, "dt"sv, "em"sv, "figcaption"sv, "figure"sv, "font"sv, "footer"sv,
    "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv, "header"sv, "hgroup"sv, "hr"sv, "i"sv, "img"sv, "ins"sv,
    "kbd"sv, "li"sv, "map"sv, "mark"sv, "nav"sv, "ol"sv, "p"sv, "pre"sv, "q"sv, "rp"sv, "rt"sv, "rtc"sv,
    "ruby"sv, "s"sv, "samp"sv, "small"sv, "span"sv, "strike"sv, "strong"sv, "style"sv, "sub"sv, "summary"sv,
    "sup"sv, "table"sv, "tbody"sv, "td"sv, "th"sv, "thead"sv, "time"sv, "tr"sv, "tt"sv, "u"sv, "ul"sv,
    "var"sv, "wbr"sv};

// Every attribute name any allowed element may carry, plus the two the sanitiser sets on links.
constexpr std::array allowed_attributes = {
    "align"sv, "alt"sv, "background"sv, "bgcolor"sv, "border"sv, "cellpadding"sv, "cellspacing"sv, "char"sv,
    "charoff"sv, "cite"sv, "class"sv, "color"sv, "colspan"sv, "datetime"sv, "dir"sv, "headers"sv, "height"sv,
    "hidden"sv, "href"sv, "hreflang"sv, "id"sv, "lang"sv, "rel"sv, "rowspan"sv, "scope"sv, "size"sv, "span"sv,
    "src"sv, "start"sv, "style"sv, "summary"sv, "target"sv, "title"sv, "valign"sv, "width"sv};

// Prints at most 200 bytes of the detail, with the length passed explicitly so the view need not
// end in a null byte, then stops the process so the run records the input.
[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "oracle: %s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 200)),
               detail.data());
  __builtin_trap();
}

// A URL a browser would run: a script scheme anywhere, a document made of data only where it is followed.
bool script_url(std::string_view attribute, std::string_view value) {
  // Drops every byte at or below 0x20 (controls and space) before matching, so " Java\nScript:x"
  // becomes "JavaScript:x", lowercases to "javascript:x" and counts as a script URL. Bytes above
  // 0x7F are kept.
  std::string squeezed;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) > 0x20) squeezed.push_back(c);
  }
  const std::string lower = quenrift_mail_core::utf8::ascii_lower(squeezed);
  // A "data:text" URL is refused only in href, where following the link would open it as a
  // document. The same value in src passes.
  return lower.starts_with("javascript:") || lower.starts_with("vbscript:") ||
         (attribute == "href" && lower.starts_with("data:text"));
}

// Parses the output as a body fragment, so the root's children are exactly the top-level nodes the
// sanitiser produced. The deleter frees the tree on every path, including after fail, which does
// not return.
void check_tree(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.max_errors = 0;
  const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
      gumbo_parse_with_options(&options, html.data(), html.size()),
      [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); });
  // Walks the tree depth-first with an explicit stack rather than recursion, so deeply nested
  // input cannot exhaust the call stack. Visiting order does not matter because every node is
  // checked.
  std::vector<const GumboNode*> pending;
  const GumboVector& top = parsed->root->v.element.children;
  for (unsigned i = 0; i < top.length; ++i) pending.push_back(static_cast<const GumboNode*>(top.data[i]));
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    // A comment fails wherever it appears. Text and other non-element nodes are skipped, while
    // template nodes are checked like elements so their children are walked too.
    if (node->type == GUMBO_NODE_COMMENT) fail("comment", html);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    // Elements parsed in another namespace, such as SVG or MathML, fail even when their name
    // matches an allowed tag like "a".
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) fail("foreign element", html);
    const std::string_view name = element.tag == GUMBO_TAG_UNKNOWN ? "?"sv : gumbo_normalized_tagname(element.tag);
    if (std::ranges::find(allowed_tags, name) == allowed_tags.end()) fail("element", name);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view attribute_name = attribute->name;
      if (std::ranges::find(allowed_attributes, attribute_name) == allowed_attributes.end()) {
        fail("attribute", attribute_name);
      }
      // Only these four attributes are treated as URLs; any other allowed attribute's value is not
      // inspected.
      const bool url = attribute_name == "href" || attribute_name == "src" || attribute_name == "background" ||
                       attribute_name == "cite";
      if (url && script_url(attribute_name, attribute->value)) fail("script url", attribute->value);
    }
    for (unsigned i = 0; i < element.children.length; ++i) {
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = quenrift_mail_core::text::sanitize_email_html(input);
  if (!quenrift_mail_core::utf8::valid(once)) fail("invalid UTF-8", once);
  // A plain, case-sensitive substring search over the whole output, text content included. Case
  // and spacing variants inside attributes are left to script_url in check_tree.
  if (once.find("javascript:") != std::string::npos) fail("javascript: left", once);
  check_tree(once);
  // Sanitising the output a second time must return it unchanged. The detail printed is the
  // original input, so the failure can be reproduced from it.
  if (quenrift_mail_core::text::sanitize_email_html(once) != once) fail("not idempotent", input);
  // html_to_text gets the input converted to UTF-8 with to_lossy rather than the raw bytes.
  if (!quenrift_mail_core::utf8::valid(quenrift_mail_core::text::html_to_text(quenrift_mail_core::utf8::to_lossy(input)))) {
    fail("html_to_text: invalid UTF-8", input);
  }
  return 0;
}
