// Every real-world message of tests/corpus (see its README) through the whole message-text pipeline:
// plain text, HTML rendering, parties, attachment listing and fetching, and the preview a folder listing
// builds from the body's first 8192 bytes and structure. Nothing may crash or hang, every text must be
// UTF-8, and no text the user reads may still hold transfer encoding, boundaries or part headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_reading.hpp"
#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/files.hpp"
#include "text/plain_text.hpp"
#include "text/mime.hpp"

namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

using quenrift_test::CorpusMessage;

std::vector<CorpusMessage> corpus() { return quenrift_test::corpus_messages(); }

// What the message's structure says must never reach the reader as text.
struct Structure {
  std::vector<std::string> boundaries;
  std::vector<const mime::Node*> enclosed;  // every enclosed message, at any depth
  bool has_base64 = false;
  bool has_quoted_printable = false;
};

void survey(const mime::Node& node, Structure& out) {
  if (const auto boundary = node.content_type_param("boundary"); boundary && !boundary->empty())
    out.boundaries.emplace_back(*boundary);
  if (const auto encoding = node.raw_header("Content-Transfer-Encoding")) {
    const std::string lower = utf8::ascii_lower(utf8::trim(*encoding));
    out.has_base64 |= lower == "base64";
    out.has_quoted_printable |= lower == "quoted-printable";
  }
  for (const auto& child : node.children) survey(child, out);
  for (const auto& inner : node.enclosed) {
    out.enclosed.push_back(&inner);
    survey(inner, out);
  }
}

// A line of the text that is a MIME part header or a boundary of this message.
std::string leftover_structure(std::string_view shown, const Structure& structure) {
  std::string found;
  text::for_each_line(shown, [&](std::string_view line) {
    if (!found.empty()) return;
    const std::string lower = utf8::ascii_lower(utf8::trim(line));
    for (const std::string_view header : {"content-type:", "content-transfer-encoding:", "mime-version:"})
      if (lower.starts_with(header)) found = std::string(line);
    for (const auto& boundary : structure.boundaries)
      if (utf8::trim(line).starts_with("--" + boundary)) found = std::string(line);
  });
  return found;
}

// Undecoded transfer encoding: a long unbroken run of base64 characters, or quoted-printable escapes.
std::string leftover_encoding(std::string_view shown, const Structure& structure) {
  std::size_t run = 0;
  bool mixed_case = false;
  for (std::size_t i = 0; i <= shown.size(); ++i) {
    const char c = i < shown.size() ? shown[i] : ' ';
    const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (base64) {
      ++run;
      mixed_case |= c >= 'a' && c <= 'z';
      continue;
    }
    if (structure.has_base64 && run >= 60 && mixed_case) return std::string(shown.substr(i - run, run));
    run = 0;
    mixed_case = false;
  }
  if (structure.has_quoted_printable) {
    for (const std::string_view escape : {"=20", "=3D", "=C3", "=E9", "=\n", "=\r\n"})
      if (shown.find(escape) != std::string_view::npos) return std::string(escape);
  }
  return {};
}

// Whether the subtree has a text part of its own with something to read.
bool has_text_part(const mime::Node& node) {
  if (node.content_type.starts_with("text/")) {
    const auto body = node.text();
    if (body && !utf8::is_blank(*body)) return true;
  }
  for (const auto& child : node.children)
    if (has_text_part(child)) return true;
  return false;
}

// A part header inside one line of text: "Content-Type: type/subtype" or a transfer encoding named as one.
std::string part_header_inside(std::string_view shown) {
  const std::string lower = utf8::ascii_lower(shown);
  for (std::size_t at = lower.find("content-type:"); at != std::string::npos; at = lower.find("content-type:", at + 1)) {
    std::string_view rest = std::string_view(lower).substr(at + 13);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::size_t space = rest.find(' ');
    if (slash != std::string_view::npos && slash > 0 && (space == std::string_view::npos || slash < space))
      return std::string(shown.substr(at, 40));
  }
  for (const std::string_view encoding : {"base64", "quoted-printable", "7bit", "8bit"})
    if (lower.find("content-transfer-encoding: " + std::string(encoding)) != std::string::npos) return std::string(encoding);
  return {};
}

