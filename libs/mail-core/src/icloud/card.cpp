/*
 * Reads and writes the account card kept in the iCloud keychain, a JSON object (or an array in
 * table order) whose keys and kinds all come from the one field table below. `from_bytes` parses
 * with duplicate keys marked, opens a Record over the table's key list, fills the card field by
 * field in table order through member pointers, then checks the values the program cannot do
 * without; any failure gives no card and the reason is dropped. `to_bytes` walks the same table to
 * write an object in that key order. The sync key, the timestamp and a test printer that masks
 * secrets complete the file.
 */
#include "quenrift/mail/icloud.hpp"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quenrift/mail/date.hpp"
#include "quenrift/mail/json.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::icloud {

namespace {

using Card = IcloudAccountCard;

// Version and port rows are integers read with different upper bounds; only text rows may be
// optional.
enum class Kind { version, text, port };

// One row per key, in the order the card is written and an array card lists its values.
struct Field {
  std::string_view key;
  Kind kind;
  bool required;
  // Text rows set `text`, port rows set `port`; the version row sets neither and is stored
  // straight into `card.v`.
  std::string Card::*text = nullptr;
  std::uint16_t Card::*port = nullptr;
};

const std::vector<Field>& fields() {
  static const std::vector<Field> table = {
      {"v", Kind::version, true},
      {"id", Kind::text, true, &Card::id},
      {"email", Kind::text, true, &Card::email},
      {"displayName", Kind::text, true, &Card::display_name},
      {"imapHost", Kind::text, true, &Card::imap_host},
      {"imapPort", Kind::port, true, nullptr, &Card::imap_port},
      {"imapSecurity", Kind::text, true, &Card::imap_security},
      {"username", Kind::text, true, &Card::username},
      {"smtpHost", Kind::text, true, &Card::smtp_host},
      {"smtpPort", Kind::port, true, nullptr, &Card::smtp_port},
      {"smtpSecurity", Kind::text, true, &Card::smtp_security},
      {"smtpUsername", Kind::text, true, &Card::smtp_username},
      {"avatarColor", Kind::text, false, &Card::avatar_color},
      {"avatarIcon", Kind::text, false, &Card::avatar_icon},
      {"signatureHtml", Kind::text, false, &Card::signature_html},
      {"authKind", Kind::text, false, &Card::auth_kind},
      {"updatedAt", Kind::text, true, &Card::updated_at},
      {"secret", Kind::text, false, &Card::secret},
      {"smtpSecret", Kind::text, false, &Card::smtp_secret},
  };
  return table;
}

// An array card may leave out only the last two values (the secrets).
constexpr std::size_t kMinArrayValues = 17;

// Names keep table order, so the n-th value of an array card is read as the n-th row's field.
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> names;
  for (const auto& field : fields()) names.push_back(field.key);
  return names;
}

bool read_field(const json::Record& record, const Field& field, Card& card) {
  switch (field.kind) {
    case Kind::version: {
      // The bound keeps the cast lossless: 4294967296 is refused as out of range instead of
      // wrapping to 0.
      auto v = record.integer(field.key, UINT32_MAX);
      if (!v) return false;
      card.v = static_cast<std::uint32_t>(*v);
      return true;
    }
    case Kind::port: {
      // 65536 is refused here; 0 passes, and only `acceptable` then rejects it, for the IMAP port
      // alone.
      auto port = record.integer(field.key, UINT16_MAX);
      if (!port) return false;
      card.*field.port = static_cast<std::uint16_t>(*port);
      return true;
    }
    case Kind::text: {
      if (field.required) {
        auto text = record.text(field.key);
        if (!text) return false;
        card.*field.text = std::move(*text);
        return true;
      }
      // Null is a wrong type even for the keys that may be left out.
      auto text = record.optional_text(field.key, json::Null::wrong_type);
      if (!text) return false;
      // An absent optional key and an empty string give the same card.
      card.*field.text = text->value_or("");
      return true;
    }
  }
  // Reached only for a kind outside the three above.
  return false;
}

// Only version 1 is accepted; the SMTP fields and the security words are not checked here.
bool acceptable(const Card& card) {
  return card.v == 1 && !utf8::is_blank(card.updated_at) &&
         utf8::trim(card.email).find('@') != std::string_view::npos && !utf8::is_blank(card.imap_host) &&
         card.imap_port != 0;
}

}  // namespace

std::optional<IcloudAccountCard> IcloudAccountCard::from_bytes(std::string_view bytes) {
  // A key the card does not know may repeat; a known key given twice refuses the card.
  auto value = json::parse_records(bytes);
  if (!value) return std::nullopt;
  auto record = json::Record::open(*value, field_names(), kMinArrayValues);
  if (!record) return std::nullopt;
  Card card;
  for (const auto& field : fields()) {
    // The first field that fails stops the read, so a wrong `v` is reported before any later field
    // is looked at.
    if (!read_field(*record, field, card)) return std::nullopt;
  }
  if (!acceptable(card)) return std::nullopt;
  return card;
}

std::expected<std::string, std::string> IcloudAccountCard::to_bytes() const {
  json::Value object = json::Value::object();
  for (const auto& field : fields()) {
    switch (field.kind) {
      case Kind::version:
        // `Value` is ordered, so the written keys follow the table, "v" first and the secrets
        // last.
        object[std::string(field.key)] = v;
        break;
      case Kind::port:
        object[std::string(field.key)] = this->*field.port;
        break;
      case Kind::text: {
        const std::string& text = this->*field.text;
        // Writing would have to replace the bad bytes; a card must carry its texts unchanged or not at all.
        if (!utf8::valid(text)) return std::unexpected("invalid UTF-8 in `" + std::string(field.key) + "`");
        object[std::string(field.key)] = text;
        break;
      }
    }
  }
  return json::dump(object);
}

std::string icloud_sync_key(std::string_view email, std::string_view imap_host) {
  return utf8::ascii_lower(utf8::trim(email)) + "|" + utf8::ascii_lower(utf8::trim(imap_host));
}

std::string icloud_timestamp() {
  // Floored to whole milliseconds, so the text never rounds up past the present moment.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return date::format_utc_millis(now);
}

void PrintTo(const IcloudAccountCard& card, std::ostream* out) {
  // Any non-empty secret prints as four bullets whatever its length; avatar and signature fields
  // are not printed.
  const auto mask = [](const std::string& secret) { return secret.empty() ? "\"\"" : "\"••••\""; };
  *out << "IcloudAccountCard{v=" << card.v << ", id=\"" << card.id << "\", email=\"" << card.email
       << "\", displayName=\"" << card.display_name << "\", imap=\"" << card.imap_host << "\":" << card.imap_port
       << " " << card.imap_security << ", username=\"" << card.username << "\", smtp=\"" << card.smtp_host
       << "\":" << card.smtp_port << " " << card.smtp_security << ", smtpUsername=\"" << card.smtp_username
       << "\", authKind=\"" << card.auth_kind << "\", updatedAt=\"" << card.updated_at
       << "\", secret=" << mask(card.secret) << ", smtpSecret=" << mask(card.smtp_secret) << "}";
}

}  // namespace quenrift_mail_core::icloud
