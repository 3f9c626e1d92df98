/*
 * Turns each corpus message into a fixed text reading and finds the messages and their reading
 * files. corpus_messages walks the corpus folder, skips dot files and licence-like files, reads
 * each file's bytes and sorts them by relative name. corpus_reading parses the message once, then
 * writes in a fixed order the decoded Subject, From and Date, the reply parties, the rendered text
 * and HTML as sizes and short digests, the files and the listing preview. listing_preview imitates
 * what a server sends: it builds a FETCH line from a coarse body structure and the first bytes of
 * the body, runs it through the IMAP parser and takes the preview the fetch code derives from it.
 */
#include "corpus_reading.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "imap/owned_fetch.hpp"
#include "imap/protocol.hpp"
#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/files.hpp"
#include "text/mime.hpp"

namespace quenrift_test {

namespace imap = quenrift_mail_core::imap;
namespace text = quenrift_mail_core::text;
namespace mime = quenrift_mail_core::text::mime;
namespace utf8 = quenrift_mail_core::utf8;

namespace {

// The checks are substrings and case-sensitive, so "README.md" or "LICENSE-MIT" is skipped but
// "readme" is not.
bool is_message_file(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  if (file.starts_with(".")) return false;
  for (const std::string_view skipped : {"LICENSE", "LICENCE", "NOTICE", "README", "COPYING"})
    if (file.find(skipped) != std::string::npos) return false;
  return true;
}

// The first 8 bytes of the SHA-256 as 16 lowercase hex characters, e.g. a first byte 0xAB becomes
// "ab"; this is enough to show that the content changed while keeping the reading short.
std::string digest(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

// One line of a reading: control characters shown as escapes, so every reading is one line per field.
std::string shown(std::string_view value, std::size_t max_chars = 200) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // Only bytes that do not start with 10 in their top bits begin a UTF-8 character, so the count
    // is in characters; at the character after max_chars "…" is added and the loop stops without
    // cutting a multi-byte character.
    if ((c & 0xC0) != 0x80 && ++chars > max_chars) {
      out += "…";
      break;
    }
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else
      out += static_cast<char>(c);
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  // Items are separated by ", "; an empty list gives an empty string.
  for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// An IMAP quoted string: quote and backslash are escaped and CR and LF are dropped, e.g. a"b
// becomes "a\"b".
std::string imap_quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out + "\"";
}

// The top-level structure as a server would describe it: enough for the preview.
std::string body_structure(const mime::Node& root) {
  const std::string& type = root.content_type;
  const std::size_t slash = type.find('/');
  const std::string media = type.substr(0, slash);
  // With no slash the whole type is the media and the subtype is empty.
  const std::string subtype = slash == std::string::npos ? "" : type.substr(slash + 1);
  std::string params = "NIL";
  // A multipart root is described as one placeholder text/plain part with zero sizes, plus its
  // subtype and boundary.
  if (root.is_multipart()) {
    if (const auto boundary = root.content_type_param("boundary")) params = "(\"BOUNDARY\" " + imap_quoted(*boundary) + ")";
    return "((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0) " + imap_quoted(subtype) + " " + params + ")";
  }
  if (const auto charset = root.content_type_param("charset")) params = "(\"CHARSET\" " + imap_quoted(*charset) + ")";
  std::string encoding = "7BIT";
  // The message's own transfer encoding, trimmed, replaces 7BIT so that the preview can decode the
  // fragment.
  if (const auto written = root.raw_header("Content-Transfer-Encoding")) encoding = std::string(utf8::trim(*written));
  return "(" + imap_quoted(media) + " " + imap_quoted(subtype) + " " + params + " NIL NIL " + imap_quoted(encoding) + " 0 0)";
}

// The first 8192 bytes after the header block, as BODY.PEEK[TEXT]<0.8192> brings them.
std::string body_text_fragment(std::string_view raw) {
  std::size_t start = std::string_view::npos;
  // The earlier of the two separators wins, so "A: b\n\nbody\r\n\r\n" starts the body at "body".
  for (const std::string_view end : {"\r\n\r\n", "\n\n"}) {
    const std::size_t at = raw.find(end);
    if (at != std::string_view::npos && at + end.size() < start) start = at + end.size();
  }
  // Without a blank line there is no body, so the fragment is empty.
  if (start == std::string_view::npos) return {};
  return std::string(raw.substr(start, 8192));
}

}  // namespace

std::filesystem::path corpus_root() {
  return std::filesystem::path(QUENRIFT_SOURCE_DIR) / "libs/mail-core/tests/corpus";
}

std::filesystem::path corpus_readings_root() {
  return std::filesystem::path(QUENRIFT_SOURCE_DIR) / "libs/mail-core/tests/corpus-readings";
}

std::vector<CorpusMessage> corpus_messages() {
  std::vector<CorpusMessage> out;
  // The walk goes through subfolders; relative generic_string gives '/'-separated names on every
  // platform.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus_root())) {
    if (!entry.is_regular_file() || !is_message_file(entry.path())) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out.push_back({std::filesystem::relative(entry.path(), corpus_root()).generic_string(), bytes.str()});
  }
  // Directory order is not fixed, so sorting by name keeps the list and the readings in a stable
  // order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::filesystem::path reading_path(std::string_view name) {
  // E.g. the name "x/a.eml" maps to corpus-readings/x/a.eml.reading.
  return corpus_readings_root() / (std::string(name) + ".reading");
}

