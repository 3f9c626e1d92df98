/*
 * Checks the HTML that render_body gives. Images referenced by cid: are replaced with base64 data
 * URLs under size, type and Content-ID rules, an alternative gives its first non-blank HTML part,
 * and a message without usable HTML gives empty HTML beside extract_text's text. Helpers build a
 * multipart/related message from one HTML part and image parts of fixed, reproducible bytes, and
 * png_url gives the data URL expected for such an image. The last test bounds inline_images
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "text/codec.hpp"
#include "text/collect_rendered.hpp"

namespace {

using quenrift_mail_core::text::ImageMap;
using quenrift_mail_core::text::inline_images;
using quenrift_mail_core::text::render_body;
namespace codec = quenrift_mail_core::text::codec;

std::string bytes_of(std::size_t count) {
  std::string bytes(count, '\0');
  // 131 is odd, so i * 131 runs through all 256 byte values once in every 256 bytes: i = 0 gives
  // 7, i = 1 gives 138.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

// Base64 in 76-character lines, as mail carries it.
std::string wrapped_base64(std::string_view bytes) {
  const std::string flat = codec::base64_encode(bytes);
  std::string out;
  // The last line may be shorter; an empty image gives no base64 lines at all.
  for (std::size_t at = 0; at < flat.size(); at += 76) out += flat.substr(at, 76) + "\r\n";
  return out;
}

// The defaults make a 10 KiB PNG with a Content-ID header; each case overrides single fields by
// designated initializer.
struct ImagePart {
  std::string type = "image/png";
  std::string content_id_header = "Content-ID: <logo@example.com>";
  std::size_t size = 10 * 1024;
};

std::string related_message(const std::string& html, const std::vector<ImagePart>& images) {
  std::string raw =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
      "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
      html + "\r\n";
  for (const ImagePart& image : images) {
    raw += "--rel\r\nContent-Type: " + image.type + "; name=\"logo\"\r\nContent-Transfer-Encoding: base64\r\n";
    // An empty header string leaves the part without any Content-ID line.
    if (!image.content_id_header.empty()) raw += image.content_id_header + "\r\n";
    raw += "\r\n" + wrapped_base64(bytes_of(image.size));
  }
  return raw + "--rel--\r\n";
}

// The expected src of an inlined image: one unwrapped base64 run of the same bytes, always typed
// image/png.
std::string png_url(std::size_t size) { return "data:image/png;base64," + codec::base64_encode(bytes_of(size)); }

TEST(RenderBody, InlinesImagesReferencedByContentId) {
  const std::string raw = related_message(R"(<p>Hi</p><img src="cid:logo@example.com" alt="logo">)", {{}});
  // The cid reference is replaced in place and the alt attribute is kept after it.
  EXPECT_EQ(render_body(raw).html,
            "<p>Hi</p><img src=\"" + png_url(10 * 1024) + "\" alt=\"logo\">");
}

struct ImageCase {
  std::string name;
  ImagePart image;
  bool shown;
};

TEST(RenderBody, ImageRules) {
  // 600 KiB is below the 1,500,001-byte image limit, but its base64 is 819,200 characters, too
  // long for the page. Content-ID matching ignores header-name case, surrounding blanks and extra
  // brackets, and the type is lower-cased before it is checked.
  const std::vector<ImageCase> cases = {
      {"header name in capitals, blanks around brackets", {.content_id_header = "CONTENT-ID:   <logo@example.com>  "},
       true},
      {"several brackets", {.content_id_header = "Content-ID: <<logo@example.com>>"}, true},
      {"no Content-ID", {.content_id_header = ""}, false},
      {"empty image", {.size = 0}, false},
      {"image too large to inline", {.size = 1'500'001}, false},
      {"data URL too long for the page", {.size = 600 * 1024}, false},
      {"svg is never shown", {.type = "image/svg+xml", .size = 100}, false},
      {"type lower-cased", {.type = "IMAGE/GIF", .size = 100}, true},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = render_body(related_message(R"(<img src="cid:logo@example.com">)", {c.image})).html;
    // Shown means a src survives; the cid: reference never does, whether inlined or not.
    EXPECT_EQ(html.find("src=") != std::string::npos, c.shown) << html.substr(0, 200);
    EXPECT_EQ(html.find("cid:"), std::string::npos);
  }
}

TEST(RenderBody, LaterImageWithTheSameContentIdWins) {
  const std::string raw =
      related_message(R"(<img src="cid:logo@example.com">)", {{.size = 10}, {.size = 20}});
  // Of two parts with the same Content-ID, the later 20-byte one is used.
  EXPECT_EQ(render_body(raw).html, "<img src=\"" + png_url(20) + "\">");
}

TEST(RenderBody, AlternativeGivesPlainTextAndFirstHtml) {
  // The first HTML part holds only blanks and is passed over. The next one is decoded from
  // quoted-printable and its charset, loses its handler and script, and its link gets a target and
  // rel. The last HTML part is ignored.
  const std::string raw =
      "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain words\r\n"
      "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n  \r\n"
      "--alt\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p onclick=3D\"x()\">Gr=FC=DFe <a href=3D\"https://e.com\">link</a></p><script>x()</script>\r\n"
      "--alt\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n"
      "--alt--\r\n";
  const auto rendered = render_body(raw);
  EXPECT_EQ(rendered.text, quenrift_mail_core::text::extract_text(raw));
  EXPECT_EQ(rendered.html,
            "<p>Gr\xC3\xBC\xC3\x9F"
            "e <a href=\"https://e.com\" target=\"_blank\" rel=\"noopener noreferrer\">link</a></p>");
}

TEST(RenderBody, NoUsableHtml) {
  // The third message begins with a blank, so the MIME parser refuses it; render_body still gives
  // extract_text's text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain only", "From: a@example.com\r\nContent-Type: text/plain\r\n\r\nJust text\r\n"},
      {"blank html", "From: a@example.com\r\nContent-Type: text/html\r\n\r\n \r\n\t\r\n"},
      {"rejected by the MIME parser", " starts with a blank\r\n\r\n<p>x</p>"},
  };
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    const auto rendered = render_body(raw);
    EXPECT_EQ(rendered.html, "");
    EXPECT_EQ(rendered.text, quenrift_mail_core::text::extract_text(raw));
  }
}

TEST(InlineImages, StopsBeforeTheBodyOutgrowsItsBound) {
  // Each data URL is 1,000,022 bytes and there are 100 references, so inlining must stop before
  // all of them are replaced.
  const std::string url = "data:image/png;base64," + std::string(1'000'000, 'A');
  std::string html;
  for (int i = 0; i < 100; ++i) html += "<img src=\"cid:x\">";
  const std::string inlined = inline_images(html, ImageMap{{"x", url}});
  EXPECT_LE(inlined.size(), quenrift_mail_core::text::max_inlined_html_bytes);
  // Together the two bounds show inlining stopped only when one more URL would no longer fit.
  EXPECT_GT(inlined.size(), quenrift_mail_core::text::max_inlined_html_bytes - url.size());
  EXPECT_NE(inlined.find("cid:x"), std::string::npos);  // the rest stays, and the sanitiser drops it

  // Only lower-case cid: followed by a key is replaced, and the key may run straight into more
  // letters, so cid:xy becomes U followed by y.
  EXPECT_EQ(inline_images("cid:x and cid:xy, CID:x", ImageMap{{"x", "U"}}), "U and Uy, CID:x");
}

}  // namespace
