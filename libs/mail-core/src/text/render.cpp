// The reader's two bodies of one message. Inline images travel inside the HTML as data URLs so the
// reader never fetches "cid:" references; the result is then cleaned by the one sanitiser.

#include <optional>
#include <string>
#include <string_view>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"
#include "text/collect_rendered.hpp"
#include "text/mime.hpp"
#include "text/plain_text.hpp"
#include "text/shown_parts.hpp"

namespace quenrift_mail_core::text {
namespace {

void collect_image(const mime::Node& part, const std::string& type, ImageMap& images) {
  std::optional<std::string> id = content_id(part);
  if (!id || part.body_failed) return;
  if (part.body.empty() || part.body.size() > max_inline_image_bytes) return;
  images.insert_or_assign(std::move(*id), "data:" + type + ";base64," + codec::base64_encode(part.body));
}

// Every "cid:<id>" replaced by the image's data URL while the body stays within its size bound; the
// references left over lose their src in the sanitiser, since "cid" is no allowed scheme.
std::string inline_image(std::string html, const std::string& id, const std::string& url) {
  const std::string reference = "cid:" + id;
  std::size_t at = html.find(reference);
  if (at == std::string::npos) return html;
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  std::size_t projected = html.size();
  for (; at != std::string::npos; at = html.find(reference, at + reference.size())) {
    const std::size_t grown = projected - reference.size() + url.size();
    if (grown > max_inlined_html_bytes) break;
    projected = grown;
    out.append(html, copied, at - copied);
    out += url;
    copied = at + reference.size();
  }
  out.append(html, copied);
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      case '\r': break;
      default: out.push_back(c);
    }
  }
}

// The first HTML part with the inline text parts the reader shows after it (see shown_parts.hpp): HTML as
// written, plain text escaped in place. `first` is the first part's HTML, already at hand.
std::string with_later_text_parts(std::string first, const mime::Node& message) {
  const std::vector<const mime::Node*> parts = shown_html_parts(message);
  for (std::size_t i = 1; i < parts.size() && first.size() <= max_inlined_html_bytes; ++i) {
    const std::optional<std::string> body = parts[i]->text();
    if (!body) continue;
    if (parts[i]->content_type == "text/html") {
      first += *body;
    } else {
      first += "<div>";
      append_escaped(first, *body);
      first += "</div>";
    }
  }
  return first;
}

// Whether a message has a non-blank text/plain part of its own (enclosed messages not counted).
bool has_own_plain_text(const mime::Node& part) {
  if (utf8::ascii_lower(part.content_type) == "text/plain") {
    const std::optional<std::string> body = part.text();
    if (body && !utf8::is_blank(*body)) return true;
  }
  for (const mime::Node& child : part.children) {
    if (has_own_plain_text(child)) return true;
  }
  return false;
}

std::string enclosed_html(mime::Node& root);

// A message's own HTML with its images inlined; else, when it has no text of its own either, the HTML of
// its enclosed messages. Empty when there is none.
std::string message_html(mime::Node& message) {
  std::optional<std::string> html;
  ImageMap images;
  collect_rendered(message, html, images);
  if (html) return inline_images(with_later_text_parts(std::move(*html), message), images);
  if (has_own_plain_text(message)) return {};
  return enclosed_html(message);
}

// The enclosed messages of a message without text of its own, each under its heading: as HTML when at
// least one of them has HTML (the others' text escaped), else empty so that the reader shows the text.
std::string enclosed_html(mime::Node& root) {
  std::vector<mime::Node*> enclosures;
  collect_enclosures(root, enclosures);
  std::string out;
  bool any_html = false;
  for (mime::Node* message : enclosures) {
    if (out.size() > max_inlined_html_bytes) break;
    out += "<div>";
    for (const auto& [name, value] : enclosure_heading(*message)) {
      out += "<b>";
      out += name;
      out += ":</b> ";
      append_escaped(out, value);
      out += "<br>";
    }
    out += "</div><br><div>";
    std::string html = message_html(*message);
    if (!html.empty()) {
      any_html = true;
      out += html;
    } else {
      append_escaped(out, utf8::trim(message_text(*message)));
    }
    out += "</div><br>";
  }
  return any_html ? out : std::string();
}

}  // namespace

void collect_rendered(const mime::Node& part, std::optional<std::string>& html, ImageMap& images) {
  const std::string type = utf8::ascii_lower(part.content_type);
  if (type.starts_with("image/")) {
    collect_image(part, type, images);
  } else if (type == "text/html" && !html) {
    std::optional<std::string> body = part.text();
    if (body && !utf8::is_blank(*body)) html = std::move(body);
  }
  for (const mime::Node& child : part.children) collect_rendered(child, html, images);
}

std::string inline_images(std::string html, const ImageMap& images) {
  for (const auto& [id, url] : images) html = inline_image(std::move(html), id, url);
  return html;
}

RenderedBody render_body(std::string_view raw) {
  RenderedBody rendered{.text = extract_text(raw), .html = {}};
  std::optional<mime::Node> root = mime::parse(raw);
  if (!root) return rendered;
  std::optional<std::string> html;
  ImageMap images;
  collect_rendered(*root, html, images);
  if (html) {
    rendered.html = sanitize_email_html(inline_images(with_later_text_parts(std::move(*html), *root), images));
    return rendered;
  }
  // A message that only carries enclosed messages shows theirs.
  mime::Node& message = *root;
  std::vector<mime::Node*> enclosures;
  collect_enclosures(message, enclosures);
  if (enclosures.empty() || has_own_plain_text(message)) return rendered;
  if (std::string composed = enclosed_html(message); !composed.empty()) rendered.html = sanitize_email_html(composed);
  return rendered;
}

}  // namespace quenrift_mail_core::text
