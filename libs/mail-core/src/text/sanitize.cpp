// The HTML sanitiser. The parser (gumbo) builds the tree a browser would build from the input; the tree is
// then written out again by our own serialiser, which emits only allow-listed HTML elements and
// attributes. Correct serialisation is the security boundary, so the writer is ours and strict: every
// attribute quoted and escaped, text escaped, the one raw-text element kept (style) refused when its text
// could end it early, and foreign (SVG, MathML) content dropped whole because its elements share names
// with HTML ones but re-parse differently.

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/nesting_depth.hpp"
#include "text/sanitize.hpp"

namespace quenrift_mail_core::text {
namespace {

using namespace std::string_view_literals;

constexpr std::array allowed_tags = {
    "a"sv,       "abbr"sv,   "acronym"sv, "area"sv,    "article"sv, "aside"sv,      "b"sv,      "bdi"sv,
    "bdo"sv,     "blockquote"sv, "br"sv,  "caption"sv, "center"sv,  "cite"sv,       "code"sv,   "col"sv,
    "colgroup"sv, "data"sv,  "dd"sv,      "del"sv,     "details"sv, "dfn"sv,        "div"sv,    "dl"sv,
    "dt"sv,      "em"sv,     "figcaption"sv, "figure"sv, "font"sv,  "footer"sv,     "h1"sv,     "h2"sv,
    "h3"sv,      "h4"sv,     "h5"sv,      "h6"sv,      "header"sv,  "hgroup"sv,     "hr"sv,     "i"sv,
    "img"sv,     "ins"sv,    "kbd"sv,     "li"sv,      "map"sv,     "mark"sv,       "nav"sv,    "ol"sv,
    "p"sv,       "pre"sv,    "q"sv,       "rp"sv,      "rt"sv,      "rtc"sv,        "ruby"sv,   "s"sv,
    "samp"sv,    "small"sv,  "span"sv,    "strike"sv,  "strong"sv,  "style"sv,      "sub"sv,    "summary"sv,
    "sup"sv,     "table"sv,  "tbody"sv,   "td"sv,      "th"sv,      "thead"sv,      "time"sv,   "tr"sv,
    "tt"sv,      "u"sv,      "ul"sv,      "var"sv,     "wbr"sv};
static_assert(allowed_tags.size() == 77);
static_assert(std::ranges::is_sorted(allowed_tags));

constexpr std::array every_tag_attributes = {
    "align"sv,  "background"sv, "bgcolor"sv, "border"sv, "cellpadding"sv, "cellspacing"sv, "class"sv,
    "color"sv,  "colspan"sv,    "dir"sv,     "height"sv, "hidden"sv,      "id"sv,          "lang"sv,
    "rowspan"sv, "style"sv,     "title"sv,   "valign"sv, "width"sv};
static_assert(every_tag_attributes.size() == 19);

struct TagAttributes {
  std::string_view tag;
  std::array<std::string_view, 7> attributes;  // unused slots empty
};

constexpr std::array tag_attributes = {
    TagAttributes{"a", {"href", "hreflang"}},
    TagAttributes{"bdo", {"dir"}},
    TagAttributes{"blockquote", {"cite"}},
    TagAttributes{"col", {"align", "char", "charoff", "span"}},
    TagAttributes{"colgroup", {"align", "char", "charoff", "span"}},
    TagAttributes{"del", {"cite", "datetime"}},
    TagAttributes{"ins", {"cite", "datetime"}},
    TagAttributes{"hr", {"align", "size", "width"}},
    TagAttributes{"img", {"align", "alt", "height", "src", "width"}},
    TagAttributes{"ol", {"start"}},
    TagAttributes{"q", {"cite"}},
    TagAttributes{"table", {"align", "char", "charoff", "summary"}},
    TagAttributes{"tbody", {"align", "char", "charoff"}},
    TagAttributes{"thead", {"align", "char", "charoff"}},
    TagAttributes{"tr", {"align", "char", "charoff"}},
    TagAttributes{"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    TagAttributes{"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
};

constexpr std::array allowed_schemes = {
    "bitcoin"sv, "data"sv, "ftp"sv,  "ftps"sv,  "geo"sv,         "http"sv, "https"sv,  "im"sv,    "irc"sv,
    "ircs"sv,    "magnet"sv, "mailto"sv, "mms"sv, "mx"sv,        "news"sv, "nntp"sv,   "openpgp4fpr"sv,
    "sip"sv,     "sms"sv,  "smsto"sv, "ssh"sv,  "tel"sv,         "url"sv,  "webcal"sv, "wtai"sv,  "xmpp"sv};
static_assert(allowed_schemes.size() == 26);

// Attributes of the allow-lists whose value is a URL a browser may load or follow.
constexpr std::array url_attributes = {"background"sv, "cite"sv, "href"sv, "src"sv};

constexpr std::array void_elements = {"area"sv, "br"sv, "col"sv, "hr"sv, "img"sv, "wbr"sv};

constexpr std::size_t max_url_bytes = 500'000;
constexpr std::size_t max_web_url_bytes = 2'000;

template <typename List>
bool contains(const List& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool attribute_allowed(std::string_view tag, std::string_view attribute) {
  if (attribute.empty()) return false;  // the per-tag rows are padded with empty names
  if (contains(every_tag_attributes, attribute)) return true;
  const auto entry = std::ranges::find(tag_attributes, tag, &TagAttributes::tag);
  return entry != tag_attributes.end() && contains(entry->attributes, attribute);
}

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// The attribute callback: only href and src are judged; everything else passes unchanged.
bool passes_attribute_filter(std::string_view tag, std::string_view attribute, std::string_view value) {
  if (attribute != "href" && attribute != "src") return true;
  const std::string_view trimmed = trim_ascii(value);
  if (trimmed.empty() || trimmed.size() > max_url_bytes) return false;
  const std::string lower = utf8::ascii_lower(trimmed);
  if (lower.starts_with("javascript:") || lower.starts_with("data:text")) return false;
  if (lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:")) {
    return trimmed.size() <= max_web_url_bytes;
  }
  if (lower.starts_with("cid:")) return true;
  if (tag == "img" && attribute == "src") {
    constexpr std::array image_prefixes = {"data:image/png;base64,"sv, "data:image/gif;base64,"sv,
                                           "data:image/jpeg;base64,"sv, "data:image/webp;base64,"sv};
    return std::ranges::any_of(image_prefixes, [&](std::string_view prefix) { return lower.starts_with(prefix); });
  }
  return false;
}

// A URL is relative or carries an allowed scheme, read as a browser reads it: surrounding controls and
// spaces ignored, tabs and line breaks inside deleted.
bool url_scheme_allowed(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
  std::string scheme;
  for (const char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (c == ':') return !scheme.empty() && contains(allowed_schemes, utf8::ascii_lower(scheme));
    if (!(alpha || (!scheme.empty() && (digit || c == '+' || c == '-' || c == '.')))) return true;  // relative
    scheme.push_back(c);
  }
  return true;
}

// Every "javascript:" and "expression(" removed. Removal repeats into what a removal joins together
// ("javajavascript:script:" goes entirely), so the result never holds either word and cleaning it again
// changes nothing; a stack keeps that linear.
std::string strip_script_words(std::string_view text) {
  constexpr std::string_view script_scheme = "javascript:";
  constexpr std::string_view css_expression = "expression(";
  if (text.find(script_scheme) == std::string_view::npos && text.find(css_expression) == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    if (c == ':' && out.ends_with(script_scheme)) out.resize(out.size() - script_scheme.size());
    if (c == '(' && out.ends_with(css_expression)) out.resize(out.size() - css_expression.size());
  }
  return out;
}

bool url_allowed(std::string_view value) {
  return url_scheme_allowed(value) && url_scheme_allowed(strip_script_words(value));
}

// Length of a character at `pos` that the parser replaces by U+FFFD when it reads it raw (controls and
// noncharacters, which only character references can bring into the tree); 0 for any other character.
std::size_t replaced_when_read(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
  const unsigned b0 = byte(pos);
  if ((b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\f' && b0 != '\r') || b0 == 0x7F) return 1;
  if (b0 == 0xC2 && byte(pos + 1) >= 0x80 && byte(pos + 1) <= 0x9F) return 2;
  if (b0 == 0xEF && byte(pos + 1) == 0xB7 && byte(pos + 2) >= 0x90 && byte(pos + 2) <= 0xAF) return 3;
  if (b0 == 0xEF && byte(pos + 1) == 0xBF && byte(pos + 2) >= 0xBE) return 3;
  if (b0 >= 0xF0 && (byte(pos + 1) & 0x0F) == 0x0F && byte(pos + 2) == 0xBF && byte(pos + 3) >= 0xBE) return 4;
  return 0;
}

// Text and attribute values escaped as the HTML serialisation does, plus what keeps a second reading
// identical: a carriage return (which the parser would turn into a line feed) as a reference, and the
// characters the parser replaces already replaced.
void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const std::size_t replaced = replaced_when_read(text, i); replaced > 0) {
      out += "\xEF\xBF\xBD";
      i += replaced - 1;
    } else if (c == '\r') {
      out += "&#13;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && in_attribute) {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out.push_back(c);
    }
  }
}

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using ParsedHtml = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

ParsedHtml parse_fragment(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // the error list is never read; keeping it costs memory on broken input
  return ParsedHtml(gumbo_parse_with_options(&options, html.data(), html.size()));
}

// The element's lower-case name; unknown elements carry theirs only in the source text.
std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  if (piece.data == nullptr || piece.length < 2) return {};
  gumbo_tag_from_original_text(&piece);
  return utf8::ascii_lower(std::string_view(piece.data, piece.length));
}

std::string text_of_children(const GumboElement& element) {
  std::string text;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
      text += child->v.text.text;
    }
  }
  return text;
}

