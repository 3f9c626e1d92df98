// The MIME parser is GMime; this file copies its tree into plain nodes once, so that the rules every walker
// must share (parse failure, depth cap, message parts as leaves, strict transfer decoding) live in one place.

#include "text/mime.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quenrift/mail/utf8.hpp"
#include "text/charset.hpp"
#include "text/codec.hpp"
#include "text/gobject_ptr.hpp"
#include "text/header_ends.hpp"

namespace quenrift_mail_core::text::mime {

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

namespace {

bool equals_case_blind(std::string_view a, std::string_view b) {
  return a.size() == b.size() && utf8::ascii_lower(a) == utf8::ascii_lower(b);
}

std::string_view or_empty(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Read straight into the string, sized from the stream's length when it knows it: going through a memory
// stream copied every body twice and grew a byte array on the way.
std::string read_all(GMimeStream* source) {
  g_mime_stream_reset(source);
  std::string out;
  const gint64 length = g_mime_stream_length(source);
  std::size_t filled = 0;
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 16384);
  for (;;) {
    if (filled == out.size()) {
      // Full: a small read tells whether more follows before the string is grown.
      std::array<char, 4096> probe{};
      const gssize more = g_mime_stream_read(source, probe.data(), probe.size());
      if (more <= 0) break;
      out.append(probe.data(), static_cast<std::size_t>(more));
      filled = out.size();
      out.resize(filled * 2);
      continue;
    }
    const gssize got = g_mime_stream_read(source, out.data() + filled, out.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return out;
}

std::vector<Param> read_params(GMimeParamList* list) {
  std::vector<Param> params;
  if (list == nullptr) return params;
  const int count = g_mime_param_list_length(list);
  for (int i = 0; i < count; ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
    params.push_back({utf8::ascii_lower(or_empty(g_mime_param_get_name(param))),
                      std::string(or_empty(g_mime_param_get_value(param)))});
  }
  return params;
}

// The plain parameters of a header value ("; name=value", quoted or not), as written: their RFC 2047
// words are left for our own decoder. Parameters in RFC 2231 form ("name*0*=") are not among them.
std::vector<std::pair<std::string, std::string>> written_params(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '\r' || value[at] == '\n')) ++at;
  };
  bool quoted = false;
  // Past the type, to the first ";" outside a quoted string.
  while (at < value.size() && (quoted || value[at] != ';')) {
    if (value[at] == '"') quoted = !quoted;
    else if (value[at] == '\\' && quoted) ++at;
    ++at;
  }
  while (at < value.size()) {
    ++at;  // ";"
    skip_blanks();
    const std::size_t name_begin = at;
    while (at < value.size() && value[at] != '=' && value[at] != ';') ++at;
    std::string_view name = value.substr(name_begin, at - name_begin);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (at >= value.size() || value[at] == ';') continue;
    ++at;  // "="
    skip_blanks();
    std::string text;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        if (value[at] != '\r' && value[at] != '\n') text.push_back(value[at]);
      }
      while (at < value.size() && value[at] != ';') ++at;
    } else {
      // Unquoted words, blanks between encoded words included, up to the next ";".
      const std::size_t begin = at;
      while (at < value.size() && value[at] != ';') ++at;
      for (const char c : value.substr(begin, at - begin))
        if (c != '\r' && c != '\n') text.push_back(c);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    }
    if (!name.empty() && name.find('*') == std::string_view::npos) out.emplace_back(utf8::ascii_lower(name), std::move(text));
  }
  return out;
}

// A parameter value holding RFC 2047 words is decoded by our own decoder, which reads every word of a
// name split over several (the parser's loses what follows a word whose Base64 ends in "="). Parameters
// in RFC 2231 form keep the parser's reading.
void decode_words_in_params(std::vector<Param>& params, std::string_view header_value) {
  if (header_value.find("=?") == std::string_view::npos) return;
  for (auto& [name, written] : written_params(header_value)) {
    if (written.find("=?") == std::string::npos) continue;
    const auto decoded = codec::decode_rfc2047(written);
    if (!decoded) continue;
    for (Param& param : params) {
      if (param.name == name) {
        param.value = *decoded;
        break;
      }
    }
  }
}

std::optional<std::string_view> find_param(const std::vector<Param>& params, std::string_view name) {
  for (const Param& param : params) {
    if (equals_case_blind(param.name, name)) return param.value;
  }
  return std::nullopt;
}

