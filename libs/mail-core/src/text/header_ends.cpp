// Follows the message's structure line by line (header blocks, multipart boundaries, enclosed messages)
// just far enough to know where a header block is expected, and notes the lines to leave out and where a
// block ends without its blank line. The copy is only made when something was found.

#include "text/header_ends.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::text::mime {
namespace {

struct ContentTypeFree {
  void operator()(GMimeContentType* type) const {
    if (type != nullptr) g_object_unref(type);
  }
};

// Multipart levels followed at most; deeper boundaries are simply not recognised (the parser refuses
// such nesting anyway).
constexpr std::size_t kMaxLevels = 128;

struct Level {
  std::string boundary;
  bool digest = false;  // parts without a Content-Type are enclosed messages
};

bool is_blank_line(std::string_view line) { return line.empty() || line == "\r"; }

bool is_continuation(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A field name (printable ASCII without ":"), blanks allowed before the colon.
bool is_header_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte <= 0x20 || byte >= 0x7F || byte == ':') break;
    ++at;
  }
  if (at == 0) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// What the header block of one entity said about its body.
struct Entity {
  std::string content_type;  // raw value, continuations joined
  std::string encoding;      // raw Content-Transfer-Encoding value
  bool in_content_type = false;
  bool in_encoding = false;
};

class Scanner {
 public:
  explicit Scanner(std::string_view raw) : raw_(raw) {}

