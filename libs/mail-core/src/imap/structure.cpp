#include "imap/structure.hpp"

#include <algorithm>
#include <array>

#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::imap {
namespace {

using protocol::Value;

const Value* item(const Value& list, std::size_t index) {
  return index < list.items.size() ? &list.items[index] : nullptr;
}

bool is_text(const Value* value) { return value != nullptr && (value->kind == Value::String || value->kind == Value::Atom); }

Parameters parameters(const Value* value) {
  Parameters out;
  if (value == nullptr || value->kind != Value::List) return out;  // NIL and quirks alike: none
  for (std::size_t i = 0; i + 1 < value->items.size(); i += 2)
    if (is_text(&value->items[i]) && is_text(&value->items[i + 1]))
      out.emplace_back(value->items[i].text, value->items[i + 1].text);
  return out;
}

bool has_parameter(const Parameters& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& p) { return utf8::ascii_lower(p.first) == name; });
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A token of RFC 2045: printable ASCII without blanks and tspecials, at least one character.
bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
  });
}

// ("type" "subtype" (params) id description encoding size [lines | envelope body lines] md5 disposition ...)
struct SinglePart {
  PartDescription description;
  const Value* enclosed = nullptr;  // the body of a message/rfc822 part
};

std::optional<SinglePart> single_part(const Value& part) {
  const Value* type = item(part, 0);
  const Value* subtype = item(part, 1);
  if (!is_text(type) || !is_text(subtype)) return std::nullopt;
  SinglePart out;
  out.description.type = type->text + "/" + subtype->text;
  out.description.type_parameters = parameters(item(part, 2));
  const Value* id = item(part, 3);
  out.description.has_content_id = id != nullptr && id->kind == Value::String;
  if (const Value* encoding = item(part, 5); is_text(encoding)) out.description.encoding = encoding->text;

  std::string lower = utf8::ascii_lower(out.description.type);
  std::size_t extension = 7;
  if (starts_with(lower, "text/")) {
    extension = 8;
  } else if (lower == "message/rfc822") {
    out.enclosed = item(part, 8);
    extension = 10;
  }
  // Extension data: md5, then the disposition — a list, or (a quirk) a bare string.
  const Value* disposition = item(part, extension + 1);
  if (disposition != nullptr && disposition->kind == Value::List) {
    if (const Value* kind = item(*disposition, 0); is_text(kind)) out.description.disposition = kind->text;
    out.description.disposition_parameters = parameters(item(*disposition, 1));
  } else if (is_text(disposition)) {
    out.description.disposition = disposition->text;
  }
  return out;
}

// A part in a transfer encoding no reader knows, however loosely the server passed it on, is an octet
// stream.
bool known_encoding(std::string_view encoding) {
  return text::codec::transfer_encoding(encoding) != text::codec::TransferEncoding::unknown;
}

bool is_text_part(const Value& structure, std::string_view type) {
  if (structure.kind != Value::List || structure.items.empty() || structure.items.front().kind == Value::List) return false;
  const Value* media = item(structure, 0);
  const Value* subtype = item(structure, 1);
  return is_text(media) && is_text(subtype) && text::mime::text_type_read_as(utf8::ascii_lower(media->text + "/" + subtype->text)) == type;
}

// The first part of `type` in document order, enclosed messages aside.
const Value* first_part_of(const Value& structure, std::string_view type) {
  if (structure.kind != Value::List || structure.items.empty()) return nullptr;
  if (structure.items.front().kind != Value::List) return is_text_part(structure, type) ? &structure : nullptr;
  for (const Value& part : structure.items) {
    if (part.kind != Value::List) break;
    if (const Value* found = first_part_of(part, type)) return found;
  }
  return nullptr;
}

bool has_file(const Value& structure, const Value* body) {
  if (structure.kind != Value::List || structure.items.empty()) return false;
  if (structure.items.front().kind == Value::List) {  // multipart: its parts, then the subtype
    for (const Value& part : structure.items) {
      if (part.kind != Value::List) break;
      if (has_file(part, body)) return true;
    }
    return false;
  }
  auto part = single_part(structure);
  if (!part) return false;
  // An enclosed message is listed as a file of its own, inline or not.
  const std::string type = utf8::ascii_lower(part->description.type);
  if (type == "message/rfc822" || type == "message/global") return true;
  part->description.shown_as_body = &structure == body;
  if (structure_part_is_file(part->description)) return true;
  return part->enclosed != nullptr && structure_has_file(*part->enclosed);
}

}  // namespace

bool structure_part_is_file(const PartDescription& part) {
  const std::string type = utf8::ascii_lower(part.type);
  if (type == "message/partial" || type == "text/calendar" || !known_encoding(part.encoding)) return true;
  const bool named = has_parameter(part.type_parameters, "name") || has_parameter(part.disposition_parameters, "filename");
  if (part.disposition) {
    const std::string disposition = utf8::ascii_lower(*part.disposition);
    // A named part marked inline is a file unless the reader shows it: as the body, or (when it has a
    // Content-ID) as a picture its HTML may refer to.
    if (disposition == "inline") return named && !part.has_content_id && !part.shown_as_body;
    if (disposition == "attachment") return true;
  }
  if (starts_with(type, "text/")) return named && !part.shown_as_body;
  if (starts_with(type, "multipart/")) return false;
  if (starts_with(type, "image/") && part.has_content_id) return false;
  if (named) return true;
  return starts_with(type, "application/");
}

// The reader shows the HTML when there is any, else the text.
bool structure_has_file(const Value& structure) {
  const Value* body = first_part_of(structure, "text/html");
  if (body == nullptr) body = first_part_of(structure, "text/plain");
  return has_file(structure, body);
}

std::optional<text::BodyShape> body_shape(const Value& structure) {
  if (structure.kind != Value::List || structure.items.empty()) return std::nullopt;
  text::BodyShape shape;
  const auto parameter = [](const Value* list, std::string_view name) {
    for (const auto& [key, value] : parameters(list))
      if (utf8::ascii_lower(key) == name) return value;
    return std::string();
  };
  if (structure.items.front().kind == Value::List) {  // (part part ... "subtype" (params) ...)
    std::size_t at = 0;
    while (at < structure.items.size() && structure.items[at].kind == Value::List) ++at;
    const Value* subtype = item(structure, at);
    if (!is_text(subtype)) return std::nullopt;
    shape.type = "multipart/" + utf8::ascii_lower(subtype->text);
    shape.boundary = parameter(item(structure, at + 1), "boundary");
    return shape;
  }
  const Value* type = item(structure, 0);
  const Value* subtype = item(structure, 1);
  if (!is_text(type) || !is_text(subtype)) return std::nullopt;
  // A type that is not "type/subtype" ("text plain", "application-x-gzip", which servers report with an
  // empty subtype) means text/plain, as in the reader (RFC 2045 5.2).
  shape.type = is_token(type->text) && is_token(subtype->text)
                   ? utf8::ascii_lower(type->text) + "/" + utf8::ascii_lower(subtype->text)
                   : "text/plain";
  shape.charset = parameter(item(structure, 2), "charset");
  shape.boundary = parameter(item(structure, 2), "boundary");
  if (const Value* encoding = item(structure, 5); is_text(encoding)) shape.encoding = utf8::ascii_lower(encoding->text);
  return shape;
}

}  // namespace quenrift_mail_core::imap