// The raw value without the blanks after the colon and the line break that ends the header.
std::string clean_raw_value(std::string_view raw) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  return std::string(raw);
}

std::vector<Header> read_headers(GMimeObject* object) {
  std::vector<Header> headers;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (list == nullptr) return headers;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    headers.push_back({std::string(or_empty(g_mime_header_get_name(header))),
                       clean_raw_value(or_empty(g_mime_header_get_raw_value(header)))});
  }
  return headers;
}

// A token of RFC 2045: printable ASCII without blanks and tspecials.
bool is_type_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Whether a Content-Type value starts with "type/subtype" (blanks around the slash tolerated).
bool is_media_type(std::string_view value) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '\r' || value[at] == '\n')) ++at;
  };
  const auto token = [&] {
    const std::size_t begin = at;
    while (at < value.size() && is_type_token_char(value[at])) ++at;
    return at > begin;
  };
  skip_blanks();
  if (!token()) return false;
  skip_blanks();
  if (at >= value.size() || value[at] != '/') return false;
  ++at;
  skip_blanks();
  if (!token()) return false;
  skip_blanks();
  return at == value.size() || value[at] == ';' || value[at] == '(';
}

// A Content-Type that is not "type/subtype" ("text; charset=us-ascii", "<html>") means text/plain, with
// whatever parameters it carries (RFC 2045 5.2); the parser would make it an octet stream.
void read_invalid_content_type(std::string_view value, Node& node) {
  node.content_type = "text/plain";
  const std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string repaired = "text/plain" + std::string(value.substr(semicolon));
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, repaired.c_str()));
  if (type) node.content_type_params = read_params(g_mime_content_type_get_parameters(type.get()));
}

void read_known_content_type(GMimeObject* object, Node& node);

void read_content_type(GMimeObject* object, Node& node) {
  read_known_content_type(object, node);
  if (const std::string_view read_as = text_type_read_as(node.content_type); read_as != node.content_type) {
    node.written_type = std::move(node.content_type);
    node.content_type = read_as;
  }
}

void read_known_content_type(GMimeObject* object, Node& node) {
  const char* written = g_mime_object_get_header(object, "Content-Type");
  if (written != nullptr && GMIME_IS_PART(object) && !is_media_type(written)) {
    read_invalid_content_type(written, node);
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) {
    node.content_type = "text/plain";
    return;
  }
  node.content_type = utf8::ascii_lower(or_empty(g_mime_content_type_get_media_type(type))) + "/" +
                      utf8::ascii_lower(or_empty(g_mime_content_type_get_media_subtype(type)));
  node.content_type_params = read_params(g_mime_content_type_get_parameters(type));
}

// A part's bytes where they already lie: the parser reads from the message's memory and gives each part
// a window on it, so the bytes need no copy before decoding. None for any other kind of stream.
std::optional<std::string_view> memory_of(GMimeStream* stream) {
  if (!GMIME_IS_STREAM_MEM(stream)) return std::nullopt;
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || g_mime_stream_reset(stream) != 0) return std::nullopt;
  const gint64 start = g_mime_stream_tell(stream);
  const gint64 length = g_mime_stream_length(stream);
  if (start < 0 || length < 0 || static_cast<guint64>(start) + static_cast<guint64>(length) > array->len) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(array->data) + start, static_cast<std::size_t>(length));
}

// The part's content decoded from its transfer encoding; base64 and quoted-printable by our own decoders,
// the rare uuencode by GMime's.
// The encoding is read from the node's own header by our rule, which takes loosely written values
// ("quoted-printable;") the parser would not know.
void read_leaf_body(GMimePart* part, Node& node) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return;
  const auto written = node.raw_header("Content-Transfer-Encoding");
  const codec::TransferEncoding encoding =
      written ? codec::transfer_encoding(*written) : codec::TransferEncoding::identity;
  if (encoding == codec::TransferEncoding::uuencode) {
    g_mime_data_wrapper_set_encoding(content, GMIME_CONTENT_ENCODING_UUENCODE);
    GPtr<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, sink.get());
    node.body = read_all(sink.get());
    return;
  }
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (stream == nullptr) return;
  std::string copied;
  std::string_view raw;
  if (const auto view = memory_of(stream)) {
    raw = *view;
  } else {
    copied = read_all(stream);
    raw = copied;
  }
  if (encoding == codec::TransferEncoding::base64) {
    auto decoded = codec::base64_decode(raw, codec::Base64Rule::body);
    node.body_failed = !decoded;
    node.body = decoded ? std::move(*decoded) : std::string();
  } else if (encoding == codec::TransferEncoding::quoted_printable) {
    node.body = codec::quoted_printable_decode(raw);
  } else {
    node.body = copied.empty() ? std::string(raw) : std::move(copied);
  }
}