// Start tags that close an open p element when the output is read again.
constexpr std::array closes_paragraph = {
    "article"sv, "aside"sv,  "blockquote"sv, "center"sv, "details"sv, "div"sv, "dl"sv, "figcaption"sv,
    "figure"sv,  "footer"sv, "h1"sv,         "h2"sv,     "h3"sv,      "h4"sv,  "h5"sv, "h6"sv,
    "header"sv,  "hgroup"sv, "hr"sv,         "nav"sv,    "ol"sv,      "p"sv,   "pre"sv, "summary"sv,
    "table"sv,   "ul"sv};

// Elements that end the search of a list item's start tag for an open item of its kind.
constexpr std::array list_item_barriers = {
    "area"sv, "article"sv, "aside"sv, "blockquote"sv, "br"sv, "caption"sv, "center"sv, "col"sv, "colgroup"sv,
    "details"sv, "dl"sv, "figcaption"sv, "figure"sv, "footer"sv, "h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv,
    "h6"sv, "header"sv, "hgroup"sv, "hr"sv, "img"sv, "nav"sv, "ol"sv, "pre"sv, "style"sv, "summary"sv,
    "table"sv, "tbody"sv, "td"sv, "th"sv, "thead"sv, "tr"sv, "ul"sv, "wbr"sv};

