// Attachment lists: which MIME leaves count as files, what they are called, and their bytes on request.

#include <string>

#include "quenrift/mail/json.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/files.hpp"
#include "text/shown_parts.hpp"

namespace quenrift_mail_core::text {
namespace {

constexpr std::size_t max_file_name_chars = 120;
constexpr std::size_t max_generated_suffix = 8;
constexpr std::size_t max_extension_chars = 16;  // the dot included

bool is_name_trim(char32_t scalar) { return scalar == U'"' || utf8::is_white_space(scalar); }

bool is_control(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Trims white space and double quotes together, so `" name.pdf "` and ` "name.pdf"` clean alike.
std::string_view trim_name(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const auto decoded = utf8::decode(text, begin);
    if (!decoded || !is_name_trim(decoded->scalar)) break;
    begin += decoded->length;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = utf8::decode(text, start);
    if (!decoded || start + decoded->length != end || !is_name_trim(decoded->scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string generated_name(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  const std::string_view subtype = slash == std::string_view::npos ? type : type.substr(slash + 1);
  std::string suffix;
  for (const char c : subtype) {
    if (suffix.size() == max_generated_suffix) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) suffix += c;
  }
  return suffix.empty() ? "attachment" : "attachment." + suffix;
}

std::uint64_t body_size(const mime::Node& part) { return part.body_failed ? 0 : part.bytes().size(); }

MailFile make_file(const mime::Node& part, std::string name) {
  return MailFile{
      .filename = std::move(name),
      .content_type = part.content_type.empty()   ? "application/octet-stream"
                      : part.written_type.empty() ? utf8::ascii_lower(part.content_type)
                                                  : part.written_type,
      .size = body_size(part),
  };
}

constexpr std::string_view kUntitledMessage = "message.eml";

// An enclosed message is listed under the name its sender gave it, else under its subject (path
// separators made dashes, so the whole subject survives the path cut) with ".eml".
std::string enclosed_message_name(const mime::Node& part, const std::optional<mime::Disposition>& disposition) {
  std::string name = part_file_name(part, disposition);
  if (!name.empty()) return name;
  if (part.enclosed.empty()) return std::string(kUntitledMessage);
  const auto raw_subject = part.enclosed.front().raw_header("Subject");
  if (!raw_subject) return std::string(kUntitledMessage);
  std::string subject = decode_header(*raw_subject);
  for (char& c : subject) {
    if (c == '/' || c == '\\') c = '-';
  }
  const std::string stem = file_name(subject);
  if (stem.empty()) return std::string(kUntitledMessage);
  return file_name(stem + ".eml");
}

bool is_inline(const mime::Disposition& disposition) {
  return utf8::ascii_lower(utf8::trim(disposition.raw_value)).starts_with("inline");
}

// A long name is cut from its stem, so the extension that decides how the file opens survives.
std::string cut_keeping_extension(std::string_view name) {
  return cut_file_name(name, max_file_name_chars, std::string_view::npos);
}

// The longest start of `text` in whole characters within `chars` characters and `bytes` bytes.
std::string_view head_within(std::string_view text, std::size_t chars, std::size_t bytes) {
  std::string_view head = utf8::take_chars(text, chars);
  if (head.size() <= bytes) return head;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
  return head.substr(0, cut);
}

}  // namespace

std::string cut_file_name(std::string_view name, std::size_t max_chars, std::size_t max_bytes) {
  if (name.size() <= max_bytes && utf8::count_chars(utf8::take_chars(name, max_chars + 1)) <= max_chars)
    return std::string(name);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot);
    const std::size_t extension_chars = utf8::count_chars(extension);
    if (extension_chars > 1 && extension_chars <= max_extension_chars && extension_chars < max_chars &&
        extension.size() < max_bytes && !utf8::contains_white_space(extension)) {
      std::string out(head_within(name.substr(0, dot), max_chars - extension_chars, max_bytes - extension.size()));
      out.append(extension);
      return out;
    }
  }
  return std::string(head_within(name, max_chars, max_bytes));
}

namespace {

// Characters that change how a name is drawn without being drawn themselves: bidirectional embeddings,
// overrides and isolates (which show "invoice\u202Efdp.desktop" as "invoiceptksed.pdf"), zero-width
// characters, directional marks and the byte-order mark.
bool is_invisible(char32_t scalar) {
  return (scalar >= 0x200B && scalar <= 0x200F) || (scalar >= 0x202A && scalar <= 0x202E) ||
         (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0xFEFF;
}

template <typename Keep>
std::string kept_characters(std::string_view text, Keep keep) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode(text, pos);  // valid by construction
    if (keep(decoded->scalar)) kept.append(text.substr(pos, decoded->length));
    pos += decoded->length;
  }
  return kept;
}

}  // namespace

// Invisible characters go first, so that none can stand between white space and the trim.
std::string file_name(std::string_view text) {
  const std::string lossy = utf8::valid(text) ? std::string(text) : utf8::to_lossy(text);
  const std::string visible = kept_characters(lossy, [](char32_t scalar) { return !is_invisible(scalar); });
  std::string_view name = trim_name(visible);
  if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);

  // Controls go; a run of white space (also one that controls interrupted) stands as one blank, so that
  // padding cannot push the real extension out of sight.
  std::string kept;
  kept.reserve(name.size());
  bool in_blank_run = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto decoded = utf8::decode(name, pos);
    const std::string_view character = name.substr(pos, decoded->length);
    pos += decoded->length;
    if (is_control(decoded->scalar)) continue;
    if (utf8::is_white_space(decoded->scalar)) {
      if (!in_blank_run) kept.push_back(' ');
      in_blank_run = true;
      continue;
    }
    in_blank_run = false;
    kept.append(character);
  }
  return cut_keeping_extension(kept);
}

