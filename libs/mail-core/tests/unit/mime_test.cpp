/*
 * Tests for the MIME parser. mime::parse turns raw message text into a tree of mime::Node, where
 * multipart bodies become children and a message/rfc822 part stays a leaf whose own parsed tree
 * sits in enclosed. The helpers shape and held_bytes walk that tree to compare its structure and
 * measure the memory it holds, while forwarded and nested build deeply layered messages to check
 * the depth cap and that forwarded messages cost about their own size however deep they go. Other
 * cases cover header lookup, transfer and charset decoding, disposition parameters and refused
 * inputs.
 */
#include "text/mime.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "text/files.hpp"

namespace mime = quenrift_mail_core::text::mime;

namespace {

// A node's shape as "type[child,child]" for comparing whole trees.
std::string shape(const mime::Node& node) {
  // content_type comes out lower-cased, as the expected shapes for Multipart/Mixed and TEXT/HTML
  // in kMixed show; enclosed trees are not walked.
  std::string out = node.content_type;
  if (node.children.empty()) return out;
  out += "[";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ",";
    out += shape(node.children[i]);
  }
  return out + "]";
}

// Covers a preamble, a quoted and a bare boundary, a quoted-printable part in a single-byte
// charset with a soft line break, a base64 HTML part, a forwarded message with its own multipart,
// and an attachment whose Content-Disposition is folded onto a second line and whose base64 body
// has stray characters.
const std::string kMixed =
    "From: a@example.com\r\n"
    "Subject: =?utf-8?q?Caf=C3=A9?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: Multipart/Mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Caf=E9 =\r\n"
    "ok\r\n"
    "--inner\r\n"
    "Content-Type: TEXT/HTML; charset=utf-8\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "PHA+aGk8L3A+\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: multipart/mixed; boundary=x\r\n"
    "\r\n"
    "--x\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "enclosed\r\n"
    "--x--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment;\r\n filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBE!!Rg==\r\n"
    "--outer--\r\n";

// The forwarded part is a leaf among children, yet bytes() still holds its raw text and enclosed
// holds exactly one root node parsed from it.
TEST(MimeParse, BuildsTheTreeWithEnclosedMessagesAsLeavesWithTheirOwnTree) {
  const auto root = mime::parse(kMixed);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(shape(*root), "multipart/mixed[multipart/alternative[text/plain,text/html],message/rfc822,application/pdf]");
  EXPECT_TRUE(root->is_multipart());
  const auto& rfc822 = root->children[1];
  EXPECT_NE(rfc822.bytes().find("enclosed"), std::string_view::npos);
  EXPECT_FALSE(rfc822.body_failed);
  // The enclosed message's own tree hangs beside its bytes.
  ASSERT_EQ(rfc822.enclosed.size(), 1u);
  EXPECT_EQ(shape(rfc822.enclosed[0]), "multipart/mixed[text/plain]");
  EXPECT_EQ(rfc822.enclosed[0].raw_header("subject"), "inner");
  EXPECT_EQ(rfc822.enclosed[0].children[0].text(), "enclosed");
}

// A chain of max_depth message/rfc822 wrappers around a leaf is refused, while one wrapper fewer
// parses.
TEST(MimeParse, EnclosedMessagesCountAsNestingLevels) {
  std::string chain = "Subject: leaf\r\n\r\nleaf";
  for (std::size_t i = 0; i < mime::max_depth; ++i) chain = "Subject: s\r\nContent-Type: message/rfc822\r\n\r\n" + chain;
  EXPECT_FALSE(mime::parse(chain).has_value());
  std::string shorter = "Subject: leaf\r\n\r\nleaf";
  for (std::size_t i = 0; i + 1 < mime::max_depth; ++i)
    shorter = "Subject: s\r\nContent-Type: message/rfc822\r\n\r\n" + shorter;
  EXPECT_TRUE(mime::parse(shorter).has_value());
}

// Messages forwarded inside each other, `depth` levels deep: each the whole body of the one around it
// (chain), the same with every level sent quoted-printable (encoded), or each the second part of a
// multipart beside a short text (multipart). Each level's own bytes are returned in `levels`, outermost first.
enum class Nesting { Chain, Encoded, Multipart };
std::string forwarded(std::size_t depth, Nesting nesting, std::size_t text_bytes, std::vector<std::string>* levels) {
  std::string message = "Subject: inner\r\n\r\n" + std::string(text_bytes, 'x') + "\r\n";
  std::vector<std::string> inner_first{message};
  // Counts i from depth-1 down to 0 so the outermost message is level 0; each level gets its own
  // boundary b<i>, so an inner closing delimiter never ends an outer part.
  for (std::size_t i = depth; i-- > 0;) {
    const std::string level = std::to_string(i);
    if (nesting == Nesting::Multipart) {
      message = "Subject: level " + level + "\r\nContent-Type: multipart/mixed; boundary=b" + level + "\r\n\r\n--b" +
                level + "\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--b" + level +
                "\r\nContent-Type: message/rfc822\r\n\r\n" + message + "\r\n--b" + level + "--\r\n";
    } else {
      message = "Subject: level " + level + "\r\nContent-Type: message/rfc822\r\n" +
                (nesting == Nesting::Encoded ? "Content-Transfer-Encoding: quoted-printable\r\n" : "") + "\r\n" + message;
    }
    inner_first.push_back(message);
  }
  // inner_first runs from innermost to outermost; reversed and skipping the outermost, levels
  // holds only the enclosed messages. For depth 2, inner_first is {inner, level 1, level 0} and
  // levels becomes {level 1, inner}.
  if (levels != nullptr) levels->assign(inner_first.rbegin() + 1, inner_first.rend());
  return message;
}