constexpr std::array headings = {"h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv};

// Serialises one parsed tree with the allow-lists. The walk keeps its own stack: trees can be deep.
class Writer {
 public:
  std::string write(const GumboNode& root) {
    push_children(root.v.element, {});
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.children->length) {
        if (!frame.end_tag.empty()) {
          close_element();
          out_ += "</";
          out_ += frame.end_tag;
          out_ += '>';
          after_pre_start_ = false;
        }
        stack_.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
      visit(*node);
    }
    return std::move(out_);
  }

  // Whether a second parse of the output may arrange it differently: content of removed elements moved up
  // into a parent with other nesting rules, or a nesting the parser built but refuses when reading it.
  bool rearranged() const { return rearranged_; }

 private:
  struct Frame {
    const GumboVector* children;
    unsigned next = 0;
    std::string end_tag;  // empty for elements that were removed but whose content stays
  };

  void push_children(const GumboElement& element, std::string end_tag) {
    stack_.push_back(Frame{&element.children, 0, std::move(end_tag)});
  }

  void visit(const GumboNode& node) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        write_text(node.v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        visit_element(node);
        return;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
        return;
    }
  }

  void visit_element(const GumboNode& node) {
    // What the parser builds in place of an obsolete isindex element (a form, two rules, a label holding a
    // prompt of its own or from an attribute, a field) is the only text it ever writes itself: none of it
    // is the sender's, so it goes whole.
    if ((node.parse_flags & GUMBO_INSERTION_FROM_ISINDEX) != 0) return;
    const GumboElement& element = node.v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // SVG and MathML go with their content
    const std::string name = element_name(element);
    if (name == "script" || name == "title") return;
    if (!std::ranges::binary_search(allowed_tags, name)) {
      unwrap(node);
      return;
    }
    if (name == "style") {
      write_style(element);
      return;
    }
    if (!rearranged_ && reparse_would_close_an_ancestor(name)) rearranged_ = true;
    write_start_tag(name, element);
    if (contains(void_elements, name)) return;
    after_pre_start_ = name == "pre";
    open_element(name);
    push_children(element, name);
  }

  // The parser itself builds nestings that its own rules refuse when they are read back: elements moved
  // out of a table into an open paragraph, link or list item, or content of removed scoping elements.
  bool reparse_would_close_an_ancestor(std::string_view name) const {
    if (misplaced_table_part(name)) return true;
    if (name == "a") return open_links_ > 0;
    if (contains(closes_paragraph, name) && open_paragraphs_ > 0) return true;
    if (contains(headings, name) && !open_.empty() && contains(headings, open_.back())) return true;
    if (name == "li" || name == "dd" || name == "dt") {
      constexpr std::size_t search_limit = 32;
      std::size_t searched = 0;
      for (auto open = open_.rbegin(); open != open_.rend() && searched < search_limit; ++open, ++searched) {
        const bool same_kind = name == "li" ? *open == "li" : (*open == "dd" || *open == "dt");
        if (same_kind) return true;
        if (contains(list_item_barriers, *open) || *open == "li" || *open == "dd" || *open == "dt") return false;
      }
    }
    return false;
  }

  // A table part the parser did not put in its own parent (which happens when a table in foreign content
  // ends): read again, it is dropped or gets the missing parent.
  bool misplaced_table_part(std::string_view name) const {
    const std::string_view parent = open_.empty() ? ""sv : std::string_view(open_.back());
    if (name == "td" || name == "th") return parent != "tr";
    if (name == "tr") return parent != "tbody" && parent != "thead";
    if (name == "tbody" || name == "thead" || name == "caption" || name == "colgroup") return parent != "table";
    if (name == "col") return parent != "colgroup";
    return false;
  }

  void open_element(const std::string& name) {
    open_.push_back(name);
    open_links_ += name == "a" ? 1 : 0;
    open_paragraphs_ += name == "p" ? 1 : 0;
  }

  void close_element() {
    open_links_ -= open_.back() == "a" ? 1 : 0;
    open_paragraphs_ -= open_.back() == "p" ? 1 : 0;
    open_.pop_back();
  }

  void unwrap(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    if (node.type == GUMBO_NODE_TEMPLATE) rearranged_ = true;
    for (unsigned i = 0; i < element.children.length && !rearranged_; ++i) {
      const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) rearranged_ = true;
    }
    push_children(element, {});
  }

  // The sheet is written raw, so it must not be able to end its element: any "</style" in it, also one
  // that only the final word removal would join together, drops the element.
  void write_style(const GumboElement& element) {
    const std::string sheet = strip_script_words(text_of_children(element));
    if (utf8::find_case_blind(sheet, "</style") != std::string::npos) return;
    write_start_tag("style", element);
    out_ += sheet;
    out_ += "</style>";
  }

  void write_start_tag(std::string_view name, const GumboElement& element) {
    after_pre_start_ = false;
    out_ += '<';
    out_ += name;
    bool has_href = false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view attribute_name = attribute->name;
      const std::string_view value = attribute->value;
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      if (!attribute_allowed(name, attribute_name)) continue;
      if (!passes_attribute_filter(name, attribute_name, value)) continue;
      if (contains(url_attributes, attribute_name) && !url_allowed(value)) continue;
      write_attribute(attribute_name, value);
      has_href = has_href || attribute_name == "href";
    }
    if (name == "a") {
      write_attribute("target", "_blank");
      if (has_href) write_attribute("rel", "noopener noreferrer");
    }
    out_ += '>';
  }

  void write_attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(out_, value, true);
    out_ += '"';
  }

  void write_text(std::string_view text) {
    if (text.empty()) return;
    // The parser drops a line break right after <pre>; one written there must be doubled to survive.
    if (after_pre_start_ && text.front() == '\n') out_ += '\n';
    after_pre_start_ = false;
    append_escaped(out_, text, false);
  }

  std::vector<Frame> stack_;
  std::vector<std::string> open_;  // names of the written elements not yet closed
  std::size_t open_links_ = 0;
  std::size_t open_paragraphs_ = 0;
  std::string out_;
  bool after_pre_start_ = false;
  bool rearranged_ = false;
};

