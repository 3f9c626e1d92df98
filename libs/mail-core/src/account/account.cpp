#include "quenrift/mail/account.hpp"

#include <algorithm>
#include <ostream>

#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core {
namespace {

// Longest address and user name the program keeps: the classic 64 + "@" + 255 of a mail address.
constexpr std::size_t kMaxAddressBytes = 320;
constexpr std::size_t kMaxHostBytes = 253;

bool is_control(char32_t scalar) { return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F); }

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Decoded character by character: C1 controls are two bytes in UTF-8 and a byte test would miss them.
bool free_of_controls(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = utf8::decode(text, pos);
    if (!decoded || is_control(decoded->scalar)) return false;
    pos += decoded->length;
  }
  return true;
}

MailResult<void> validate_username(std::string_view username) {
  // Blanks at either end are part of the name as entered, so they count towards the length.
  if (username.size() > kMaxAddressBytes || utf8::is_blank(username) || !free_of_controls(username)) {
    return fail(MailError::InvalidUsername);
  }
  return {};
}

}  // namespace

MailError MailError::other(std::string text) {
  MailError error(Other);
  error.text_ = std::move(text);
  return error;
}

std::string MailError::code() const {
  switch (kind_) {
    case Authentication: return "authentication";
    case Unavailable: return "unavailable";
    case Cancelled: return "cancelled";
    case MailboxChanged: return "mailbox_changed";
    case DeliveryUncertain: return "delivery_uncertain";
    case InvalidHost: return "invalid_host";
    case InvalidPort: return "invalid_port";
    case InvalidUsername: return "invalid_username";
    case InvalidEmail: return "invalid_email";
    case InvalidSecurity: return "invalid_security";
    case SubjectTooLong: return "subject_too_long";
    case MessageTooLarge: return "message_too_large";
    case SignatureTooLarge: return "signature_too_large";
    case Other: return text_;
  }
  return text_;
}

std::ostream& operator<<(std::ostream& out, const MailError& error) { return out << error.code(); }

namespace account {

std::optional<ImapSecurity> ImapSecurity::parse(std::string_view text) {
  const std::string word = utf8::ascii_lower(utf8::trim(text));
  if (word == "ssl") return Ssl;
  if (word == "tls") return Tls;
  if (word == "starttls") return StartTls;
  if (word == "plain") return Plain;
  return std::nullopt;
}

std::string_view ImapSecurity::text() const {
  switch (value_) {
    case Ssl: return "ssl";
    case Tls: return "tls";
    case StartTls: return "starttls";
    case Plain: return "plain";
  }
  return "ssl";
}

MailResult<void> ImapSettings::validate() const {
  if (auto host_ok = validate_host(host); !host_ok) return host_ok;
  if (port == 0) return fail(MailError::InvalidPort);
  return validate_username(username);
}

// A secret's length is a hint too, so the mask is always four bullets.
void PrintTo(const MailLogin& login, std::ostream* out) {
  *out << (login.kind == MailLogin::OAuth ? "MailLogin::OAuth" : "MailLogin::Password") << "(\u2022\u2022\u2022\u2022)";
}

// Host names are passed to the resolver as typed: no lower-casing, no IDNA.
MailResult<void> validate_host(std::string_view host) {
  const bool ok = !host.empty() && host.size() <= kMaxHostBytes && host.front() != '.' && host.back() != '.' &&
                  host.find("..") == std::string_view::npos &&
                  std::all_of(host.begin(), host.end(), is_host_char);
  if (!ok) return fail(MailError::InvalidHost);
  return {};
}

MailResult<std::string> normalize_email(std::string_view text) {
  if (!utf8::valid(text)) return fail(MailError::InvalidEmail);
  const std::string_view trimmed = utf8::trim(text);
  const std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos || at == 0) return fail(MailError::InvalidEmail);
  const std::string_view domain = trimmed.substr(at + 1);
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos) return fail(MailError::InvalidEmail);
  if (trimmed.size() > kMaxAddressBytes || utf8::contains_white_space(trimmed)) {
    return fail(MailError::InvalidEmail);
  }
  return std::string(trimmed);
}

}  // namespace account
}  // namespace quenrift_mail_core