// Bytes the tree holds: every body, and every shared buffer once.
std::size_t held_bytes(const mime::Node& node, std::set<const std::string*>& buffers) {
  // A buffer shared by several nodes is counted once: set::insert reports true only the first time
  // a pointer is seen.
  std::size_t held = node.body.size();
  if (node.in_place.buffer && buffers.insert(node.in_place.buffer.get()).second) held += node.in_place.buffer->size();
  for (const auto* list : {&node.children, &node.enclosed})
    for (const mime::Node& child : *list) held += held_bytes(child, buffers);
  return held;
}

TEST(MimeParse, ForwardedMessagesCostTheirBytesWhateverTheDepth) {
  struct Case {
    const char* name;
    Nesting nesting;
    std::vector<std::size_t> depths;  // a multipart level is two nesting levels
    double max_ratio;                 // bytes held per byte of the message
  };
  // Every level of the quoted-printable chain that is opened decodes its own copy of what it encloses.
  for (const Case& c : {Case{"chain", Nesting::Chain, {1, 10, 30, 98}, 2.0},
                        Case{"multipart", Nesting::Multipart, {1, 10, 30, 49}, 2.0},
                        Case{"quoted-printable chain", Nesting::Encoded, {1, 10, 30, 98}, 10.0}}) {
    // Set at depth 10, which every depths list reaches before its larger depths, so the growth
    // check below always has a baseline.
    double ratio_at_depth_10 = 0;
    for (std::size_t depth : c.depths) {
      SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(depth));
      std::vector<std::string> levels;
      const std::string raw = forwarded(depth, c.nesting, 64 * 1024, &levels);
      const auto root = mime::parse(raw);
      ASSERT_TRUE(root.has_value());
      std::set<const std::string*> buffers;
      const double ratio = static_cast<double>(held_bytes(*root, buffers)) / static_cast<double>(raw.size());
      // Before, every level held a copy of everything below it: the cost grew with the depth.
      EXPECT_LT(ratio, c.max_ratio);
      if (depth == 10) ratio_at_depth_10 = ratio;
      // Above depth 10 the ratio may exceed the depth-10 ratio by at most 10% plus 0.1, so the
      // cost per byte stays flat as depth grows.
      if (depth > 10) EXPECT_LT(ratio, ratio_at_depth_10 * 1.1 + 0.1);
      // Each forwarded message is still listed as a file whose bytes are exactly its own, down to the
      // depth where messages sent with a transfer encoding stop being opened.
      std::vector<quenrift_mail_core::text::MailFile> files;
      quenrift_mail_core::text::collect_files(*root, files);
      // Quoted-printable chains list at most 9 files: depth 30 gives 9, depth 1 gives 1.
      const std::size_t opened = c.nesting == Nesting::Encoded ? std::min<std::size_t>(depth, 9) : depth;
      ASSERT_EQ(files.size(), opened);
      // Samples about four levels: with 98 files the step is 24, checking levels 0, 24, 48, 72 and
      // 96; with one file the step is 1.
      for (std::size_t level = 0; level < opened; level += std::max<std::size_t>(1, opened / 4)) {
        EXPECT_EQ(files[level].size, levels[level].size()) << level;
        std::optional<std::string> bytes;
        // Looks the file up by its listed name and size; a match fills bytes, which must equal
        // that level's raw message.
        quenrift_mail_core::text::find_file_bytes(*root, files[level].filename, files[level].size, bytes);
        EXPECT_EQ(bytes, levels[level]) << level;
      }
    }
  }
}

// Header names match regardless of case; raw_header returns the value as written, decoded_header
// decodes the encoded word, and content_type_param reads boundary without its quotes.
TEST(MimeParse, HeadersAreFoundCaseBlindRawAndDecoded) {
  const auto root = mime::parse(kMixed);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->raw_header("subject"), "=?utf-8?q?Caf=C3=A9?=");
  EXPECT_EQ(root->decoded_header("SUBJECT"), "Caf\xC3\xA9");
  EXPECT_EQ(root->raw_header("from"), "a@example.com");
  EXPECT_FALSE(root->raw_header("Cc").has_value());
  EXPECT_EQ(root->content_type_param("BOUNDARY"), "outer");
}