// The bytes the parser reads (the caller's, or a repaired copy) and what reading enclosed messages where
// they lie needs: one shared copy of the bytes, made when the first such message is read, and where the
// delimiter lines of the message's multiparts are.
class Source {
 public:
  // The bytes the parser read: the caller's, or the copy whose header blocks were corrected.
  explicit Source(const ParsedMessage& parsed) : bytes_(parsed.bytes()), shared_(parsed.corrected()) {}

  std::string_view bytes() const { return bytes_; }

  const std::shared_ptr<const std::string>& shared() {
    if (!shared_) shared_ = std::make_shared<const std::string>(bytes_);
    return shared_;
  }

  // Where an enclosed message that starts at `begin` ends: before the first delimiter line at or after
  // `begin` of a multipart around it (`open_boundaries`; the line break before a delimiter belongs to the
  // delimiter), and never past `limit`, the end of what encloses it. `root`: the parser's tree of the
  // bytes, whose multiparts name the boundaries.
  std::size_t part_end(GMimeMessage* root, const std::vector<std::string>& open_boundaries, std::size_t begin,
                       std::size_t limit) {
    if (!delimiters_) index_delimiters(root);
    std::size_t end = limit;
    for (const std::string& boundary : open_boundaries) {
      const auto found = delimiters_->find(boundary);
      if (found == delimiters_->end()) continue;
      const auto next = std::lower_bound(found->second.begin(), found->second.end(), begin);
      if (next != found->second.end() && *next < end) end = *next;
    }
    if (end < limit) {
      if (end > begin && bytes_[end - 1] == '\n') --end;
      if (end > begin && bytes_[end - 1] == '\r') --end;
    }
    return end;
  }

 private:
  // Every boundary a multipart of the message names, read without the parser making one up for a
  // multipart that names none.
  static void collect_boundaries(GMimeObject* object, std::size_t depth, std::unordered_set<std::string>& out) {
    if (object == nullptr || depth >= max_depth) return;
    if (GMIME_IS_MULTIPART(object)) {
      if (const char* boundary = g_mime_object_get_content_type_parameter(object, "boundary")) out.insert(boundary);
      const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
      for (int i = 0; i < count; ++i)
        collect_boundaries(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), depth + 1, out);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
      if (GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
        collect_boundaries(g_mime_message_get_mime_part(message), depth + 1, out);
    }
  }

  // One pass over the lines that start with "--": a line "--" + boundary or "--" + boundary + "--" (blanks
  // after it allowed) is a delimiter of that boundary.
  void index_delimiters(GMimeMessage* root) {
    std::unordered_set<std::string> boundaries;
    collect_boundaries(g_mime_message_get_mime_part(root), 0, boundaries);
    delimiters_.emplace();
    if (boundaries.empty()) return;
    const auto note = [&](std::size_t line_start) {
      const std::size_t feed = bytes_.find('\n', line_start);
      std::string_view rest = bytes_.substr(line_start + 2, feed == std::string_view::npos ? std::string_view::npos
                                                                                           : feed - line_start - 2);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
      for (const std::string_view candidate : {rest, rest.ends_with("--") ? rest.substr(0, rest.size() - 2) : rest}) {
        if (const auto known = boundaries.find(std::string(candidate)); known != boundaries.end()) {
          auto& lines = (*delimiters_)[*known];
          if (lines.empty() || lines.back() != line_start) lines.push_back(line_start);
        }
      }
    };
    if (bytes_.starts_with("--")) note(0);
    for (std::size_t at = bytes_.find("\n--"); at != std::string_view::npos; at = bytes_.find("\n--", at + 1)) note(at + 1);
  }

  std::string_view bytes_;
  std::shared_ptr<const std::string> shared_;
  std::optional<std::unordered_map<std::string, std::vector<std::size_t>>> delimiters_;  // line starts, ascending
};