std::string listing_preview(std::string_view raw) {
  const auto root = mime::parse(raw);
  // A message that does not parse has no preview at all.
  if (!root) return {};
  const std::string fragment = body_text_fragment(raw);
  // The literal's announced size must equal the fragment's byte count, or the parser would read
  // the wrong number of bytes.
  const std::string line = "* 1 FETCH (UID 1 BODYSTRUCTURE " + body_structure(*root) + " BODY[TEXT]<0> {" +
                           std::to_string(fragment.size()) + "}\r\n" + fragment + ")\r\n";
  auto response = imap::protocol::parse_response(line);
  // The fetch item list is the third datum after "1" and "FETCH"; any other shape is reported as
  // text instead of failing.
  if (!response || response->data.size() < 3) return "(the listing's answer did not parse)";
  imap::FetchAnswer answer{1, {}};
  const auto& items = response->data[2].items;
  // Items alternate name and value; a trailing name without a value is ignored.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) answer.items.emplace_back(items[i].text, items[i + 1]);
  return imap::owned_fetch(answer).preview;
}

std::string corpus_reading(std::string_view raw) {
  std::ostringstream out;
  const auto root = mime::parse(raw);
  // Even an unparsed message still gets its parties, rendered text and preview below, all worked
  // out from the raw bytes.
  if (!root) {
    out << "parsed: no\n";
  } else {
    for (const std::string_view field : {"Subject", "From", "Date"}) {
      const auto value = root->raw_header(field);
      out << utf8::ascii_lower(field) << ": " << (value ? shown(text::decode_header(*value)) : "(none)") << "\n";
    }
  }
  const auto parties = text::message_parties(raw);
  out << "reply-to: " << joined(parties.reply_to) << "\n";
  out << "to: " << joined(parties.to) << "\n";
  out << "cc: " << joined(parties.cc) << "\n";

  const auto rendered = text::render_body(raw);
  out << "text: " << rendered.text.size() << " bytes, sha256 " << digest(rendered.text) << "\n";
  std::size_t lines = 0;
  std::istringstream text_lines(rendered.text);
  // At most 12 non-blank lines of the text, each cut to 120 characters.
  for (std::string line; lines < 12 && std::getline(text_lines, line);) {
    if (utf8::is_blank(line)) continue;
    out << "| " << shown(line, 120) << "\n";
    ++lines;
  }
  // "none" keeps an empty HTML part apart from an HTML part that has a size and a digest.
  if (rendered.html.empty()) out << "html: none\n";
  else out << "html: " << rendered.html.size() << " bytes, sha256 " << digest(rendered.html) << "\n";

  if (root) {
    std::vector<text::MailFile> files;
    text::collect_files(*root, files);
    for (const auto& file : files)
      out << "file: " << shown(file.filename) << " | " << shown(file.content_type) << " | " << file.size << "\n";
  }
  // The preview may run to 400 characters before it is cut.
  out << "preview: " << shown(listing_preview(raw), 400) << "\n";
  return out.str();
}

}  // namespace quenrift_test
