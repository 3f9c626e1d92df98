// Follows the message's structure line by line (header blocks, multipart boundaries, enclosed messages)
// just far enough to know where a header block is expected, and notes where one ends without its blank
// line. The copy is only made when something was found.

#include "text/header_ends.hpp"

#include <gmime/gmime.h>

#include <cstring>
#include <memory>
#include <vector>

#include "quenrift/mail/utf8.hpp"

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
    std::size_t begin = 0;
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
      if (first && !is_header_line(line)) return std::nullopt;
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
    if (in_headers_ && message_start && line.starts_with("From ")) {
      // An enclosed message saved from a mailbox file keeps its envelope line, which is no header.
      const std::size_t end = offset + line.size();
      edits_.push_back(Edit{offset, end < raw_.size() ? end + 1 - offset : end - offset, false});
      message_start_ = true;
      return;
    }
    if (in_headers_) {
      if (is_blank_line(line)) {
        end_headers();
        return;
      }
      if (is_continuation(line)) {
        continue_header(line);
        return;
      }
      if (!boundary_of(line) && is_header_line(line)) {
        start_header(line);
        return;
      }
      // Neither a header nor a continuation: the header block ended here without its blank line.
      edits_.push_back(Edit{offset, 0, crlf_});
      end_headers();
    }
    if (line.starts_with("--")) boundary_line(line);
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
    in_headers_ = true;
    default_message_ = levels_.back().digest;
    entity_ = Entity{};
  }

  // Where the block's body goes: a multipart opens a level, an enclosed message starts a header block.
  void end_headers() {
    in_headers_ = false;
    const Entity entity = std::move(entity_);
    entity_ = Entity{};
    std::string type = default_message_ ? "message/rfc822" : "text/plain";
    std::string boundary;
    const std::string value(utf8::trim(entity.content_type));
    if (!value.empty()) {
      const std::unique_ptr<GMimeContentType, ContentTypeFree> parsed(g_mime_content_type_parse(nullptr, value.c_str()));
      if (parsed) {
        const char* media = g_mime_content_type_get_media_type(parsed.get());
        const char* subtype = g_mime_content_type_get_media_subtype(parsed.get());
        type = utf8::ascii_lower(std::string(media != nullptr ? media : "") + "/" + (subtype != nullptr ? subtype : ""));
        if (const char* found = g_mime_content_type_get_parameter(parsed.get(), "boundary")) boundary = found;
      }
    }
    default_message_ = false;
    if (type.starts_with("multipart/") && !boundary.empty() && levels_.size() < kMaxLevels) {
      levels_.push_back(Level{boundary, type == "multipart/digest"});
      return;
    }
    const std::string encoding = utf8::ascii_lower(utf8::trim(entity.encoding));
    if ((type == "message/rfc822" || type == "message/global") && encoding != "base64" &&
        encoding != "quoted-printable") {
      in_headers_ = true;  // the enclosed message's own headers follow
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