// The "filename" parameter of the disposition decides alone when present; "name" of the Content-Type is
// only a fallback.
std::string part_file_name(const mime::Node& part, const std::optional<mime::Disposition>& disposition) {
  std::optional<std::string_view> candidate;
  if (disposition) candidate = disposition->param("filename");
  if (!candidate) candidate = part.content_type_param("name");
  if (!candidate) return {};
  return file_name(decode_header(*candidate));
}

// The reader shows the HTML when there is any, else the text.
ShownBody shown_body(const mime::Node& message) {
  ShownBody shown;
  std::vector<const mime::Node*> parts = shown_html_parts(message);
  if (parts.empty()) parts = shown_text_parts(message);
  for (const mime::Node* part : parts) {
    shown.parts.insert(part);
    if (part->content_type != "text/html") continue;
    if (const auto html = part->text()) shown.cid_ids.merge(cid_references(*html));
  }
  return shown;
}

std::optional<MailFile> file_part(const mime::Node& part, const ShownBody& shown) {
  const std::string type = utf8::ascii_lower(part.content_type);
  if (type.starts_with("multipart/")) return std::nullopt;

  const auto disposition = mime::disposition(part);
  // A forwarded message is always a file, inline or not: listing it is what lets the user open it. So is
  // one piece of a message sent in several, which nothing here can show.
  if (part.is_enclosed_message()) return make_file(part, enclosed_message_name(part, disposition));
  std::string name = part_file_name(part, disposition);
  if (type == "message/partial") return make_file(part, name.empty() ? generated_name(type) : std::move(name));
  // A calendar entry (a meeting invitation) is no text to read but a file to open, named or not.
  if (type == "text/calendar") return make_file(part, name.empty() ? "invite.ics" : std::move(name));

  const bool shown_as_body = shown.parts.contains(&part);
  if (disposition && is_inline(*disposition)) {
    // Inline is only a wish to be shown: a named part the reader does not show in place (a PDF, a
    // picture the HTML does not refer to) is a file.
    if (name.empty() || shown_as_body) return std::nullopt;
    if (const auto id = content_id(part); id && shown.cid_ids.contains(*id)) return std::nullopt;
    return make_file(part, std::move(name));
  }
  if (disposition && disposition->type == "attachment")
    return make_file(part, name.empty() ? generated_name(part.written_type.empty() ? type : part.written_type) : std::move(name));

  if (type.starts_with("text/")) {
    // A named text part beside the body ("Makefile", "notes.txt") is a file.
    if (name.empty() || shown_as_body) return std::nullopt;
    return make_file(part, std::move(name));
  }
  if (type.starts_with("image/") && part.header("Content-ID") != nullptr) return std::nullopt;
  if (!name.empty()) return make_file(part, std::move(name));
  if (type.starts_with("application/")) return make_file(part, generated_name(type));
  return std::nullopt;
}

namespace {

void collect_shown(const mime::Node& part, const ShownBody& shown, std::vector<MailFile>& files) {
  if (!part.children.empty()) {
    for (const auto& child : part.children) collect_shown(child, shown, files);
    return;
  }
  if (auto file = file_part(part, shown)) files.push_back(std::move(*file));
  // The enclosed message's own files follow it.
  for (const auto& inner : part.enclosed) collect_files(inner, files);
}

bool leaf_matches(const mime::Node& part, const ShownBody& shown, std::string_view name, std::uint64_t size,
                  bool* too_large) {
  const auto file = file_part(part, shown);
  if (!file || file_name(file->filename) != file_name(name)) return false;
  if (size != 0 && file->size != size) return false;
  const std::string_view bytes = part.bytes();
  if (part.body_failed || bytes.empty()) return false;
  if (bytes.size() > max_file_bytes) {
    if (too_large != nullptr) *too_large = true;
    return false;
  }
  return bytes.size() == file->size;
}

void find_shown(const mime::Node& part, const ShownBody& shown, std::string_view name, std::uint64_t size,
                std::optional<std::string>& result, bool* too_large) {
  if (result) return;
  if (!part.children.empty()) {
    for (const auto& child : part.children) {
      find_shown(child, shown, name, size, result, too_large);
      if (result) return;
    }
    return;
  }
  if (leaf_matches(part, shown, name, size, too_large)) {
    result = std::string(part.bytes());
    return;
  }
  for (const auto& inner : part.enclosed) {
    find_file_bytes(inner, name, size, result, too_large);
    if (result) return;
  }
}

}  // namespace

void collect_files(const mime::Node& message, std::vector<MailFile>& files) {
  collect_shown(message, shown_body(message), files);
}

// Both names are cleaned again: cleaning is not idempotent (a path piece may start with a quote), and the
// listed name must always find its own file.
void find_file_bytes(const mime::Node& message, std::string_view name, std::uint64_t size,
                     std::optional<std::string>& result, bool* too_large) {
  if (result) return;
  find_shown(message, shown_body(message), name, size, result, too_large);
}

std::string files_json(const std::vector<MailFile>& files) {
  json::Value list = json::Value::array();
  for (const auto& file : files) {
    json::Value entry = json::Value::object();
    entry["filename"] = file.filename;
    entry["contentType"] = file.content_type;
    entry["size"] = file.size;
    list.push_back(std::move(entry));
  }
  return json::dump(list);
}

}  // namespace quenrift_mail_core::text
