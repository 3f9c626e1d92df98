/*
 * Unit tests for the account layer's value rules. Each test runs a table of rows through one
 * function: MailError's codes, printing and equality; ImapSecurity's parsing and text; host
 * validation; ImapSettings::validate and its order of checks; email normalization; and the masked
 * printing of MailLogin. A row holds an input and either the expected result or the expected
 * MailError kind. SCOPED_TRACE or a streamed name labels any row that fails.
 */
#include "quenrift/mail/account.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;
using quenrift_mail_core::MailError;
using quenrift_mail_core::MailLogin;
namespace account = quenrift_mail_core::account;

// Each named kind maps to a fixed snake_case code, which operator<< prints and for which
// is_other() is false. Other instead uses its free text as code, text and printed form. Equality
// compares kind as well as text, so an Other whose text equals InvalidHost's code still differs
// from InvalidHost.
TEST(MailErrorCode, EveryKindHasItsCodeAndOtherCarriesItsText) {
  const std::vector<std::pair<MailError::Kind, std::string>> rows = {
      {MailError::Authentication, "authentication"},
      {MailError::Unavailable, "unavailable"},
      {MailError::Cancelled, "cancelled"},
      {MailError::MailboxChanged, "mailbox_changed"},
      {MailError::DeliveryUncertain, "delivery_uncertain"},
      {MailError::InvalidHost, "invalid_host"},
      {MailError::InvalidPort, "invalid_port"},
      {MailError::InvalidUsername, "invalid_username"},
      {MailError::InvalidEmail, "invalid_email"},
      {MailError::InvalidSecurity, "invalid_security"},
      {MailError::SubjectTooLong, "subject_too_long"},
      {MailError::MessageTooLarge, "message_too_large"},
      {MailError::SignatureTooLarge, "signature_too_large"},
  };
  for (const auto& [kind, code] : rows) {
    const MailError error(kind);
    EXPECT_EQ(error.code(), code);
    // The streamed code names the row that failed.
    EXPECT_FALSE(error.is_other()) << code;
    std::ostringstream printed;
    printed << error;
    EXPECT_EQ(printed.str(), code);
  }

  const MailError other = MailError::other("The server refused the message.");
  EXPECT_TRUE(other.is_other());
  EXPECT_EQ(other.kind(), MailError::Other);
  EXPECT_EQ(other.code(), "The server refused the message.");
  EXPECT_EQ(other.text(), "The server refused the message.");
  std::ostringstream printed;
  printed << other;
  EXPECT_EQ(printed.str(), "The server refused the message.");

  EXPECT_EQ(MailError::other("a"), MailError::other("a"));
  EXPECT_NE(MailError::other("a"), MailError::other("b"));
  EXPECT_NE(MailError::other("invalid_host"), MailError(MailError::InvalidHost));
}

struct SecurityRow {
  const char* text;
  std::optional<ImapSecurity::Value> parsed;
};

// Only the four words pass, compared without regard to ASCII case once blanks at both ends are
// trimmed; the rows fix which bytes count as blanks. Inner spaces, separators, version suffixes,
// other words, and empty or blank text all give nullopt.
TEST(ImapSecurityParse, TrimmedAsciiCaseBlindWordsOnly) {
  const std::vector<SecurityRow> rows = {
      {" StartTLS ", ImapSecurity::StartTls},
      {"TLS", ImapSecurity::Tls},
      {"ssl", ImapSecurity::Ssl},
      {"Plain", ImapSecurity::Plain},
      {"\xE3\x80\x80ssl\t\n", ImapSecurity::Ssl},
      {"\xC2\xA0tls\xC2\x85", ImapSecurity::Tls},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"start tls", std::nullopt},
      {"ssl/tls", std::nullopt},
      {"tls1.2", std::nullopt},
      {"none", std::nullopt},
      {"\xC5\xBFsl", std::nullopt},  // long s: a Unicode fold would make it "ssl"
      {"\xA0ssl", std::nullopt},     // a lone A0 byte is not white space
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto parsed = ImapSecurity::parse(row.text);
    // The ASSERT ends the row before *parsed could be read on an empty result.
    ASSERT_EQ(parsed.has_value(), row.parsed.has_value());
    if (row.parsed) { EXPECT_EQ(*parsed, *row.parsed); }
  }
}

// text() gives the lower-case word, and parsing that word yields an ImapSecurity equal to the one
// it came from.
TEST(ImapSecurityParse, TextIsTheWordThatParsesBack) {
  const std::vector<std::pair<ImapSecurity::Value, std::string>> rows = {
      {ImapSecurity::Ssl, "ssl"}, {ImapSecurity::Tls, "tls"},
      {ImapSecurity::StartTls, "starttls"}, {ImapSecurity::Plain, "plain"}};
  for (const auto& [value, text] : rows) {
    EXPECT_EQ(ImapSecurity(value).text(), text);
    EXPECT_EQ(ImapSecurity::parse(text), ImapSecurity(value));
  }
}