// body holds transfer-decoded bytes still in the part's charset, and text() converts them to
// UTF-8; the quoted-printable '=' at a line end joins the two lines.
TEST(MimeParse, BodiesAreTransferAndCharsetDecoded) {
  const auto root = mime::parse(kMixed);
  ASSERT_TRUE(root.has_value());
  const auto& plain = root->children[0].children[0];
  EXPECT_EQ(plain.body, "Caf\xE9 ok");  // the line break before a boundary belongs to the boundary
  EXPECT_EQ(plain.text(), "Caf\xC3\xA9 ok");
  const auto& html = root->children[0].children[1];
  EXPECT_EQ(html.text(), "<p>hi</p>");
  const auto& pdf = root->children[2];  // stray characters in a base64 body are skipped
  EXPECT_FALSE(pdf.body_failed);
  EXPECT_EQ(pdf.body, "%PDF");
}

// The folded header is unfolded, the filename* parameter is percent-decoded from UTF-8, parameter
// names match regardless of case, and a part without a Content-Disposition header yields no value.
TEST(MimeParse, DispositionWithContinuedParameters) {
  const auto root = mime::parse(kMixed);
  ASSERT_TRUE(root.has_value());
  const auto disposition = mime::disposition(root->children[2]);
  ASSERT_TRUE(disposition.has_value());
  EXPECT_EQ(disposition->type, "attachment");
  EXPECT_EQ(disposition->param("FILENAME"), "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(root->children[2].content_type_param("name"), "a.pdf");
  EXPECT_FALSE(mime::disposition(root->children[0]).has_value());
}

// Without a multipart, the root node carries both the message and the content headers, and its
// body is decoded from base64.
TEST(MimeParse, SinglePartRootCarriesItsContentHeaders) {
  const auto root = mime::parse(
      "Subject: x\r\nContent-Type: application/pdf; name=a.pdf\r\n"
      "Content-Disposition: attachment; filename=b.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->raw_header("subject"), "x");
  EXPECT_EQ(root->raw_header("content-transfer-encoding"), "base64");
  const auto disposition = mime::disposition(*root);
  ASSERT_TRUE(disposition.has_value());
  EXPECT_EQ(disposition->type, "attachment");
  EXPECT_EQ(disposition->param("filename"), "b.pdf");
  EXPECT_EQ(root->body, "%PDF");
}

// With no Content-Type the part reads as text/plain; a body that is valid UTF-8 is kept, and one
// that is not is converted so both give the same UTF-8 text.
TEST(MimeParse, BodyWithoutCharset) {
  const auto utf8_body = mime::parse("Subject: x\r\n\r\nCaf\xC3\xA9");
  ASSERT_TRUE(utf8_body.has_value());
  EXPECT_EQ(shape(*utf8_body), "text/plain");
  EXPECT_EQ(utf8_body->text(), "Caf\xC3\xA9");
  const auto latin_body = mime::parse("Subject: x\r\n\r\nCaf\xE9");
  ASSERT_TRUE(latin_body.has_value());
  EXPECT_EQ(latin_body->text(), "Caf\xC3\xA9");
}

struct FailureRow {
  const char* name;
  std::string raw;
};

// Refused outright: nothing at all, a first line that is not a header field, and a first line
// starting with white space, which could only continue a field that does not exist.
TEST(MimeParse, RefusesWhatIsNotAMessage) {
  const std::vector<FailureRow> rows = {
      {"empty", ""},
      {"first line without a colon", "Hi Bob,\n\nThanks for the notes.\n"},
      {"first line starts with a blank and is no field", " Hello\n\nbody\n"},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(mime::parse(row.raw).has_value()) << row.name;
  }
}

// Builds levels multiparts, each holding one part, around a text leaf; head gains each opening
// boundary and tail prepends each closing one, so levels 2 gives --b0, --b1, leaf, --b1--, --b0--.
std::string nested(std::size_t levels) {
  std::string head = "Subject: deep\r\n";
  std::string tail;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::string boundary = "b" + std::to_string(i);
    head += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
    tail = "\r\n--" + boundary + "--\r\n" + tail;
  }
  return head + "Content-Type: text/plain\r\n\r\nleaf" + tail;
}

// max_depth multipart levels are allowed, one more is refused, and 2000 levels are refused as
// well.
TEST(MimeParse, NestingIsCapped) {
  const auto allowed = mime::parse(nested(mime::max_depth));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_FALSE(mime::parse(nested(mime::max_depth + 1)).has_value());
  EXPECT_FALSE(mime::parse(nested(2000)).has_value());
}

}  // namespace