  std::optional<std::string> run() {
    // Blank and white-space-only lines before the first field (phones and mail services send them) go.
    std::size_t begin = blank_lines_end(0);
    if (begin > 0 && begin < raw_.size()) edits_.push_back(Edit{0, begin, false});
    bool first = true;
    while (begin < raw_.size()) {
      if (!in_headers_) {
        // In a body only a boundary line matters, and outside every multipart nothing does.
        if (levels_.empty()) break;
        if (raw_.substr(begin, 2) != "--") {
          const void* hit = memmem(raw_.data() + begin, raw_.size() - begin, "\n--", 3);
          if (hit == nullptr) break;
          const auto feed = static_cast<std::size_t>(static_cast<const char*>(hit) - raw_.data());
          crlf_ = feed > 0 && raw_[feed - 1] == '\r';
          begin = feed + 1;
        }
      }
      const std::size_t feed = raw_.find('\n', begin);
      const std::size_t end = feed == std::string_view::npos ? raw_.size() : feed;
      const std::string_view line = raw_.substr(begin, end - begin);
      if (first && !is_header_line(line.substr(std::min(line.find_first_not_of(" \t"), line.size())))) return std::nullopt;
      first = false;
      take(line, begin);
      if (feed == std::string_view::npos) break;
      begin = feed + 1;
      crlf_ = end > 0 && raw_[end - 1] == '\r';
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
  void take(std::string_view line, std::size_t offset) {
    const bool message_start = message_start_;
    message_start_ = false;
    if (in_headers_ && message_start && (line.starts_with("From ") || line.starts_with(">From "))) {
      // An enclosed message saved from a mailbox file keeps its envelope line (quoted or not), which is
      // no header.
      erase_line(line, offset);
      message_start_ = true;
      return;
    }
    if (in_headers_) {
      if (offset < skip_until_) {
        erase_line(line, offset);  // a line that is no field, or its continuation, in a block that goes on
        return;
      }
      if (is_blank_line(line)) {
        end_headers();
        return;
      }
      if (block_end(line)) {
        // A boundary line right after a header block: the block ended there without its blank line.
        edits_.push_back(Edit{offset, 0, crlf_});
        end_headers();
        if (line.starts_with("--")) boundary_line(line);
        return;
      }
      if (!block_has_field_ && is_continuation(line)) {
        // A block's first field indented by blanks is read as a field; white space before it goes.
        const std::size_t blanks = line.find_first_not_of(" \t");
        if (blanks == std::string_view::npos || !is_header_line(line.substr(blanks))) {
          erase_line(line, offset);
          return;
        }
        edits_.push_back(Edit{offset, blanks, false});
        line.remove_prefix(blanks);
      } else if (block_has_field_ && is_continuation(line) &&
                 (!is_blank_text(line) || folds_on(offset + line.size() + 1))) {
        // A fold; a line of blanks inside one (obsolete white space, RFC 5322 4.2) is one too.
        continue_header(line);
        return;
      }
      if (is_header_line(line)) {
        block_has_field_ = true;
        start_header(line);
        return;
      }
      // A line that is no field (a fold that lost its blank, a field name with blanks or 8-bit bytes, a
      // line of blanks): the block goes on only when a field follows before the next empty line or
      // boundary, and that line and those up to the field are left out; otherwise the block ended
      // before it and it is the body's first line.
      if (const auto field = next_field(offset + line.size() + 1)) {
        skip_until_ = *field;
        erase_line(line, offset);
        return;
      }
      edits_.push_back(Edit{offset, 0, crlf_});
      end_headers();
      if (in_headers_) {
        take(line, offset);  // the body is an enclosed message, whose own block starts here
        return;
      }
    }
    if (line.starts_with("--")) boundary_line(line);
  }

  // Whether the line starting at `at` continues a fold: blanks, then text.
  bool folds_on(std::size_t at) const {
    if (at >= raw_.size()) return false;
    const std::size_t feed = raw_.find('\n', at);
    const std::string_view line = raw_.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    return is_continuation(line) && !is_blank_text(line);
  }

  static bool is_blank_text(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

  // Where the first field line after `from` starts, when one comes before an empty line, a boundary
  // line of the block or the end; none otherwise.
  std::optional<std::size_t> next_field(std::size_t from) const {
    std::size_t at = from;
    while (at < raw_.size()) {
      const std::size_t feed = raw_.find('\n', at);
      const std::size_t end = feed == std::string_view::npos ? raw_.size() : feed;
      const std::string_view line = raw_.substr(at, end - at);
      if (is_blank_line(line) || block_end(line)) return std::nullopt;
      if (is_header_line(line)) return at;
      if (feed == std::string_view::npos) return std::nullopt;
      at = feed + 1;
    }
    return std::nullopt;
  }

  // Where the run of blank and white-space-only lines from `begin` ends, when a field line follows it;
  // `begin` otherwise.
  std::size_t blank_lines_end(std::size_t begin) const {
    std::size_t at = begin;
    while (at < raw_.size()) {
      const std::size_t feed = raw_.find('\n', at);
      const std::size_t end = feed == std::string_view::npos ? raw_.size() : feed;
      const std::string_view line = raw_.substr(at, end - at);
      const std::size_t text = line.find_first_not_of(" \t\r");
      if (text != std::string_view::npos) return is_header_line(line.substr(text)) ? at : begin;
      if (feed == std::string_view::npos) return begin;
      at = feed + 1;
    }
    return begin;
  }

  void erase_line(std::string_view line, std::size_t offset) {
    const std::size_t end = offset + line.size();
    edits_.push_back(Edit{offset, end < raw_.size() ? end + 1 - offset : end - offset, false});
  }

  // A line that ends the header block it stands in: a boundary of an enclosing multipart, or of the one
  // this block's own Content-Type declares.
  enum class BlockEnd { enclosing, own };
  std::optional<BlockEnd> block_end(std::string_view line) const {
    if (!line.starts_with("--")) return std::nullopt;
    if (boundary_of(line)) return BlockEnd::enclosing;
    const std::string boundary = declared_boundary();
    if (boundary.empty()) return std::nullopt;
    const std::string_view rest = without_trailing_blanks(line.substr(2));
    if (rest.starts_with(boundary) && (rest.size() == boundary.size() || rest.substr(boundary.size()) == "--"))
      return BlockEnd::own;
    return std::nullopt;
  }

  void start_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string name = utf8::ascii_lower(without_trailing_blanks(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    entity_.in_content_type = name == "content-type";
    entity_.in_encoding = name == "content-transfer-encoding";
    if (entity_.in_content_type) entity_.content_type = value;
    if (entity_.in_encoding) entity_.encoding = value;
  }

  void continue_header(std::string_view line) {
    if (entity_.in_content_type) entity_.content_type.append(line);
    if (entity_.in_encoding) entity_.encoding.append(line);
  }

  // The level whose boundary the line is ("--b" or "--b--"), counted from the innermost; none otherwise.
  struct BoundaryHit {
    std::size_t level;
    bool closing;
  };
  std::optional<BoundaryHit> boundary_of(std::string_view line) const {
    if (!line.starts_with("--")) return std::nullopt;
    const std::string_view rest = without_trailing_blanks(line.substr(2));
    for (std::size_t i = levels_.size(); i-- > 0;) {
      const std::string& boundary = levels_[i].boundary;
      if (!rest.starts_with(boundary)) continue;
      const std::string_view tail = rest.substr(boundary.size());
      if (tail.empty()) return BoundaryHit{i, false};
      if (tail == "--") return BoundaryHit{i, true};
    }
    return std::nullopt;
  }

  void boundary_line(std::string_view line) {
    const auto hit = boundary_of(line);
    if (!hit) return;
    if (hit->closing) {
      levels_.resize(hit->level);
      return;
    }
    levels_.resize(hit->level + 1);
    start_block();
    default_message_ = levels_.back().digest;
  }

  void start_block() {
    in_headers_ = true;
    skip_until_ = 0;
    block_has_field_ = false;
    entity_ = Entity{};
  }

  // The type and boundary the block's Content-Type declares so far ("text/plain" or, in a digest,
  // "message/rfc822" without one).
  std::pair<std::string, std::string> declared_type() const {
    std::string type = default_message_ ? "message/rfc822" : "text/plain";
    std::string boundary;
    const std::string value(utf8::trim(entity_.content_type));
    if (!value.empty()) {
      const std::unique_ptr<GMimeContentType, ContentTypeFree> parsed(g_mime_content_type_parse(nullptr, value.c_str()));
      if (parsed) {
        const char* media = g_mime_content_type_get_media_type(parsed.get());
        const char* subtype = g_mime_content_type_get_media_subtype(parsed.get());
        type = utf8::ascii_lower(std::string(media != nullptr ? media : "") + "/" + (subtype != nullptr ? subtype : ""));
        if (const char* found = g_mime_content_type_get_parameter(parsed.get(), "boundary")) boundary = found;
      }
    }
    return {std::move(type), std::move(boundary)};
  }

  std::string declared_boundary() const {
    auto [type, boundary] = declared_type();
    return type.starts_with("multipart/") ? std::move(boundary) : std::string();
  }

  // Where the block's body goes: a multipart opens a level, an enclosed message starts a header block.
  void end_headers() {
    in_headers_ = false;
    const auto [type, boundary] = declared_type();
    const codec::TransferEncoding encoding = codec::transfer_encoding(entity_.encoding);
    entity_ = Entity{};
    default_message_ = false;
    if (type.starts_with("multipart/") && !boundary.empty() && levels_.size() < kMaxLevels) {
      levels_.push_back(Level{boundary, type == "multipart/digest"});
      return;
    }
    if ((type == "message/rfc822" || type == "message/global") && encoding != codec::TransferEncoding::base64 &&
        encoding != codec::TransferEncoding::quoted_printable) {
      start_block();  // the enclosed message's own headers follow
      message_start_ = true;
    }
  }

  std::string_view raw_;
  std::vector<Level> levels_;
  Entity entity_;
  bool in_headers_ = true;
  bool default_message_ = false;
  bool crlf_ = false;
  bool message_start_ = false;  // the next line is the first of an enclosed message
  std::size_t skip_until_ = 0;   // lines of the block before this offset are left out (no field)
  bool block_has_field_ = false;  // a field of the current block has been seen
  // A blank line put in before `at` (erase 0), or `erase` bytes from `at` left out; in offset order.
  struct Edit {
    std::size_t at;
    std::size_t erase;
    bool crlf;
  };
  std::vector<Edit> edits_;
};

}  // namespace

std::optional<std::string> with_header_ends(std::string_view raw) { return Scanner(raw).run(); }

}  // namespace quenrift_mail_core::text::mime