// What one reading of a parser's tree shares: the bytes, the tree's root message, and the boundaries of
// the multiparts around the part being read, innermost last.
struct Reading {
  Source& source;
  GMimeMessage* root;
  std::vector<std::string> open_boundaries;
};

bool read_node(GMimeObject* object, std::size_t depth, Node& node, Reading& reading, std::size_t limit);

// A message's own headers, then its body's tree (whose Content-* headers follow).
bool read_message(GMimeMessage* message, std::size_t depth, Node& root, Reading& reading, std::size_t limit) {
  root.headers = read_headers(GMIME_OBJECT(message));
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body == nullptr) {
    root.content_type = "text/plain";
    return true;
  }
  return read_node(body, depth, root, reading, limit);
}

std::optional<Node> parse_at(std::string_view raw, std::size_t depth);

// A mailbox file's "From " envelope line before a message is no header.
std::string_view without_envelope_line(std::string_view message) {
  if (!message.starts_with("From ")) return message;
  const std::size_t feed = message.find('\n');
  return feed == std::string_view::npos ? std::string_view() : message.substr(feed + 1);
}

// A single part whose body is delimited by a boundary it names ("text/html; boundary=...") or by the
// boundary of a second, multipart Content-Type it also carries is a multipart sent under the wrong type:
// its parts are read instead of its raw structure.
bool read_mislabelled_multipart(std::size_t depth, Node& node);
// A part whose body is parsed again (a mislabelled multipart, an enclosed message sent with a transfer
// encoding) is read so only in the first few levels: a few levels cover real mail, and nesting them deeper
// could only multiply the work.
constexpr std::size_t kMaxReparseDepth = 8;

std::string unfold(std::string_view value);

// Where a message read by the parser starts: at its first header. None for a message without headers.
std::optional<std::size_t> first_header_offset(GMimeMessage* message, std::size_t size) {
  std::optional<std::size_t> first;
  for (GMimeObject* object : {GMIME_OBJECT(message), g_mime_message_get_mime_part(message)}) {
    GMimeHeaderList* list = object != nullptr ? g_mime_object_get_header_list(object) : nullptr;
    const int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
      const gint64 offset = g_mime_header_get_offset(g_mime_header_list_get_header_at(list, i));
      if (offset >= 0 && static_cast<guint64>(offset) < size && (!first || static_cast<std::size_t>(offset) < *first))
        first = static_cast<std::size_t>(offset);
    }
  }
  return first;
}

// An enclosed message: its bytes where they lie as the leaf's bytes, and its own tree one level down.
bool read_message_part(GMimeMessagePart* part, std::size_t depth, Node& node, Reading& reading, std::size_t limit) {
  GMimeMessage* message = g_mime_message_part_get_message(part);
  if (message == nullptr) return true;
  if (depth + 1 >= max_depth) return false;
  // Whatever its label ("message/news", or a digest entry with an unreadable type the parser took for a
  // message), what the parser read as a message is handled as one.
  if (!node.is_enclosed_message()) {
    node.content_type = "message/rfc822";
    node.content_type_params.clear();
  }
  std::size_t end = limit;
  if (const auto begin = first_header_offset(message, reading.source.bytes().size()); begin && *begin <= limit) {
    end = reading.source.part_end(reading.root, reading.open_boundaries, *begin, limit);
    node.in_place = SharedBytes{reading.source.shared(), *begin, end - *begin};
  } else {
    // Nothing tells where a message without headers starts; it is plain text and encloses nothing more,
    // so writing it out costs no more than its bytes.
    GPtr<GMimeStream> sink(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, sink.get());
    node.body = read_all(sink.get());
  }
  Node inner;
  if (!read_message(message, depth + 1, inner, reading, end)) return false;
  node.enclosed.push_back(std::move(inner));
  return true;
}

bool read_children(GMimeMultipart* multipart, std::size_t depth, Node& node, Reading& reading, std::size_t limit) {
  if (depth >= max_depth) return false;
  const int count = g_mime_multipart_get_count(multipart);
  node.children.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  const auto boundary = node.content_type_param("boundary");
  if (boundary) reading.open_boundaries.emplace_back(*boundary);
  bool read = true;
  for (int i = 0; i < count && read; ++i) {
    Node child;
    read = read_node(g_mime_multipart_get_part(multipart, i), depth + 1, child, reading, limit);
    if (read) node.children.push_back(std::move(child));
  }
  if (boundary) reading.open_boundaries.pop_back();
  return read;
}

