// Raw messages through the MIME adapter and everything a walker asks of a node, then through the plain
// text extraction and the preview pipeline: every text that comes out must be valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/fragment_text.hpp"
#include "text/mime.hpp"
#include "oracle.hpp"

namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

void check_utf8(std::string_view value) {
  FUZZ_EXPECT(utf8::valid(value));
}

void visit(const mime::Node& node, std::size_t depth) {
  FUZZ_EXPECT(depth <= mime::max_depth);
  FUZZ_EXPECT(!node.body_failed || node.body.empty());
  // An enclosed message's bytes lie inside the buffer it shares, and only enclosed messages share one.
  FUZZ_EXPECT(!node.in_place.buffer ||
              (node.is_enclosed_message() && node.body.empty() &&
               node.in_place.offset + node.in_place.size <= node.in_place.buffer->size()));
  if (const auto body = node.text()) check_utf8(*body);
  if (const auto subject = node.decoded_header("Subject")) check_utf8(*subject);
  (void)node.raw_header("Content-ID");
  (void)node.content_type_param("charset");
  (void)mime::disposition(node);
  for (const mime::Node& child : node.children) visit(child, depth + 1);
  if (node.enclosed.size() > 1 || (!node.enclosed.empty() && !node.is_enclosed_message())) __builtin_trap();
  for (const mime::Node& inner : node.enclosed) visit(inner, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (const auto root = mime::parse(raw)) visit(*root, 0);
  const std::string body = text::extract_text(raw);
  check_utf8(body);
  // The preview pipeline, on the extracted text and on raw bytes cut anywhere.
  for (const std::string_view source : {std::string_view(body), raw.substr(0, 8192)}) {
    const std::string preview = text::squash_preview(text::strip_preamble(text::clean_preview_markup(source)));
    check_utf8(preview);
    FUZZ_EXPECT(utf8::count_chars(preview) <= text::preview_max_chars);
  }
  // Body fragments read with what a server could say of them.
  for (const text::BodyShape& shape : {text::BodyShape{.type = "multipart/mixed"},
                                       text::BodyShape{.type = "multipart/alternative", .boundary = "b"},
                                       text::BodyShape{.type = "text/plain", .charset = "utf-8", .encoding = "quoted-printable"},
                                       text::BodyShape{.type = "text/html", .encoding = "base64"},
                                       text::BodyShape{.type = "message/rfc822"}}) {
    if (const auto fragment = text::fragment_text(raw.substr(0, 8192), shape)) check_utf8(*fragment);
  }
  return 0;
}
