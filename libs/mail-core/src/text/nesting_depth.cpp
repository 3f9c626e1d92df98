// The estimate mirrors the tree builder only where that matters for the bound: it never skips text that
// the parser would read as tags (comments and raw text end at their first possible end), and an end tag
// lowers it only where the parser would really pop elements. Elements that close their own kind (cells,
// rows, list items, paragraphs) are not counted: they cannot nest without a counted container between.

#include "text/nesting_depth.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::text {
namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

constexpr std::array<std::string_view, 19> void_tags = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
    "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};

constexpr std::array<std::string_view, 16> self_closing_kinds = {
    "dd", "dt", "li", "optgroup", "option", "p", "rb", "rp",
    "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr"};

// End tags never close anything outside these.
constexpr std::array<std::string_view, 14> scope_boundaries = {
    "applet", "caption", "html", "marquee", "object", "table", "template",
    "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext"};

// A misnested end tag of these does not pop block elements opened after them (the parser re-parents).
constexpr std::array<std::string_view, 14> formatting = {
    "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};

constexpr std::array<std::string_view, 8> raw_text = {
    "iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"};

class DepthEstimate {
 public:
  void open(const std::string& name) {
    const std::size_t at = stack_.size();
    positions_[name].push_back(at);
    if (in(scope_boundaries, name)) boundaries_.push_back(at);
    if (!in(formatting, name)) blocks_.push_back(at);
    if (name == "svg" || name == "math") ++foreign_;
    stack_.push_back(name);
  }

  void close(const std::string& name) {
    const auto found = positions_.find(name);
    if (found == positions_.end() || found->second.empty()) return;
    const std::size_t at = found->second.back();
    if (!boundaries_.empty() && at < boundaries_.back()) return;
    if (in(formatting, name) && !blocks_.empty() && blocks_.back() > at) return;
    while (stack_.size() > at) pop();
  }

  std::size_t depth() const { return stack_.size(); }
  bool in_foreign_content() const { return foreign_ > 0; }

 private:
  void pop() {
    const std::size_t at = stack_.size() - 1;
    const std::string& name = stack_.back();
    positions_[name].pop_back();
    if (!boundaries_.empty() && boundaries_.back() == at) boundaries_.pop_back();
    if (!blocks_.empty() && blocks_.back() == at) blocks_.pop_back();
    if (name == "svg" || name == "math") --foreign_;
    stack_.pop_back();
  }

  std::vector<std::string> stack_;
  std::unordered_map<std::string, std::vector<std::size_t>> positions_;
  std::vector<std::size_t> boundaries_;
  std::vector<std::size_t> blocks_;
  std::size_t foreign_ = 0;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The tag name starting at `pos`, ASCII-lower-cased and cut to a length no real element exceeds.
std::string tag_name(std::string_view html, std::size_t& pos) {
  std::string name;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
    if (name.size() < 32) name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    ++pos;
  }
  return name;
}

// Position just after a comment starting at `pos` ("<!--"), or the end of the input.
std::size_t comment_end(std::string_view html, std::size_t pos) {
  const std::size_t body = pos + 4;
  if (html.substr(body, 1) == ">") return body + 1;
  if (html.substr(body, 2) == "->") return body + 2;
  for (std::size_t dashes = html.find("--", body); dashes != std::string_view::npos;
       dashes = html.find("--", dashes + 1)) {
    if (html.substr(dashes + 2, 1) == ">") return dashes + 3;
    if (html.substr(dashes + 2, 2) == "!>") return dashes + 4;
  }
  return html.size();
}

std::size_t after_next_gt(std::string_view html, std::size_t pos) {
  const std::size_t gt = html.find('>', pos);
  return gt == std::string_view::npos ? html.size() : gt + 1;
}

}  // namespace

bool nests_deeper_than(std::string_view html, std::size_t limit) {
  DepthEstimate estimate;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = html.substr(pos);
    if (rest.starts_with("<!--")) {
      pos = comment_end(html, pos);
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      pos = after_next_gt(html, pos + 2);
    } else if (rest.starts_with("</")) {
      if (rest.size() > 2 && is_alpha(rest[2])) {
        pos += 2;
        const std::string name = tag_name(html, pos);
        if (!in(void_tags, name) && !in(self_closing_kinds, name)) estimate.close(name);
      } else {
        pos = after_next_gt(html, pos + 2);
      }
    } else if (rest.size() > 1 && is_alpha(rest[1])) {
      pos += 1;
      const std::string name = tag_name(html, pos);
      if (in(void_tags, name) || in(self_closing_kinds, name)) continue;
      estimate.open(name);
      if (estimate.depth() > limit) return true;
      if (in(raw_text, name) && !estimate.in_foreign_content()) {
        // Raw text ends at the first "</name" at the earliest; its end tag is then read normally.
        const std::size_t end = utf8::find_case_blind(html.substr(pos), "</" + name);
        if (end == std::string_view::npos) return false;
        pos += end;
      }
    } else {
      ++pos;
    }
  }
  return false;
}

}  // namespace quenrift_mail_core::text
