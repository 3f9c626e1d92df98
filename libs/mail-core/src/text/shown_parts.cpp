// The walk that decides which text parts the reader shows. A multipart/alternative contributes one of
// its branches, every other multipart all of its parts, in document order.

#include "text/shown_parts.hpp"

#include <algorithm>

#include "quenrift/mail/utf8.hpp"
#include "text/charset.hpp"
#include "text/files.hpp"

namespace quenrift_mail_core::text {
namespace {

constexpr std::string_view kPlain = "text/plain";
constexpr std::string_view kHtml = "text/html";

// The first leaf of `type` with something to read, depth-first in document order, and the multiparts
// above it.
const mime::Node* first_of_type(const mime::Node& node, std::string_view type, std::vector<const mime::Node*>& path) {
  if (!node.is_multipart()) return node.content_type == type && has_visible_text(node) ? &node : nullptr;
  path.push_back(&node);
  for (const mime::Node& child : node.children) {
    if (const mime::Node* found = first_of_type(child, type, path)) return found;
  }
  path.pop_back();
  return nullptr;
}

bool holds_type(const mime::Node& node, std::string_view type) {
  if (!node.is_multipart()) return node.content_type == type;
  return std::ranges::any_of(node.children, [&](const mime::Node& child) { return holds_type(child, type); });
}

// A part with no header of its own is text/plain only by default: what a parser finds between stray
// boundary lines is no part the sender wrote.
bool is_inline_text(const mime::Node& part) {
  if (part.content_type != kPlain && part.content_type != kHtml) return false;
  if (part.header("Content-Type") == nullptr) return false;
  const auto disposition = mime::disposition(part);
  if (disposition && disposition->type == "attachment") return false;
  return part_file_name(part, disposition).empty() && has_visible_text(part);
}

struct Walk {
  const mime::Node* first = nullptr;
  std::vector<const mime::Node*> path;  // the multiparts above `first`
  bool prefers_html = false;
  bool after_first = false;
  std::vector<const mime::Node*> shown;

  bool leads_to_first(const mime::Node& node) const {
    return &node == first || std::ranges::find(path, &node) != path.end();
  }

  const mime::Node* branch_of(const mime::Node& alternative) const {
    const auto& children = alternative.children;
    for (const mime::Node& child : children) {
      if (leads_to_first(child)) return &child;
    }
    if (prefers_html) {
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (holds_type(*child, kHtml)) return &*child;
      }
    }
    for (const std::string_view type : {kPlain, kHtml}) {
      for (const mime::Node& child : children) {
        if (holds_type(child, type)) return &child;
      }
    }
    return nullptr;
  }

  void visit(const mime::Node& node) {
    if (node.is_multipart()) {
      if (node.content_type == "multipart/alternative") {
        if (const mime::Node* branch = branch_of(node)) visit(*branch);
        return;
      }
      for (const mime::Node& child : node.children) visit(child);
      return;
    }
    if (&node == first) {
      shown.push_back(&node);
      after_first = true;
    } else if (after_first && is_inline_text(node)) {
      shown.push_back(&node);
    }
  }
};

// Whether the message has more than one text part of its own: else there is nothing to show after the first.
bool has_two_text_parts(const mime::Node& node, std::size_t& seen) {
  if (!node.is_multipart()) {
    seen += node.content_type == kPlain || node.content_type == kHtml ? 1 : 0;
    return seen >= 2;
  }
  return std::ranges::any_of(node.children, [&](const mime::Node& child) { return has_two_text_parts(child, seen); });
}

std::vector<const mime::Node*> shown_from(const mime::Node& message, std::string_view first_type, bool prefers_html) {
  Walk walk;
  walk.prefers_html = prefers_html;
  walk.first = first_of_type(message, first_type, walk.path);
  if (walk.first == nullptr) return {};
  walk.visit(message);
  return std::move(walk.shown);
}

bool is_cid_end(char c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '\f';
}

}  // namespace

std::vector<const mime::Node*> shown_text_parts(const mime::Node& message) {
  std::vector<const mime::Node*> parts = shown_from(message, kPlain, false);
  if (parts.empty()) parts = shown_from(message, kHtml, false);
  return parts;
}

std::vector<const mime::Node*> shown_html_parts(const mime::Node& message) { return shown_from(message, kHtml, true); }

bool has_more_than_one_text_part(const mime::Node& message) {
  std::size_t seen = 0;
  return has_two_text_parts(message, seen);
}

bool has_visible_text(const mime::Node& part) {
  if (part.body_failed) return false;
  // A UTF-8 body (or one without charset, read as UTF-8 or windows-1252) is looked at where it lies,
  // and its first ASCII byte that is not white space decides at once; any other body is converted first.
  const auto label = part.content_type_param("charset");
  const bool read_as_utf8 = charset::utf8_when_valid(label) || charset::resolve(*label) == "UTF-8";
  if (read_as_utf8) {
    const std::size_t first = part.body.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return false;
    if (static_cast<unsigned char>(part.body[first]) < 0x80) return true;
    if (utf8::valid(part.body)) return !utf8::is_blank(part.body);
  }
  const auto text = part.text();
  return text && !utf8::is_blank(*text);
}

std::optional<std::string> content_id(const mime::Node& part) {
  std::optional<std::string> value = part.decoded_header("content-id");
  if (!value) return std::nullopt;
  std::string_view id = utf8::trim(*value);
  while (id.starts_with('<')) id.remove_prefix(1);
  while (id.ends_with('>')) id.remove_suffix(1);
  // An empty identifier would match every "cid:" prefix in the HTML, which no sender can mean.
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::unordered_set<std::string> cid_references(std::string_view html) {
  std::unordered_set<std::string> ids;
  constexpr std::string_view kScheme = "cid:";
  for (std::size_t at = html.find(kScheme); at != std::string_view::npos; at = html.find(kScheme, at + 1)) {
    std::size_t end = at + kScheme.size();
    while (end < html.size() && !is_cid_end(html[end])) ++end;
    if (end > at + kScheme.size()) ids.emplace(html.substr(at + kScheme.size(), end - at - kScheme.size()));
  }
  return ids;
}

}  // namespace quenrift_mail_core::text