// A transfer encoding that is given but is none we know, however loosely written ("x-gzip64").
bool has_unknown_encoding(const Node& node) {
  const auto raw = node.raw_header("Content-Transfer-Encoding");
  return raw && codec::transfer_encoding(*raw) == codec::TransferEncoding::unknown;
}

bool read_node(GMimeObject* object, std::size_t depth, Node& node, Reading& reading, std::size_t limit) {
  if (object == nullptr) return true;
  read_content_type(object, node);
  // The root already holds the message's headers; GMime keeps its Content-* headers on the body part.
  for (Header& header : read_headers(object)) node.headers.push_back(std::move(header));
  if (const auto written = node.raw_header("Content-Type")) decode_words_in_params(node.content_type_params, *written);
  if (GMIME_IS_MULTIPART(object)) return read_children(GMIME_MULTIPART(object), depth, node, reading, limit);
  if (GMIME_IS_PART(object) && has_unknown_encoding(node)) {
    // Whatever its type says, a part in an unknown transfer encoding is an octet stream (RFC 2045 6.4):
    // no text to show, a file holding the bytes as they came.
    node.content_type = "application/octet-stream";
    read_leaf_body(GMIME_PART(object), node);
    return true;
  }
  if (GMIME_IS_MESSAGE_PART(object))
    return read_message_part(GMIME_MESSAGE_PART(object), depth, node, reading, limit);
  if (GMIME_IS_PART(object)) {
    read_leaf_body(GMIME_PART(object), node);
    // A message sent with a transfer encoding (against RFC 2046, but seen) reaches us undecoded by the
    // parser: its decoded body is read as the enclosed message.
    if (node.is_enclosed_message() && !node.body.empty()) {
      if (depth + 1 >= max_depth) return false;
      if (depth >= kMaxReparseDepth) return true;
      if (auto inner = parse_at(without_envelope_line(node.body), depth + 1)) node.enclosed.push_back(std::move(*inner));
    } else if (!node.is_enclosed_message()) {
      return read_mislabelled_multipart(depth, node);
    }
  }
  return true;
}

}  // namespace

bool has_delimiter_line(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  for (std::size_t at = body.find(delimiter); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    if (at > 0 && body[at - 1] != '\n') continue;
    const std::string_view rest = body.substr(at + delimiter.size());
    if (rest.empty() || rest[0] == '\r' || rest[0] == '\n' || rest[0] == ' ' || rest[0] == '\t' || rest.starts_with("--"))
      return true;
  }
  return false;
}

namespace {

bool read_mislabelled_multipart(std::size_t depth, Node& node) {
  if (depth >= kMaxReparseDepth) return true;
  // Candidates: the boundary the chosen type names, and every multipart Content-Type the part also has.
  // A boundary on a text type comes from a sender that wrote the alternatives of one body under the
  // wrong type: read as alternatives, the body shows once.
  std::vector<std::pair<std::string, std::string>> candidates;  // (type, boundary)
  if (const auto boundary = node.content_type_param("boundary"); boundary && !boundary->empty())
    candidates.emplace_back("multipart/alternative", std::string(*boundary));
  std::size_t content_types = 0;
  for (const Header& header : node.headers) content_types += equals_case_blind(header.name, "Content-Type") ? 1 : 0;
  if (content_types > 1) {
    for (const Header& header : node.headers) {
      if (!equals_case_blind(header.name, "Content-Type")) continue;
      const std::string value = unfold(header.raw_value);
      GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, value.c_str()));
      if (!type) continue;
      const std::string media = utf8::ascii_lower(or_empty(g_mime_content_type_get_media_type(type.get())));
      const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary");
      if (media != "multipart" || boundary == nullptr || *boundary == '\0') continue;
      candidates.emplace_back("multipart/" + utf8::ascii_lower(or_empty(g_mime_content_type_get_media_subtype(type.get()))),
                              boundary);
    }
  }
  for (const auto& [type, boundary] : candidates) {
    if (boundary.find_first_of("\"\\\r\n") != std::string::npos || !has_delimiter_line(node.body, boundary)) continue;
    const std::string wrapped = "Content-Type: " + type + "; boundary=\"" + boundary + "\"\r\n\r\n" + node.body;
    auto inner = parse_at(wrapped, depth);
    if (!inner || inner->children.empty()) continue;
    node.content_type = type;
    node.content_type_params = std::move(inner->content_type_params);
    node.children = std::move(inner->children);
    node.body.clear();
    return true;
  }
  return true;
}

