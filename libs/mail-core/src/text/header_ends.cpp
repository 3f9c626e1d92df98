// The parser reads the header blocks; this file applies the rule of header_ends.hpp at the lines the parser
// reports as no field, and has the corrected copy read again. It follows no structure of its own: where a
// header block lies is what the parser read, and which lines are boundary lines is what the Content-Type
// fields it read declare.

#include "text/header_ends.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "text/gobject_ptr.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::text::mime {
namespace {

// Frees the array itself, never the bytes it borrowed.
struct BorrowedArrayFree {
  void operator()(GByteArray* array) const { g_byte_array_free(array, FALSE); }
};

struct OptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

// The lines the parser reported as no field, by the offset where each starts. The parser hands its options
// (and so this callback) on to every header list it builds, which may warn again when read later; only
// what the reading itself reports counts.
struct StrayLines {
  std::vector<std::size_t> offsets;
  bool truncated = false;  // the input ended inside a header block or a multipart
  bool reading = true;

  static void note(gint64 offset, GMimeParserWarning warning, const gchar* /*item*/, gpointer self) {
    auto* lines = static_cast<StrayLines*>(self);
    if (!lines->reading) return;
    if (warning == GMIME_WARN_TRUNCATED_MESSAGE) lines->truncated = true;
    // An 8-bit byte in a field name makes no well-formed field; the parser only warns about the byte.
    if (offset >= 0 && (warning == GMIME_CRIT_INVALID_HEADER_NAME || warning == GMIME_WARN_UNENCODED_8BIT_HEADER))
      lines->offsets.push_back(static_cast<std::size_t>(offset));
  }
};

bool is_empty_line(std::string_view line) { return line.empty() || line == "\r"; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Blanks only (at least one), then at most the CR of the line break.
bool is_line_of_blanks(std::string_view line) {
  return !line.empty() && is_blank(line[0]) && line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A well-formed field: a name of printable ASCII without ":", blanks allowed before the colon.
bool is_field(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte <= 0x20 || byte >= 0x7F || byte == ':') break;
    ++at;
  }
  if (at == 0) return false;
  while (at < line.size() && is_blank(line[at])) ++at;
  return at < line.size() && line[at] == ':';
}

// What the parser's tree tells about the header blocks it read: every boundary that a multipart
// Content-Type field in any block declares, and where each field stands and whether the body of its block
// was read as an enclosed message.
struct ReadBlocks {
  std::unordered_set<std::string> boundaries;
  std::vector<std::pair<std::size_t, bool>> fields;  // (offset, body is an enclosed message), by offset

  explicit ReadBlocks(GMimeMessage* root) {
    std::vector<GMimeObject*> pending;
    const auto add_message = [&](GMimeMessage* message) {
      if (message == nullptr) return;
      GMimeObject* body = g_mime_message_get_mime_part(message);
      note_fields(GMIME_OBJECT(message), body != nullptr && GMIME_IS_MESSAGE_PART(body));
      if (body != nullptr) pending.push_back(body);
    };
    add_message(root);
    while (!pending.empty()) {
      GMimeObject* object = pending.back();
      pending.pop_back();
      note_fields(object, GMIME_IS_MESSAGE_PART(object));
      if (GMIME_IS_MULTIPART(object)) {
        const int parts = g_mime_multipart_get_count(GMIME_MULTIPART(object));
        for (int i = 0; i < parts; ++i) pending.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(object), i));
      } else if (GMIME_IS_MESSAGE_PART(object)) {
        add_message(g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)));
      }
    }
    std::sort(fields.begin(), fields.end());
  }

  // Whether the block holding the line at `at` (as the field read last before it tells) was read with an
  // enclosed message for its body.
  bool encloses_message_after(std::size_t at) const {
    const auto after = std::lower_bound(fields.begin(), fields.end(), std::make_pair(at, false));
    return after != fields.begin() && std::prev(after)->second;
  }

 private:
  void note_fields(GMimeObject* object, bool encloses) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      const gint64 offset = g_mime_header_get_offset(header);
      if (offset >= 0) fields.emplace_back(static_cast<std::size_t>(offset), encloses);
      const char* name = g_mime_header_get_name(header);
      const char* raw = g_mime_header_get_raw_value(header);
      if (name == nullptr || raw == nullptr || g_ascii_strcasecmp(name, "Content-Type") != 0) continue;
      std::string value;
      for (const char* c = raw; *c != '\0'; ++c) {
        if (*c != '\r' && *c != '\n') value.push_back(*c);
      }
      const GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, value.c_str()));
      if (!type) continue;
      const char* media = g_mime_content_type_get_media_type(type.get());
      const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
      if (media != nullptr && g_ascii_strcasecmp(media, "multipart") == 0 && boundary != nullptr && *boundary != '\0')
        boundaries.insert(boundary);
    }
  }
};