// A numeric character reference past U+10FFFF stands for U+FFFD, but the parser adds its digits up in a
// signed int that overflows: such a reference came out as stray bytes (not UTF-8), as nothing, or as some
// other character. Each one is written as the reference to U+FFFD before parsing, in every context (inside
// a style sheet it means nothing either way); references in range are left to the parser.
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

std::string replace_out_of_range_references(std::string_view html) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t amp = html.find("&#"); amp != std::string_view::npos; amp = html.find("&#", amp + 1)) {
    std::size_t digits = amp + 2;
    const bool hex = digits < html.size() && (html[digits] == 'x' || html[digits] == 'X');
    if (hex) ++digits;
    std::size_t end = digits;
    std::uint32_t value = 0;
    bool out_of_range = false;
    while (end < html.size() && (hex ? hex_digit(html[end]) : decimal_digit(html[end]))) {
      const char c = html[end++];
      const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      if (!out_of_range) {
        value = value * (hex ? 16 : 10) + digit;
        out_of_range = value > 0x10FFFF;
      }
    }
    if (!out_of_range) continue;
    out.append(html.substr(copied, amp - copied));
    out += "&#xFFFD";
    copied = end;
    amp = end - 1;
  }
  if (copied == 0) return {};
  out.append(html.substr(copied));
  return out;
}