std::optional<Node> parse_at(std::string_view given, std::size_t depth) {
  const ParsedMessage parsed = parse_with_header_ends(given);
  GMimeMessage* message = parsed.message();
  if (message == nullptr) return std::nullopt;
  Source source(parsed);
  Node root;
  Reading reading{source, message, {}};
  if (!read_message(message, depth, root, reading, source.bytes().size())) return std::nullopt;
  return root;
}

std::string unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view text_type_read_as(std::string_view type) {
  // The headers a delivery report quotes are part of the report's machine-readable half, like its
  // message/delivery-status part, and are not read as the message's text.
  if (!type.starts_with("text/") || type == "text/plain" || type == "text/html" || type == "text/calendar" ||
      type == "text/rfc822-headers")
    return type;
  return "text/plain";
}

bool Node::is_multipart() const { return content_type.starts_with("multipart/"); }

bool Node::is_enclosed_message() const { return content_type == "message/rfc822" || content_type == "message/global"; }

std::string_view Node::bytes() const {
  if (!in_place.buffer) return body;
  return std::string_view(*in_place.buffer).substr(in_place.offset, in_place.size);
}

const Header* Node::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (equals_case_blind(header.name, name)) return &header;
  }
  return nullptr;
}

std::optional<std::string_view> Node::raw_header(std::string_view name) const {
  const Header* found = header(name);
  if (found == nullptr) return std::nullopt;
  return std::string_view(found->raw_value);
}

std::optional<std::string> Node::decoded_header(std::string_view name) const {
  const auto raw = raw_header(name);
  if (!raw) return std::nullopt;
  const std::string unfolded = unfold(*raw);
  auto decoded = codec::decode_rfc2047(unfolded);
  return decoded ? std::move(*decoded) : utf8::to_lossy(unfolded);
}

std::optional<std::string_view> Node::content_type_param(std::string_view name) const {
  return find_param(content_type_params, name);
}

std::optional<std::string> Node::text() const {
  if (body_failed) return std::nullopt;
  const auto label = content_type_param("charset");
  // No charset (or US-ASCII): mail without one is mostly UTF-8 nowadays, older mail mostly windows-1252.
  if (charset::utf8_when_valid(label) && utf8::valid(body)) return body;
  if (label && !utf8::trim(*label).empty()) return charset::to_utf8(body, *label);
  return charset::to_utf8(body, "windows-1252");
}

std::optional<std::string> Node::take_text() {
  if (body_failed) return std::nullopt;
  const auto label = content_type_param("charset");
  const bool reads_as_utf8 = charset::utf8_when_valid(label) || charset::resolve(*label) == "UTF-8";
  if (reads_as_utf8 && utf8::valid(body)) return std::exchange(body, std::string());
  return text();
}

std::optional<std::string_view> Disposition::param(std::string_view name) const { return find_param(params, name); }

std::optional<Disposition> disposition(const Node& node) {
  const auto raw = node.raw_header("Content-Disposition");
  if (!raw) return std::nullopt;
  ensure_initialised();
  Disposition result;
  result.raw_value = std::string(*raw);
  const std::string unfolded = unfold(*raw);
  GPtr<GMimeContentDisposition> parsed(g_mime_content_disposition_parse(nullptr, unfolded.c_str()));
  if (parsed) {
    result.type = std::string(utf8::trim(utf8::ascii_lower(or_empty(g_mime_content_disposition_get_disposition(parsed.get())))));
    result.params = read_params(g_mime_content_disposition_get_parameters(parsed.get()));
    decode_words_in_params(result.params, unfolded);
  } else {
    const std::string_view value = result.raw_value;
    result.type = std::string(utf8::trim(utf8::ascii_lower(value.substr(0, value.find(';')))));
  }
  return result;
}

std::optional<Node> parse(std::string_view raw) { return parse_at(raw, 0); }

}  // namespace quenrift_mail_core::text::mime
