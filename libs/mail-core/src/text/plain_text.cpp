// The plain text of a whole message and the small line tools around previews. A body that cannot be
// decoded is passed over or degraded to lossy text; nothing here reports an error.

#include "text/plain_text.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/shown_parts.hpp"

namespace quenrift_mail_core::text {
namespace {

constexpr std::string_view kPreamble = "this is a multi-part message in mime format";

void fill_slot(mime::Node& part, std::optional<std::string>& slot) {
  if (slot) return;
  auto body = part.take_text();
  if (body && !utf8::is_blank(*body)) slot = std::move(*body);
}

// Removes every carriage return and NUL in one pass, moving whole runs between them (std::erase once
// per byte value read the whole body twice, byte by byte).
void drop_carriage_returns_and_nuls(std::string& text) {
  char* const data = text.data();
  const std::size_t size = text.size();
  const auto next_of = [&](char byte, std::size_t from) {
    const void* hit = std::memchr(data + from, byte, size - from);
    return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
  };
  std::size_t next_cr = next_of('\r', 0);
  std::size_t next_nul = next_of('\0', 0);
  std::size_t read = 0;
  std::size_t write = 0;
  for (;;) {
    const std::size_t stop = std::min(next_cr, next_nul);
    if (write != read) std::memmove(data + write, data + read, stop - read);
    write += stop - read;
    if (stop == size) break;
    read = stop + 1;
    if (stop == next_cr) next_cr = next_of('\r', read);
    if (stop == next_nul) next_nul = next_of('\0', read);
  }
  text.resize(write);
}

// Whether the line, trimmed, starts with the (lower-case) preamble in any ASCII case.
bool is_preamble_line(std::string_view line) {
  const std::string_view trimmed = utf8::trim(line);
  if (trimmed.size() < kPreamble.size()) return false;
  for (std::size_t i = 0; i < kPreamble.size(); ++i) {
    const char c = trimmed[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPreamble[i]) return false;
  }
  return true;
}

// A long HTML body is converted from its head when the head alone already decides the text: a result
// that is cut at `body_max_chars` needs no more than the lines before the cut. Heads grow fourfold; none
// settles it when the body is short or its markup runs on, and the whole body is converted then.
constexpr std::size_t kFirstHtmlHead = 4 * body_max_chars;

std::optional<std::string> cut_text_of_long_html(std::string_view html) {
  for (std::size_t head = kFirstHtmlHead; head < html.size(); head *= 4) {
    const auto lines = html_text_of_head(html, head);
    if (!lines) continue;
    // The same steps as for the whole text: html_to_text's trim, then the ones extract_text adds.
    std::string body(utf8::trim(*lines));
    drop_carriage_returns_and_nuls(body);
    const std::string_view kept = utf8::trim(body);
    // Only a text longer than the limit is decided by its head: a shorter one might go on after the cut.
    if (utf8::take_chars(kept, body_max_chars).size() == kept.size()) continue;
    return limit_chars(kept, body_max_chars);
  }
  return std::nullopt;
}

std::string heading_text(const mime::Node& message) {
  std::string out;
  for (const auto& [name, value] : enclosure_heading(message)) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.push_back('\n');
  }
  return out;
}

}  // namespace

std::vector<std::string> later_text_parts(const mime::Node& message) {
  std::vector<std::string> texts;
  if (!has_more_than_one_text_part(message)) return texts;
  const std::vector<const mime::Node*> parts = shown_text_parts(message);
  std::size_t gathered = 0;
  for (std::size_t i = 1; i < parts.size() && gathered <= max_enclosed_text_bytes; ++i) {
    std::optional<std::string> body = parts[i]->text();
    if (!body) continue;
    texts.push_back(parts[i]->content_type == "text/html" ? html_to_text(*body) : std::move(*body));
    gathered += texts.back().size();
  }
  return texts;
}

std::string with_later_text_parts(std::string first, const std::vector<std::string>& later) {
  if (later.empty()) return first;
  std::string out(utf8::trim(first));
  for (const std::string& text : later) {
    out.append("\n\n");
    out.append(utf8::trim(text));
  }
  return out;
}

std::string message_text(mime::Node& root) {
  const std::vector<std::string> later = later_text_parts(root);
  std::optional<std::string> plain;
  std::optional<std::string> html;
  collect_parts(root, plain, html);
  if (plain) return with_later_text_parts(std::move(*plain), later);
  if (html) return with_later_text_parts(html_to_text(*html), later);
  return enclosed_text(root);
}

void collect_enclosures(mime::Node& part, std::vector<mime::Node*>& out) {
  for (mime::Node& inner : part.enclosed) out.push_back(&inner);
  for (mime::Node& child : part.children) collect_enclosures(child, out);
}

std::vector<std::pair<std::string_view, std::string>> enclosure_heading(const mime::Node& message) {
  std::vector<std::pair<std::string_view, std::string>> lines;
  for (const std::string_view name : {"From", "Subject", "Date"}) {
    const auto raw = message.raw_header(name);
    if (!raw) continue;
    std::string value = decode_header(*raw);
    // Folding breaks become blanks: each heading entry stays one line.
    for (char& c : value) {
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    lines.emplace_back(name, std::string(utf8::trim(value)));
  }
  return lines;
}

std::string enclosed_text(mime::Node& root) {
  std::vector<mime::Node*> enclosures;
  collect_enclosures(root, enclosures);
  std::string out;
  for (mime::Node* message : enclosures) {
    if (out.size() > max_enclosed_text_bytes) break;
    if (!out.empty()) out.append("\n\n");
    out.append(heading_text(*message));
    out.push_back('\n');
    out.append(utf8::trim(message_text(*message)));
  }
  return out;
}

void collect_parts(mime::Node& part, std::optional<std::string>& plain, std::optional<std::string>& html) {
  // The adapter lower-cases types already; the walk does not rely on it.
  const std::string type = utf8::ascii_lower(part.content_type);
  if (type == "text/plain") fill_slot(part, plain);
  if (type == "text/html") fill_slot(part, html);
  for (mime::Node& child : part.children) collect_parts(child, plain, html);
}

std::string extract_text(std::string_view raw) {
  std::string body;
  if (auto root = mime::parse(raw)) {
    const std::vector<std::string> later = later_text_parts(*root);
    std::optional<std::string> plain;
    std::optional<std::string> html;
    collect_parts(*root, plain, html);
    if (plain) {
      body = with_later_text_parts(std::move(*plain), later);
    } else if (html) {
      if (later.empty()) {
        if (auto cut = cut_text_of_long_html(*html)) return std::move(*cut);
      }
      body = with_later_text_parts(html_to_text(*html), later);
    } else {
      body = enclosed_text(*root);
    }
  } else {
    body = utf8::to_lossy(raw);
  }
  drop_carriage_returns_and_nuls(body);
  return limit_chars(utf8::trim(body), body_max_chars);
}

std::string strip_preamble(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (is_preamble_line(line)) return;
    if (!first) out.push_back(' ');
    out.append(line);
    first = false;
  });
  return out;
}

bool looks_like_mime(std::string_view text) {
  const std::string lower = utf8::ascii_lower(text);
  for (const std::string_view marker : {"content-type:", "content-transfer-encoding:", "mime-version:"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return utf8::trim(text).starts_with("--");
}

}  // namespace quenrift_mail_core::text