TEST(RealWorldCorpus, EveryMessageReadsCleanly) {
  const auto messages = corpus();
  ASSERT_GE(messages.size(), 100u) << "the corpus is missing";
  std::size_t enclosed_seen = 0;
  for (const auto& message : messages) {
    SCOPED_TRACE(message.name);
    const std::string& raw = message.raw;
    const auto root = mime::parse(raw);
    Structure structure;
    if (root) survey(*root, structure);

    const std::string plain = text::extract_text(raw);
    EXPECT_TRUE(utf8::valid(plain));
    EXPECT_EQ(leftover_structure(plain, structure), "") << plain.substr(0, 2000);
    EXPECT_EQ(leftover_encoding(plain, structure), "") << plain.substr(0, 2000);

    const auto rendered = text::render_body(raw);
    EXPECT_EQ(rendered.text, plain);
    EXPECT_TRUE(utf8::valid(rendered.html));

    const auto parties = text::message_parties(raw);
    for (const auto* list : {&parties.reply_to, &parties.to, &parties.cc})
      for (const auto& address : *list) EXPECT_TRUE(utf8::valid(address) && address.find('@') != std::string::npos) << address;

    if (!root) continue;
    std::vector<text::MailFile> files;
    text::collect_files(*root, files);
    for (const auto& file : files) {
      EXPECT_FALSE(file.filename.empty());
      EXPECT_TRUE(utf8::valid(file.filename)) << file.filename;
      EXPECT_EQ(text::file_name(file.filename), file.filename);
      if (file.size == 0 || file.size > text::max_file_bytes) continue;
      std::optional<std::string> bytes;
      text::find_file_bytes(*root, file.filename, file.size, bytes);
      EXPECT_TRUE(bytes.has_value()) << "listed file cannot be fetched: " << file.filename;
      // Every enclosed message opens as a message with readable text.
      if (bytes && file.content_type == "message/rfc822") {
        EXPECT_TRUE(mime::parse(*bytes).has_value()) << file.filename;
        const std::string inner = text::extract_text(*bytes);
        EXPECT_TRUE(utf8::valid(inner));
        EXPECT_EQ(leftover_structure(inner, structure), "") << file.filename << ": " << inner.substr(0, 2000);
      }
    }
    for (const mime::Node* inner : structure.enclosed) {
      ++enclosed_seen;
      if (!has_text_part(*inner)) continue;  // an empty forwarded message has nothing to show
      mime::Node copy = *inner;
      const std::string inner_text = text::message_text(copy);
      EXPECT_FALSE(utf8::is_blank(inner_text)) << "an enclosed message shows no text";
      EXPECT_EQ(leftover_structure(inner_text, structure), "") << inner_text.substr(0, 2000);
    }

    const std::string preview = quenrift_test::listing_preview(raw);
    EXPECT_TRUE(utf8::valid(preview));
    EXPECT_LE(utf8::count_chars(preview), text::preview_max_chars);
    EXPECT_EQ(leftover_structure(preview, structure), "") << preview;
    EXPECT_EQ(leftover_encoding(preview, structure), "") << preview;
    for (const auto& boundary : structure.boundaries)
      EXPECT_EQ(preview.find("--" + boundary), std::string::npos) << preview;
    EXPECT_EQ(part_header_inside(preview), "") << preview;
  }
  EXPECT_GT(enclosed_seen, 0u) << "the corpus should hold forwarded messages";
}

