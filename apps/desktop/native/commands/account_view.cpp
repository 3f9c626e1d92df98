/*
 * Builds the page's picture of an account and checks the two appearance fields that commands may
 * write. account_view copies the database record and adds whether each keyring secret exists,
 * along with the SMTP settings when they can be read. to_json turns the result into the camel-case
 * object the page reads. The two normalize functions accept loose input and return one canonical
 * form or an error. An icon may only be a favicon-service address for a well-formed domain or a
 * base64 data URL of a listed image type, and the favicon host comes from the build.
 */
#include "commands/account_view.hpp"

#include "commands/send_message.hpp"

#include <algorithm>
#include <array>

#include <quenrift/mail/smtp.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/folders.hpp"

#ifndef QUENRIFT_FAVICON_HOST
// Used when the build does not define QUENRIFT_FAVICON_HOST.
#define QUENRIFT_FAVICON_HOST "www.google.com"
#endif

namespace desktop_lib::commands {

// Defined here with external linkage, so other code compares against the same host.
extern const char kFaviconServiceHost[] = QUENRIFT_FAVICON_HOST;

namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;

// Bounds in bytes for the trimmed icon text, checked before any check of its format.
constexpr std::size_t kLongestIcon = 300'000;
constexpr std::size_t kShortestIcon = 11;
// Every accepted favicon address must end with this size request.
constexpr std::string_view kFaviconSuffix = "&sz=128";
// Only these subtypes pass; for example, image/svg+xml is refused.
constexpr std::array<std::string_view, 4> kImageSubtypes{"png", "gif", "jpeg", "webp"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// False only when the keyring says the item is not there; a keyring that could not be read does not
// make a saved password look missing.
bool saved(const secrets::SecretResult& secret) { return secret || secret.error() != secrets::kPasswordRequired; }

std::string favicon_prefix() { return std::string("https://") + kFaviconServiceHost + "/s2/favicons?domain="; }

bool favicon_label_ok(std::string_view label) {
  // One domain label: 1 to 63 characters of lower-case letters, digits and hyphens, with no hyphen
  // at either end. Upper case is refused, not folded.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool favicon_domain_ok(std::string_view domain) {
  // 253 is the longest a domain name may be in text form.
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  // Splits the domain at each dot and checks every piece, so an empty label from a leading,
  // trailing or doubled dot fails.
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    last = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!favicon_label_ok(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Requires at least two labels and a last label of two or more characters: "example.com" passes,
  // while "localhost" and "a.b" fail.
  return labels >= 2 && last.size() >= 2;
}

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// Accepts data:image/<subtype>;base64,<data> with a listed subtype and a non-empty run of base64
// characters; the payload is never decoded.
bool data_url_ok(std::string_view text) {
  constexpr std::string_view kStart = "data:image/";
  constexpr std::string_view kMarker = ";base64,";
  if (!text.starts_with(kStart)) return false;
  const std::string_view rest = text.substr(kStart.size());
  const std::size_t marker = rest.find(kMarker);
  if (marker == std::string_view::npos) return false;
  const std::string_view subtype = rest.substr(0, marker);
  if (std::find(kImageSubtypes.begin(), kImageSubtypes.end(), subtype) == kImageSubtypes.end()) return false;
  const std::string_view data = rest.substr(marker + kMarker.size());
  return !data.empty() && std::all_of(data.begin(), data.end(), base64_char);
}

}  // namespace

// The order matters: callers take index 0 as the main secret and index 1 as the SMTP secret.
std::vector<std::string> secret_items(const std::string& account_id) { return {account_id, account_id + ":smtp"}; }

AccountView account_view(const db::AccountRecord& account, secrets::SecretStore& secrets) {
  // Both secrets are fetched in one keyring call.
  const std::vector<secrets::SecretResult> read = secrets.get_passwords(secret_items(account.id));
  return account_view(account, read[0], read[1]);
}

AccountView account_view(const db::AccountRecord& account, const secrets::SecretResult& secret,
                         const secrets::SecretResult& smtp_secret) {
  AccountView view;
  view.id = account.id;
  view.email = account.email;
  view.display_name = account.display_name;
  view.imap_host = account.imap_host;
  view.imap_port = account.imap_port;
  view.imap_security = account.imap_security;
  view.username = account.username;
  view.unread_count = account.unread_count;
  // Only the keyring's kPasswordRequired answer shows as missing; a read failure still counts as
  // saved.
  view.has_password = saved(secret);
  view.has_smtp_password = saved(smtp_secret);
  // The SMTP fields are filled only when smtp_settings yields a value; otherwise they stay as
  // empty strings with port 0.
  if (auto smtp = smtp_settings(account)) {
    view.smtp_host = smtp->host;
    view.smtp_port = smtp->port;
    view.smtp_security = std::string(smtp->security.text());
    view.smtp_username = smtp->username;
  }
  view.avatar_color = account.avatar_color;
  view.avatar_icon = account.avatar_icon;
  view.signature_html = account.signature_html;
  // Any stored kind other than "google" or "microsoft" is shown as "password", so an unknown value
  // never reaches the page.
  view.auth_kind = account.auth_kind == "google" || account.auth_kind == "microsoft" ? account.auth_kind : "password";
  view.icloud_sync = account.icloud_sync;
  view.icloud_updated_at = account.icloud_updated_at;
  return view;
}

json::Value to_json(const AccountView& view) {
  json::Value out = json::Value::object();
  out["id"] = view.id;
  out["email"] = view.email;
  out["displayName"] = view.display_name;
  // Always the constant "imap", whatever the auth kind.
  out["provider"] = "imap";
  out["imapHost"] = view.imap_host;
  out["imapPort"] = view.imap_port;
  out["imapSecurity"] = view.imap_security;
  out["username"] = view.username;
  out["unreadCount"] = view.unread_count;
  out["hasPassword"] = view.has_password;
  out["hasSmtpPassword"] = view.has_smtp_password;
  out["smtpHost"] = view.smtp_host;
  out["smtpPort"] = view.smtp_port;
  out["smtpSecurity"] = view.smtp_security;
  out["smtpUsername"] = view.smtp_username;
  out["avatarColor"] = view.avatar_color;
  out["avatarIcon"] = view.avatar_icon;
  out["signatureHtml"] = view.signature_html;
  out["authKind"] = view.auth_kind;
  out["icloudSync"] = view.icloud_sync;
  out["icloudUpdatedAt"] = view.icloud_updated_at;
  return out;
}

// The list keeps the order of the views it is given.
json::Value to_json(const std::vector<AccountView>& views) {
  json::Value out = json::Value::array();
  for (const AccountView& view : views) out.push_back(to_json(view));
  return out;
}

std::expected<std::string, CommandError> normalize_avatar_color(std::string_view text) {
  // Examples: " #ABC " gives "#aabbcc", "A1B2C3" gives "#a1b2c3", and "#abcd" gives InvalidColor.
  std::string_view digits = utf8::trim(text);
  if (digits.empty()) return std::unexpected(CommandError::InvalidColor);
  // Only one leading "#" is dropped, so "##abc" fails the hex check.
  if (digits.front() == '#') digits.remove_prefix(1);
  if (!std::all_of(digits.begin(), digits.end(), is_hex)) return std::unexpected(CommandError::InvalidColor);
  std::string six;
  if (digits.size() == 6) {
    six = digits;
  } else if (digits.size() == 3) {
    for (char c : digits) six.append(2, c);
  } else {
    return std::unexpected(CommandError::InvalidColor);
  }
  return "#" + utf8::ascii_lower(six);
}

std::expected<std::string, CommandError> normalize_avatar_icon(std::string_view text) {
  const std::string_view icon = utf8::trim(text);
  // Blank input means no icon and returns "", which the appearance update stores to clear the
  // icon.
  if (icon.empty()) return std::string();
  // The length is checked first, so oversized text is refused without being scanned.
  if (icon.size() > kLongestIcon || icon.size() < kShortestIcon) return std::unexpected(CommandError::InvalidIcon);
  const std::string prefix = favicon_prefix();
  if (icon.starts_with(prefix)) {
    // The length test keeps the substring below from underflowing when the prefix and suffix would
    // overlap.
    if (!icon.ends_with(kFaviconSuffix) || icon.size() < prefix.size() + kFaviconSuffix.size()) {
      return std::unexpected(CommandError::InvalidIcon);
    }
    // For example, prefix + "example.com" + "&sz=128" leaves "example.com" to check.
    const std::string_view domain =
        icon.substr(prefix.size(), icon.size() - prefix.size() - kFaviconSuffix.size());
    if (!favicon_domain_ok(domain)) return std::unexpected(CommandError::InvalidIcon);
    // Accepted text comes back trimmed but otherwise unchanged.
    return std::string(icon);
  }
  if (!data_url_ok(icon)) return std::unexpected(CommandError::InvalidIcon);
  return std::string(icon);
}

}  // namespace desktop_lib::commands