// Applies the rule at each reported line of `raw`; none when nothing changes.
class Corrector {
 public:
  Corrector(std::string_view raw, const ReadBlocks& blocks) : raw_(raw), blocks_(blocks), boundaries_(blocks.boundaries) {}

  std::optional<std::string> run(std::vector<std::size_t> stray) {
    std::sort(stray.begin(), stray.end());
    stray.erase(std::unique(stray.begin(), stray.end()), stray.end());
    std::size_t settled = 0;  // reported lines before this offset are decided already
    for (const std::size_t at : stray) {
      if (at < settled || at >= raw_.size() || (at > 0 && raw_[at - 1] != '\n')) continue;
      settled = decide(at);
    }
    if (edits_.empty()) return std::nullopt;
    std::string out;
    out.reserve(raw_.size() + edits_.size() * 2);
    std::size_t copied = 0;
    for (const Edit& edit : edits_) {
      out.append(raw_.substr(copied, edit.at - copied));
      if (edit.erase == 0) out.append(edit.crlf ? "\r\n" : "\n");
      copied = edit.at + edit.erase;
    }
    out.append(raw_.substr(copied));
    return out;
  }

 private:
  struct Edit {
    std::size_t at;
    std::size_t erase;  // bytes left out from `at`; 0: a blank line put in before `at`
    bool crlf;
  };

  std::string_view line_at(std::size_t at) const {
    const std::size_t feed = raw_.find('\n', at);
    return raw_.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
  }

  std::size_t after_line(std::size_t at) const {
    const std::size_t feed = raw_.find('\n', at);
    return feed == std::string_view::npos ? raw_.size() : feed + 1;
  }

  // "--" + a declared boundary, or its closing form; blanks after it allowed.
  bool is_boundary_line(std::string_view line) const {
    if (!line.starts_with("--") || boundaries_.empty()) return false;
    std::string_view rest = line.substr(2);
    while (!rest.empty() && (is_blank(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
    if (boundaries_.contains(std::string(rest))) return true;
    return rest.ends_with("--") && boundaries_.contains(std::string(rest.substr(0, rest.size() - 2)));
  }

  // The first field line from `at` before an empty line, a boundary line or the end; none otherwise.
  std::optional<std::size_t> next_field(std::size_t at) const {
    for (; at < raw_.size(); at = after_line(at)) {
      const std::string_view line = line_at(at);
      if (is_empty_line(line) || is_boundary_line(line)) return std::nullopt;
      if (is_field(line)) return at;
    }
    return std::nullopt;
  }

  // Where the block that read on from `at` ended for the parser: the next empty line or boundary line.
  std::size_t block_stop(std::size_t at) const {
    for (; at < raw_.size(); at = after_line(at)) {
      const std::string_view line = line_at(at);
      if (is_empty_line(line) || is_boundary_line(line)) return at;
    }
    return raw_.size();
  }

  // The rule at the reported line starting at `at`; returns where the next decision may start.
  std::size_t decide(std::size_t at) {
    const std::string_view line = line_at(at);
    const std::size_t next = after_line(at);
    const std::size_t text = line.find_first_not_of(" \t");
    if (text > 0 && text != std::string_view::npos && is_field(line.substr(text))) {
      // Only a block's first line can start with a blank here (later ones fold): an indented first field.
      edits_.push_back(Edit{at, text, false});
      return next;
    }
    // The message's own first line: the parser refuses a message that does not start with a field.
    if (at == 0 || is_field(line)) return next;
    if (!is_boundary_line(line)) {
      if (const auto field = next_field(next)) {
        edits_.push_back(Edit{at, *field - at, false});
        return *field;
      }
    }
    // The block ended before this line, and before the lines of blanks right above it.
    std::size_t end = at;
    while (end > 0) {
      const std::size_t feed = end >= 2 ? raw_.rfind('\n', end - 2) : std::string_view::npos;
      const std::size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
      if (!is_line_of_blanks(raw_.substr(begin, end - 1 - begin))) break;
      end = begin;
    }
    if (!edits_.empty()) end = std::max(end, edits_.back().at + edits_.back().erase);
    edits_.push_back(Edit{end, 0, end >= 2 && raw_[end - 2] == '\r'});
    // When the block's body was read as an enclosed message, that message now starts at this line: what
    // the parser reported after it is read again first.
    if (blocks_.encloses_message_after(at)) return std::string_view::npos;
    return block_stop(next);
  }

  std::string_view raw_;
  const ReadBlocks& blocks_;
  const std::unordered_set<std::string>& boundaries_;
  std::vector<Edit> edits_;  // in offset order
};

// Where the run of blank and white-space-only lines at the start ends, when a field (indented or not)
// follows it; 0 otherwise.
std::size_t leading_blank_lines(std::string_view raw) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t feed = raw.find('\n', at);
    const std::string_view line = raw.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    const std::size_t text = line.find_first_not_of(" \t\r");
    if (text != std::string_view::npos) return is_field(line.substr(text)) ? at : 0;
    if (feed == std::string_view::npos) return 0;
    at = feed + 1;
  }
  return 0;
}

}  // namespace

