#pragma once
// The account card: one account's settings and secrets as a small JSON document that other machines of
// the same user read to create or update the account. Cards arrive from outside, so reading is strict
// (duplicate keys, number kinds, trailing bytes) and says only "usable" or "not usable".
// A card holds secrets in the clear: never log or print its bytes (PrintTo masks them).

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::icloud {

struct IcloudAccountCard {
  std::uint32_t v = 1;
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string username;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string smtp_username;
  std::string avatar_color;
  std::string avatar_icon;
  std::string signature_html;
  std::string auth_kind;
  std::string updated_at;
  std::string secret;
  std::string smtp_secret;

  // None when the bytes are not one acceptable card (any parse, type or acceptance failure).
  static std::optional<IcloudAccountCard> from_bytes(std::string_view bytes);
  // Compact JSON with every key in the card's fixed order. Fails only when a text is not valid UTF-8
  // (the writer would otherwise have to alter it); the error text names the key.
  std::expected<std::string, std::string> to_bytes() const;

  friend bool operator==(const IcloudAccountCard&, const IcloudAccountCard&) = default;
};

// Identifies one account across machines: trimmed, ASCII-lowercased address and IMAP host, joined by "|".
std::string icloud_sync_key(std::string_view email, std::string_view imap_host);

// The current time as a version stamp "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC). Stamps compare as byte strings.
std::string icloud_timestamp();

// GoogleTest prints values of failed assertions into CI logs; the two secrets print masked.
void PrintTo(const IcloudAccountCard& card, std::ostream* out);

}  // namespace quenrift_mail_core::icloud