struct HostRow {
  const char* name;
  std::string host;
  bool ok;
};

// The rows pin these rules: ASCII letters, digits and dashes, with dashes allowed even at either
// end; dots only between non-empty labels; and at most 253 bytes (253 a's pass, 254 fail). Colons
// (and so IPv6 literals and attached ports), underscores, white space and non-ASCII bytes all
// fail.
TEST(ValidateHost, LettersDigitsDashesAndSingleInnerDots) {
  const std::vector<HostRow> rows = {
      {"name", "imap.example.com", true},
      {"mixed case kept", "IMAP.Example.COM", true},
      {"one letter", "a", true},
      {"leading dash", "-x", true},
      {"trailing dash", "x-", true},
      {"IPv4 address", "1.2.3.4", true},
      {"digits only", "123", true},
      {"253 bytes", std::string(253, 'a'), true},
      {"254 bytes", std::string(254, 'a'), false},
      {"empty", "", false},
      {"double dot", "a..b", false},
      {"leading dot", ".a", false},
      {"trailing dot", "a.", false},
      {"only a dot", ".", false},
      {"underscore", "a_b", false},
      {"inner space", "a b", false},
      {"leading space", " a", false},
      {"trailing line feed", "a\n", false},
      {"port attached", "a:993", false},
      {"IPv6 address", "::1", false},
      {"non-ASCII letter", "ex\xC3\xA4mple.com", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = account::validate_host(row.host);
    EXPECT_EQ(result.has_value(), row.ok);
    // The error kind is checked only when a failure was both expected and returned; a host wrongly
    // accepted or refused has already failed the line above.
    if (!row.ok && !result) { EXPECT_EQ(result.error(), MailError::InvalidHost); }
  }
}

struct SettingsRow {
  const char* name;
  std::string host;
  std::uint16_t port;
  std::string username;
  std::optional<MailError::Kind> error;
};

// The checks run host, then port, then user name, and the first failure is returned: the second
// row reports InvalidHost despite its port of 0 and empty user. The user name is not trimmed. It
// must hold something other than blanks, be valid UTF-8, contain no control characters, and count
// at most 320 bytes including any blanks around it.
TEST(ImapSettingsValidate, HostThenPortThenUserNameFirstFailureWins) {
  const std::string e_acute = "\xC3\xA9";
  std::string accented_320;  // 160 two-byte characters: within the limit only if bytes are counted
  for (int i = 0; i < 160; ++i) accented_320 += e_acute;
  // ascii_320 sits exactly at the limit, so one added blank at either end makes 321 bytes and
  // fails; this shows blanks are counted rather than trimmed.
  const std::string ascii_320(320, 'u');

  const std::vector<SettingsRow> rows = {
      {"all good", "imap.example.com", 993, "alice@example.com", std::nullopt},
      {"bad host beats port and user", "a..b", 0, "", MailError::InvalidHost},
      {"port beats a blank user", "imap.example.com", 0, "  ", MailError::InvalidPort},
      {"empty user", "imap.example.com", 993, "", MailError::InvalidUsername},
      {"blanks only", "imap.example.com", 993, " \t ", MailError::InvalidUsername},
      {"Unicode blanks only", "imap.example.com", 993, "\xC2\xA0\xE3\x80\x80", MailError::InvalidUsername},
      {"exactly 320 bytes", "imap.example.com", 993, ascii_320, std::nullopt},
      {"320 bytes and a trailing blank", "imap.example.com", 993, ascii_320 + " ", MailError::InvalidUsername},
      {"320 bytes and a leading blank", "imap.example.com", 993, " " + ascii_320, MailError::InvalidUsername},
      {"320 bytes of two-byte characters", "imap.example.com", 993, accented_320, std::nullopt},
      {"321 bytes with two-byte characters", "imap.example.com", 993, accented_320 + "a",
       MailError::InvalidUsername},
      {"two words", "imap.example.com", 993, "two words", std::nullopt},
      {"blanks around are kept and allowed", "imap.example.com", 993, "  alice  ", std::nullopt},
      {"no-break space inside", "imap.example.com", 993, "al\xC2\xA0ice", std::nullopt},
      {"trailing line feed", "imap.example.com", 993, "alice\n", MailError::InvalidUsername},
      {"leading tab", "imap.example.com", 993, "\talice", MailError::InvalidUsername},
      {"NUL inside", "imap.example.com", 993, std::string("al\0ice", 6), MailError::InvalidUsername},
      {"DEL inside", "imap.example.com", 993, "al\x7F" "ice", MailError::InvalidUsername},
      {"next line U+0085 inside", "imap.example.com", 993, "al\xC2\x85" "ice", MailError::InvalidUsername},
      {"U+009F inside", "imap.example.com", 993, "al\xC2\x9F" "ice", MailError::InvalidUsername},
      {"invalid UTF-8", "imap.example.com", 993, "al\xFF" "ice", MailError::InvalidUsername},
      {"lone 85 byte", "imap.example.com", 993, "al\x85" "ice", MailError::InvalidUsername},
      {"non-ASCII letters", "imap.example.com", 993, e_acute + "lodie", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Security plays no part in validation.
    for (const ImapSecurity security : {ImapSecurity::Ssl, ImapSecurity::Plain}) {
      // Aggregate order is host, user name, port, security.
      const ImapSettings settings{row.host, row.username, row.port, security};
      const auto result = settings.validate();
      // The ASSERT stops the row before result.error() could be read on a success.
      ASSERT_EQ(result.has_value(), !row.error.has_value());
      if (row.error) { EXPECT_EQ(result.error(), *row.error); }
    }
  }
}

struct EmailRow {
  const char* name;
  std::string text;
  std::optional<std::string> normalized;
};

// The address is trimmed at both ends but keeps its case, and must be at most 320 bytes after
// trimming. It needs a non-blank part before the first at sign, and at least three bytes after it
// including a dot. Inner blanks or controls and invalid UTF-8 fail; a broken byte at the end is
// not trimmed away, even after a blank.
TEST(NormalizeEmail, TrimsAndKeepsCaseOrFails) {
  // 314 bytes of x plus the 6 bytes of "@b.com" make exactly 320, the longest accepted; the
  // 321-byte row adds one more x in front.
  const std::string address_320 = std::string(314, 'x') + "@b.com";
  const std::vector<EmailRow> rows = {
      {"plain", "a@b.c", "a@b.c"},
      {"trimmed, case kept", "  Alice@Example.COM  ", "Alice@Example.COM"},
      {"Unicode blanks trimmed", "\xE3\x80\x80" "a@b.c\xC2\xA0", "a@b.c"},
      {"trailing line feed trimmed", "a@b.c\r\n", "a@b.c"},
      {"dot right after the at sign", "a@.bc", "a@.bc"},
      {"dot last", "a@bc.", "a@bc."},
      {"second at sign after the first", "a@b@c.d", "a@b@c.d"},
      {"non-ASCII", "\xC3\xA9@\xC3\xA4.de", "\xC3\xA9@\xC3\xA4.de"},
      {"320 bytes", address_320, address_320},
      {"320 bytes once trimmed", "  " + address_320 + " ", address_320},
      {"321 bytes", "x" + address_320, std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks only", "  ", std::nullopt},
      {"no at sign", "abc.de", std::nullopt},
      {"nothing before the at sign", "@b.c", std::nullopt},
      {"blank before the at sign", " @b.c", std::nullopt},
      {"two bytes after the at sign", "a@b.", std::nullopt},
      {"no dot after the at sign", "a@bc", std::nullopt},
      {"dot only before the at sign", "a.b@cde", std::nullopt},
      {"inner space", "a b@c.d", std::nullopt},
      {"inner tab", "a@b\tc.d", std::nullopt},
      {"inner no-break space", "a\xC2\xA0" "b@c.d", std::nullopt},
      {"inner next line", "a@b\xC2\x85" "c.d", std::nullopt},
      {"invalid UTF-8", "a@b.c\xFF", std::nullopt},
      {"invalid UTF-8 at the end", "a@b.c \xC3", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = account::normalize_email(row.text);
    if (row.normalized) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *row.normalized);
    } else {
      // gtest evaluates the streamed message only when the assertion fails, which is when result
      // holds a value, so *result is read only then.
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), MailError::InvalidEmail);
    }
  }
}

// Both login kinds print their kind name, with the same fixed mask in place of the secret.
TEST(MailLoginPrint, ShowsTheKindAndNeverTheSecret) {
  const std::string password = "hunter2-correct-horse";
  const std::string token = "ya29.token-value";
  const std::string printed_password = testing::PrintToString(MailLogin::password(password));
  const std::string printed_token = testing::PrintToString(MailLogin::oauth(token));
  EXPECT_EQ(printed_password, "MailLogin::Password(\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2)");
  EXPECT_EQ(printed_token, "MailLogin::OAuth(\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2)");
  // The mask does not betray the length either.
  EXPECT_EQ(testing::PrintToString(MailLogin::password("x")), printed_password);
  // No distinctive part of either secret appears anywhere in the printed form.
  EXPECT_EQ(printed_password.find("hunter2"), std::string::npos);
  EXPECT_EQ(printed_token.find("token"), std::string::npos);
}

}  // namespace