struct ParsedMessage::Parts {
  StrayLines stray;  // outlives the message, whose header lists may still call it
  std::unique_ptr<GByteArray, BorrowedArrayFree> array;
  std::unique_ptr<GMimeParserOptions, OptionsFree> options;
  GPtr<GMimeStream> stream;
  GPtr<GMimeParser> parser;
  GPtr<GMimeMessage> message;
};

ParsedMessage::ParsedMessage() = default;
ParsedMessage::ParsedMessage(ParsedMessage&&) noexcept = default;
ParsedMessage& ParsedMessage::operator=(ParsedMessage&&) noexcept = default;
ParsedMessage::~ParsedMessage() = default;

GMimeMessage* ParsedMessage::message() const { return parts_ ? parts_->message.get() : nullptr; }

namespace {

// One reading by the parser, in place: the array borrows the bytes and the stream does not own it, so
// neither frees nor copies them.
std::unique_ptr<ParsedMessage::Parts> read_once(std::string_view bytes) {
  auto parts = std::make_unique<ParsedMessage::Parts>();
  parts->array.reset(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size()));
  parts->options.reset(g_mime_parser_options_new());
  g_mime_parser_options_set_warning_callback(parts->options.get(), &StrayLines::note, &parts->stray);
  parts->stream.reset(g_mime_stream_mem_new_with_byte_array(parts->array.get()));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(parts->stream.get()), FALSE);
  parts->parser.reset(g_mime_parser_new_with_stream(parts->stream.get()));
  parts->message.reset(g_mime_parser_construct_message(parts->parser.get(), parts->options.get()));
  parts->stray.reading = false;
  return parts;
}

}  // namespace

ParsedMessage parse_with_header_ends(std::string_view raw) {
  ensure_initialised();
  ParsedMessage result;
  result.bytes_ = raw.substr(leading_blank_lines(raw));
  if (result.bytes_.size() > G_MAXUINT) return result;
  for (int readings = 0;;) {
    result.parts_ = read_once(result.bytes_);
    ++readings;
    const ParsedMessage::Parts* decided = result.parts_.get();
    // The parser reads a last line that has no line break only as far as the input goes, and cannot tell
    // whether it is a field: read once more with a line break, it is reported when it stands in a header
    // block. The correction is still made to the bytes as they are.
    std::string with_break;
    std::unique_ptr<ParsedMessage::Parts> probe;
    if (decided->stray.truncated && readings < kMaxHeaderReadings && !result.bytes_.empty() &&
        result.bytes_.back() != '\n') {
      with_break.reserve(result.bytes_.size() + 1);
      with_break.append(result.bytes_).push_back('\n');
      probe = read_once(with_break);
      ++readings;
      if (probe->stray.offsets.size() > decided->stray.offsets.size()) decided = probe.get();
    }
    if (decided->stray.offsets.empty() || readings >= kMaxHeaderReadings) return result;
    const ReadBlocks blocks(decided->message.get());
    std::optional<std::string> corrected = Corrector(result.bytes_, blocks).run(decided->stray.offsets);
    if (!corrected) return result;
    probe.reset();
    // The earlier reading goes before the bytes it read.
    result.parts_.reset();
    result.corrected_ = std::make_shared<const std::string>(std::move(*corrected));
    result.bytes_ = *result.corrected_;
  }
}

}  // namespace quenrift_mail_core::text::mime
