#include "imap/owned_fetch.hpp"

#include <array>

#include "imap/structure.hpp"
#include "text/addr.hpp"
#include "text/mime.hpp"
#include "quenrift/mail/date.hpp"
#include "quenrift/mail/text.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap {
namespace {

using protocol::Value;

const Value* nth(const Value* list, std::size_t index) {
  if (list == nullptr || list->kind != Value::List || index >= list->items.size()) return nullptr;
  return &list->items[index];
}

// The bytes of an nstring; none for NIL or anything else.
std::optional<std::string> bytes_of(const Value* value) {
  if (value == nullptr || (value->kind != Value::String && value->kind != Value::Atom)) return std::nullopt;
  return value->text;
}

std::optional<std::string> decoded_non_empty(const Value* value) {
  auto raw = bytes_of(value);
  if (!raw) return std::nullopt;
  std::string decoded = text::decode_header(*raw);
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

// A mailbox or host as written: an encoded word is never part of an address (RFC 2047 section 5), and
// decoding one there would let "=?utf-8?Q?a=40evil.example=2C_b?=@bank.example" become two addresses.
std::optional<std::string> as_written_non_empty(const Value* value) {
  auto raw = bytes_of(value);
  if (!raw) return std::nullopt;
  std::string text = utf8::to_lossy(*raw);
  std::erase(text, '\0');
  text = text::limit_chars(text, text::header_max_chars);
  if (text.empty()) return std::nullopt;
  return text;
}

// ENVELOPE: (date subject from sender reply-to to cc bcc in-reply-to message-id); an address is
// (name route mailbox host).
void read_envelope(const Value& envelope, OwnedFetch& out) {
  const Value* first_from = nth(nth(&envelope, 2), 0);
  out.sender_name = decoded_non_empty(nth(first_from, 0));
  auto mailbox = as_written_non_empty(nth(first_from, 2));
  auto host = as_written_non_empty(nth(first_from, 3));
  if (mailbox && host) out.sender_address = addr::join_address(*mailbox, *host);
  if (auto subject = bytes_of(nth(&envelope, 1))) out.subject = text::decode_header(*subject);
  out.message_id = decoded_non_empty(nth(&envelope, 9));
}

std::string message_date(const Value* envelope, const Value* internal_date) {
  if (auto raw = bytes_of(nth(envelope, 0))) {
    std::string readable = utf8::to_lossy(*raw);
    if (auto parsed = date::parse_rfc5322(utf8::trim(readable))) return date::format_rfc3339(*parsed);
  }
  if (auto raw = bytes_of(internal_date)) {
    if (auto parsed = date::parse_internaldate(*raw)) return date::format_rfc3339(*parsed);
  }
  return {};
}

// The answer to BODY.PEEK[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)], however the server writes the section.
bool is_encoding_field_item(std::string_view name) {
  return utf8::ascii_lower(name).starts_with("body[header.fields ");
}

// The message's Content-Transfer-Encoding as written, read from the fetched field by the reader's own
// header reader; none when the server sent no such field.
std::optional<std::string> written_encoding(const Value* field) {
  if (field == nullptr || field->kind != Value::String) return std::nullopt;
  const auto header = text::mime::parse(field->text);
  if (!header) return std::nullopt;
  const auto value = header->raw_header("Content-Transfer-Encoding");
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool is_body_text_item(std::string_view name) {
  if (name == "RFC822.TEXT") return true;
  constexpr std::string_view section = "BODY[TEXT]";
  return name.starts_with(section) && (name.size() == section.size() || name[section.size()] == '<');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Soft breaks removed and "=XX" escapes decoded; every other "=" stays as written.
std::string undo_quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.substr(i + 1, 1) == "\n") {
      i += 1;
    } else if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

bool is_header_noise(std::string_view line) {
  if (line.starts_with("--")) return true;
  std::string lower = utf8::ascii_lower(line);
  constexpr std::array prefixes{"this is a multi-part message in mime format", "content-", "mime-version", "from:",
                                "subject:", "to:", "date:"};
  for (std::string_view prefix : prefixes)
    if (std::string_view(lower).starts_with(prefix)) return true;
  return false;
}

// A body fragment whose text extraction failed: its readable lines, one after another.
std::string rebuild_from_raw(std::string_view data) {
  std::string text = utf8::to_lossy(undo_quoted_printable(utf8::to_lossy(data)));
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = utf8::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty() && !is_header_noise(line)) {
      std::string kept = line.find('<') != std::string_view::npos ? text::html_to_text(line) : std::string(line);
      std::string_view clean = utf8::trim(kept);
      if (!clean.empty()) {
        if (!out.empty()) out += ' ';
        out += clean;
      }
    }
    start = end + 1;
  }
  return out;
}

// The body's structure from the same answer tells how its first bytes are encoded and where its parts
// end; the message's own transfer encoding field, when fetched, names the encoding instead of the server's
// report of it. Without a structure, the bytes are read as best they can be.
std::string preview_text(std::string_view data, const Value* structure, const std::optional<std::string>& encoding) {
  if (structure != nullptr) {
    if (auto shape = body_shape(*structure)) {
      if (encoding && !shape->type.starts_with("multipart/")) shape->encoding = *encoding;
      if (auto text = text::fragment_text(data, *shape)) return text::strip_preamble(*text);
    }
  }
  std::string text = text::strip_preamble(text::extract_text(data));
  if (utf8::is_blank(text) || text::looks_like_mime(text)) text = rebuild_from_raw(data);
  return text;
}

std::string preview_of(std::string_view data, const Value* structure, const std::optional<std::string>& encoding) {
  if (data.empty()) return {};
  const std::string text = preview_text(data, structure, encoding);
  return text::squash_preview(text::strip_preamble(text::clean_preview_markup(text)));
}

}  // namespace

OwnedFetch owned_fetch(const FetchAnswer& answer) {
  OwnedFetch out;
  const Value* envelope = nullptr;
  const Value* internal_date = nullptr;
  const Value* body_text = nullptr;
  const Value* structure = nullptr;
  const Value* encoding_field = nullptr;
  for (const auto& [name, value] : answer.items) {
    if (name == "ENVELOPE" && envelope == nullptr && value.kind == Value::List) envelope = &value;
    else if (name == "INTERNALDATE" && internal_date == nullptr) internal_date = &value;
    else if (name == "BODYSTRUCTURE" && structure == nullptr) structure = &value;
    else if (is_body_text_item(name) && body_text == nullptr) body_text = &value;
    else if (is_encoding_field_item(name) && encoding_field == nullptr) encoding_field = &value;
    else if (name == "UID" && !out.uid && value.kind == Value::Number && value.number <= UINT32_MAX)
      out.uid = static_cast<std::uint32_t>(value.number);
    else if (name == "FLAGS" && value.kind == Value::List) {
      for (const Value& flag : value.items) {
        std::string lower = utf8::ascii_lower(flag.text);
        out.seen |= lower == "\\seen";
        out.flagged |= lower == "\\flagged";
        out.deleted |= lower == "\\deleted";
      }
    }
  }
  if (envelope != nullptr) read_envelope(*envelope, out);
  out.date = message_date(envelope, internal_date);
  if (body_text != nullptr && body_text->kind == Value::String)
    out.preview = preview_of(body_text->text, structure, written_encoding(encoding_field));
  out.has_attachments = structure != nullptr && structure_has_file(*structure);
  return out;
}

}  // namespace quenrift_mail_core::imap
