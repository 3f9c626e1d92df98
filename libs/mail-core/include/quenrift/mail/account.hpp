#pragma once
// The vocabulary every mail-core operation shares: the error type, one server's settings, the login secret,
// and the pure checks that guard them. No input or output, no state.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core {

// A mail-core failure: one of thirteen codes, or a finished sentence (or a sanitised server text) to show.
class MailError {
public:
  enum Kind : std::uint8_t {
    Authentication,
    Unavailable,
    Cancelled,
    MailboxChanged,
    DeliveryUncertain,
    InvalidHost,
    InvalidPort,
    InvalidUsername,
    InvalidEmail,
    InvalidSecurity,
    SubjectTooLong,
    MessageTooLarge,
    SignatureTooLarge,
    Other,
  };

  constexpr MailError(Kind kind) : kind_(kind) {}  // NOLINT: a code converts implicitly
  static MailError other(std::string text);

  Kind kind() const { return kind_; }
  bool is_other() const { return kind_ == Other; }
  // The text the page receives: the code of a coded variant, or the sentence of `Other`.
  std::string code() const;
  const std::string& text() const { return text_; }

  friend bool operator==(const MailError&, const MailError&) = default;

private:
  Kind kind_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const MailError& error);

template <class T>
using MailResult = std::expected<T, MailError>;

// Shorthand for the error side of a `MailResult`.
inline std::unexpected<MailError> fail(MailError error) { return std::unexpected(std::move(error)); }

namespace account {

class ImapSecurity {
public:
  enum Value : std::uint8_t { Ssl, Tls, StartTls, Plain };

  constexpr ImapSecurity(Value value) : value_(value) {}  // NOLINT: the variants convert implicitly
  constexpr operator Value() const { return value_; }     // NOLINT: usable in switch

  // Trimmed, ASCII-case-blind "ssl", "tls", "starttls" or "plain"; anything else gives none.
  static std::optional<ImapSecurity> parse(std::string_view text);
  std::string_view text() const;

private:
  Value value_;
};

// One server (IMAP, and SMTP too). The username is used exactly as entered.
struct ImapSettings {
  std::string host;
  std::string username;
  std::uint16_t port = 0;
  ImapSecurity security = ImapSecurity::Ssl;

  // Host, then port, then user name; the first failure wins.
  MailResult<void> validate() const;
};

// The secret for one connection. It never prints in the clear: see PrintTo.
struct MailLogin {
  enum Kind : std::uint8_t { Password, OAuth };
  Kind kind = Password;
  std::string secret;

  static MailLogin password(std::string secret) { return {Password, std::move(secret)}; }
  static MailLogin oauth(std::string token) { return {OAuth, std::move(token)}; }
};

// GoogleTest prints values of failed assertions into CI logs; a login prints masked.
void PrintTo(const MailLogin& login, std::ostream* out);

MailResult<void> validate_host(std::string_view host);
// The trimmed address with its case kept, or InvalidEmail. Not an address syntax check.
MailResult<std::string> normalize_email(std::string_view text);

}  // namespace account

using account::ImapSecurity;
using account::ImapSettings;
using account::MailLogin;

}  // namespace quenrift_mail_core
