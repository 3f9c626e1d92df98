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

namespace quenrift_mail_core::text {
namespace {

// The Content-ID as written between its angle brackets; none when the part has no usable one.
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
  const std::optional<mime::Node> root = mime::parse(raw);
  if (!root) return rendered;
  std::optional<std::string> html;
  ImageMap images;
  collect_rendered(*root, html, images);
  if (!html) return rendered;
  rendered.html = sanitize_email_html(inline_images(std::move(*html), images));
  return rendered;
}

}  // namespace quenrift_mail_core::text
