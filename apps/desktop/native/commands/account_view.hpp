#pragma once
// The account as the page sees it, and the two checks of an account's appearance (colour and icon) that
// every command writing an account uses.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "commands/command_error.hpp"
#include "db/accounts.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::commands {

struct AccountView {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string username;
  std::int64_t unread_count = 0;
  bool has_password = false;
  bool has_smtp_password = false;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string smtp_username;
  std::string avatar_color;
  std::string avatar_icon;
  std::string signature_html;
  std::string auth_kind;
  bool icloud_sync = false;
  std::string icloud_updated_at;

  bool operator==(const AccountView&) const = default;
};

// Never fails: a secret counts as absent only when the keyring says it is not there (a keyring that
// cannot be read leaves it counted as saved); unusable SMTP settings show as empty.
AccountView account_view(const db::AccountRecord& account, secrets::SecretStore& secrets);
// The same with the account's two secrets already read (its password or token, and its SMTP password).
AccountView account_view(const db::AccountRecord& account, const secrets::SecretResult& secret,
                         const secrets::SecretResult& smtp_secret);
// The keychain account texts of an account's two secrets, in that order.
std::vector<std::string> secret_items(const std::string& account_id);

quenrift_mail_core::json::Value to_json(const AccountView& view);
quenrift_mail_core::json::Value to_json(const std::vector<AccountView>& views);

// The host of the favicon service whose addresses are accepted as icons, a build setting; the page is
// built with the same one.
extern const char kFaviconServiceHost[];

// "#" and six lower-case hexadecimal digits (three digits are doubled), or InvalidColor.
std::expected<std::string, CommandError> normalize_avatar_color(std::string_view text);
// "" (no icon), a favicon-service address or a raster-image data URL, trimmed; otherwise InvalidIcon.
std::expected<std::string, CommandError> normalize_avatar_icon(std::string_view text);


}  // namespace desktop_lib::commands