// Every message reads as its checked-in reading says (tests/corpus-readings, written again by
// `make readings`): a change to how mail is read shows as the readings it changed, each either the fix or
// a regression. A message without a reading, and a reading without its message, fail too.
TEST(RealWorldCorpus, EveryMessageReadsAsItsCheckedInReading) {
  const auto messages = corpus();
  ASSERT_GE(messages.size(), 100u) << "the corpus is missing";
  std::set<std::string> expected_files;
  std::size_t changed = 0;
  for (const auto& message : messages) {
    const auto path = quenrift_test::reading_path(message.name);
    expected_files.insert(path.lexically_normal().generic_string());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ADD_FAILURE() << message.name << ": no checked-in reading (run `make readings`)";
      continue;
    }
    std::stringstream stored;
    stored << in.rdbuf();
    const std::string now = quenrift_test::corpus_reading(message.raw);
    if (now == stored.str()) continue;
    ++changed;
    // The first line that differs, enough to see what changed; `make readings` and `git diff` show all.
    std::istringstream was(stored.str()), is(now);
    std::string a, b;
    while (true) {
      const bool more_a = static_cast<bool>(std::getline(was, a));
      const bool more_b = static_cast<bool>(std::getline(is, b));
      if (!more_a && !more_b) break;
      if (!more_a) a = "(end)";
      if (!more_b) b = "(end)";
      if (a != b) break;
    }
    ADD_FAILURE() << message.name << " reads differently from its checked-in reading:\n  was: " << a
                  << "\n  now: " << b;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(quenrift_test::corpus_readings_root())) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().lexically_normal().generic_string();
    if (!file.ends_with(".reading")) continue;
    EXPECT_TRUE(expected_files.contains(file)) << file << ": a reading whose message is gone (run `make readings`)";
  }
  EXPECT_EQ(changed, 0u) << "readings changed: run `make readings` and review `git diff` of tests/corpus-readings";
}

// Real messages that mark attachments inline, name text parts beside the body, fold a part header without
// its leading blank or use a transfer encoding nobody knows: the files their senders attached, and only
// those (pictures the HTML shows stay in the HTML).
TEST(RealWorldCorpus, ListsTheFilesTheSendersAttached) {
  struct Row {
    std::string file;
    std::vector<std::string> names;
  };
  const std::vector<Row> rows = {
      {"enmime/mail/attachment-only-inline.raw", {"favicon.jpg"}},
      {"enmime/low-quality/html-only-inline.raw", {}},
      {"enmime/mail/html-mime-inline.raw", {}},
      {"enmime/mail/inlinemultipart.raw", {"test.pdf", "test.txt"}},
      {"enmime/low-quality/bad-header-wrap.raw", {"7DDA4_foo_9E5D72.zip"}},
      {"enmime/low-quality/unk-encoding-part.raw", {"foo_9E5D72.zip"}},
      {"mail-mime-parser/m0019.txt", {"greenball.png", "redball.png"}},
      {"mail-mime-parser/m1005.txt", {"redball.png", "greenball.png"}},
      {"mail-mime-parser/m1009.txt", {"blueball.png", "greenball.png", "hareandtoroise.txt"}},
      {"mail-mime-parser/m1015.txt", {"HasenundFr\xC3\xB6sche.txt"}},
      {"mail-mime-parser/m2005.txt", {"blueball.png", "greenball.png"}},
      {"mail-mime-parser/m3004.txt", {"HasenundFr\xC3\xB6sche.txt"}},
  };
  const auto messages = corpus();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const auto message = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.name == row.file; });
    ASSERT_NE(message, messages.end());
    const auto root = mime::parse(message->raw);
    ASSERT_TRUE(root.has_value());
    std::vector<text::MailFile> files;
    text::collect_files(*root, files);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.filename);
    EXPECT_EQ(names, row.names);
  }
  // The part in an unknown transfer encoding is an octet stream holding the bytes as they came.
  const auto unknown = std::find_if(messages.begin(), messages.end(),
                                    [](const auto& m) { return m.name == "enmime/low-quality/unk-encoding-part.raw"; });
  ASSERT_NE(unknown, messages.end());
  std::vector<text::MailFile> files;
  text::collect_files(*mime::parse(unknown->raw), files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].content_type, "application/octet-stream");
}

}  // namespace