struct Cleaned {
  std::string html;
  bool may_change_on_reparse;
};

Cleaned clean_once(std::string_view html) {
  const ParsedHtml parsed = parse_fragment(html);
  Writer writer;
  std::string written = writer.write(*parsed->root);
  return {strip_script_words(written), writer.rearranged()};
}

// A browser reading the output must build the tree that was checked. When removed elements moved their
// content up, the output is parsed and cleaned again until it no longer changes (in practice once).
constexpr int max_settling_rounds = 4;

}  // namespace

std::string sanitize_email_html(std::string_view html) {
  std::string valid;
  if (!utf8::valid(html)) {
    valid = utf8::to_lossy(html);
    html = valid;
  }
  std::string in_range = replace_out_of_range_references(html);
  if (!in_range.empty()) html = in_range;
  if (nests_deeper_than(html, max_html_depth)) return {};
  return clean_prepared_html(html);
}

std::string clean_prepared_html(std::string_view html) {
  Cleaned cleaned = clean_once(html);
  if (cleaned.may_change_on_reparse) {
    for (int round = 0; round < max_settling_rounds; ++round) {
      Cleaned again = clean_once(cleaned.html);
      if (again.html == cleaned.html) break;
      cleaned = std::move(again);
    }
  }
  // Whatever the parser handed back, nothing but UTF-8 leaves: text and attribute values are copied from
  // its tree, and markup is ASCII, so a broken sequence can only come from them.
  if (!utf8::valid(cleaned.html)) return utf8::to_lossy(cleaned.html);
  return std::move(cleaned.html);
}

}  // namespace quenrift_mail_core::text
