#pragma once
// Creating a password account, or editing any account, from the settings window: every field checked,
// the login proved against the IMAP server, the secrets stored and read back, then the row written and
// the sharing choice applied.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/json.hpp>

#include "commands/account_view.hpp"
#include "commands/app.hpp"

namespace desktop_lib::commands {

struct SaveAccountRequest {
  std::string id;
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string username;
  std::string password;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string smtp_username;
  std::string smtp_password;
  std::string avatar_color;
  std::optional<std::string> avatar_icon;  // none: keep the stored icon (or none for a new account)
  bool icloud_sync = false;
};

// The members in the order the page sends them, which is also the order of the array form; an array
// needs at least the members up to "avatarColor", the last required one.
inline const std::vector<std::string_view> kSaveAccountFields{
    "id",       "email",    "displayName",  "imapHost",     "imapPort",      "imapSecurity",
    "username", "password", "smtpHost",     "smtpPort",     "smtpSecurity",  "smtpUsername",
    "smtpPassword", "avatarColor", "avatarIcon", "icloudSync"};
inline constexpr std::size_t kSaveAccountRequiredFields = 14;

// The request from its JSON record; the complaint names the field, never its value.
std::expected<SaveAccountRequest, std::string> read_save_account_request(const quenrift_mail_core::json::Record& record);

std::expected<AccountView, CommandError> save_account(App& app, const SaveAccountRequest& request);

// Trimmed and cut to 200 characters; when blank, the address's part before its first at sign.
std::string display_name(std::string_view name, std::string_view email);
std::string known_auth_kind(std::string_view auth_kind);
CommandError secret_error(const std::string& text);

inline constexpr char kCheckInterrupted[] = "The connection check was interrupted.";

// One login attempt on the blocking pool, and one more at once when the server was unavailable.
std::expected<void, CommandError> check_login_live(App& app, const quenrift_mail_core::ImapSettings& settings,
                                                   const quenrift_mail_core::MailLogin& login);

// Writes the secret and reads it back; a failed or different read removes it again ("password_not_saved").
std::expected<void, CommandError> store_verified(secrets::SecretStore& secrets, const std::string& item,
                                                 const std::string& secret);

// The current UTC time as RFC 3339 text, for created_at.
std::string created_now();

}  // namespace desktop_lib::commands
