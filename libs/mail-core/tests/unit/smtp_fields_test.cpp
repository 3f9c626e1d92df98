// The small outgoing-mail helpers: recipient fields, subject, attachment names and types, the inferred SMTP
// server, the signature, the strict mailbox check and the failure classifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenrift/mail/smtp.hpp"
#include "smtp/mailbox.hpp"

namespace quenrift_mail_core::smtp {
namespace {

using Addresses = std::vector<std::string>;

// One table case for parse_recipients; expected is an error, an exact list, or an empty success
// that the loop below reads as "succeeds with exactly 50 addresses".
struct RecipientRow {
  const char* name;
  std::string field;
  MailResult<Addresses> expected;
};

std::string numbered_addresses(int count, const char* separator = ",") {
  std::string field;
  for (int i = 0; i < count; ++i) field += (i ? separator : "") + std::string("u") + std::to_string(i) + "@x.test";
  return field;
}

// The rows show that commas and semicolons both split, Unicode white space such as the no-break
// space is trimmed from each piece, order and repeats survive, a field with no address or a
// display-name form fails, and the limit sits between 50 and 51 addresses.
TEST(SmtpRecipients, FieldsSplitTrimAndCount) {
  const std::vector<RecipientRow> rows{
      {"commas and semicolons, empty pieces skipped, order and duplicates kept",
       " a@b.cd ;; ,b@c.de,\u00a0a@b.cd\t", Addresses{"a@b.cd", "b@c.de", "a@b.cd"}},
      {"separators only", " , ; ", std::unexpected(MailError::InvalidEmail)},
      {"white space only", " \t ", std::unexpected(MailError::InvalidEmail)},
      {"first failure wins", "a@b.cd, nobody", std::unexpected(MailError::InvalidEmail)},
      {"display name with angle brackets", "Ann <a@b.cd>", std::unexpected(MailError::InvalidEmail)},
      {"fifty pass", numbered_addresses(50, ";"), MailResult<Addresses>()},
      {"fifty-one fail", numbered_addresses(51), std::unexpected(MailError::InvalidEmail)},
  };
  // An empty success cannot be compared directly with the 50-address result, so that case only
  // checks success and size; the other two branches compare the whole result.
  for (const auto& row : rows) {
    auto parsed = parse_recipients(row.field);
    if (!row.expected) {
      EXPECT_EQ(parsed, row.expected) << row.name;
    } else if (row.expected->empty()) {
      ASSERT_TRUE(parsed) << row.name;
      EXPECT_EQ(parsed->size(), 50u) << row.name;
    } else {
      EXPECT_EQ(parsed, row.expected) << row.name;
    }
  }
}

TEST(SmtpRecipients, OptionalFieldsAndLists) {
  EXPECT_EQ(parse_optional_recipients(" \u3000 "), Addresses{});
  EXPECT_EQ(parse_optional_recipients(""), Addresses{});
  // Separators are not white space, so this field is parsed rather than treated as blank, and the
  // empty pieces leave no address.
  EXPECT_EQ(parse_optional_recipients(" ; "), std::unexpected(MailError::InvalidEmail));
  EXPECT_EQ(parse_optional_recipients("c@d.ef"), Addresses{"c@d.ef"});
  EXPECT_EQ(parse_optional_recipients(numbered_addresses(51)), std::unexpected(MailError::InvalidEmail));

  EXPECT_EQ(normalize_list({" a@b.cd ", "x@y.z"}), (Addresses{"a@b.cd", "x@y.z"}));
  EXPECT_EQ(normalize_list({"a@b.cd", "broken", "a b@c.de"}), std::unexpected(MailError::InvalidEmail));
  EXPECT_EQ(normalize_list({}), Addresses{});
}

TEST(SmtpFields, SingleLine) {
  EXPECT_EQ(single_line("  Hello\r\nworld\nagain\r \u2003"), "Hello  world again");
  // Two line feeds become two spaces, which the trim then removes.
  EXPECT_EQ(single_line("\n\n"), "");
  // A tab inside the text is neither replaced nor collapsed.
  EXPECT_EQ(single_line("a\tb"), "a\tb");
}

TEST(SmtpFields, AttachmentName) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"/home/ann/report.pdf", "report.pdf"},
      {"C:\\Users\\ann\\report.pdf", "report.pdf"},
      {"dir/sub\\mixed.txt", "mixed.txt"},
      {"...", "attachment"},
      {"", "attachment"},
      {"  folder/  ", "attachment"},
      {" \"quoted\";name\t\x01\x7f\u0085.txt ", "quotedname.txt"},
      {"..hidden.tar.gz..", "hidden.tar.gz"},
      {"r\u00e9sum\u00e9 \U0001F600.pdf", "r\u00e9sum\u00e9 \U0001F600.pdf"},
      {std::string(300, 'n'), std::string(180, 'n')},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(attachment_name(input), expected) << input;

  // The limit counts characters, not bytes, and applies before the dots at the ends are stripped.
  std::string accents;
  // 200 two-byte characters (400 bytes) come back as 180 characters, that is 360 bytes, so the cut
  // never splits a character.
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  std::string first180;
  for (int i = 0; i < 180; ++i) first180 += "\u00e9";
  EXPECT_EQ(attachment_name(accents), first180);
  // 179 letters plus ".txt" is 183 characters; the cut to 180 leaves 179 letters and a trailing
  // ".", and stripping that dot leaves no extension.
  EXPECT_EQ(attachment_name(std::string(179, 'a') + ".txt"), std::string(179, 'a'));
  // Invalid bytes come back as replacement characters, never as broken UTF-8.
  EXPECT_EQ(attachment_name("a\xff.bin"), "a\ufffd.bin");
}

// attachment_type accepts only a single ASCII type/subtype token. text/plain is lowercased and
// forced to charset=utf-8; other types lose their parameters but keep their case. Anything
// malformed, including a CRLF that would smuggle in a Bcc header, falls back to
// application/octet-stream.
TEST(SmtpFields, AttachmentType) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"TEXT/Plain; charset=ISO-8859-1", "text/plain; charset=utf-8"},
      {" text/plain ", "text/plain; charset=utf-8"},
      {"image/png; name=\"x.png\"", "image/png"},
      {"Application/Vnd.MS-Excel", "Application/Vnd.MS-Excel"},
      {"application/ld+json", "application/ld+json"},
      {"", "application/octet-stream"},
      {"image", "application/octet-stream"},
      {"image/", "application/octet-stream"},
      {"/png", "application/octet-stream"},
      {"text/html\r\nBcc: x@y.z", "application/octet-stream"},
      {"text/ html", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {"text/h\u00e9ml", "application/octet-stream"},
      {"text/\"html\"", "application/octet-stream"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(attachment_type(input), expected) << input;
}

// The rows show the SMTP host as the trimmed, lowercased IMAP host with a leading "imap." replaced
// by "smtp." only when something follows it. Tls and Ssl give 465 with Ssl, StartTls gives 587,
// and Plain gives 25.
TEST(SmtpFields, InferredSmtpSettings) {
  // One case: IMAP host and security in, then the expected SMTP host, port and security.
  struct Row {
    std::string host;
    ImapSecurity security;
    std::string smtp_host;
    std::uint16_t port;
    ImapSecurity smtp_security;
  };
  // The last rows show that the special-cased hosts match only as whole names; a shorter or longer
  // lookalike follows the ordinary "imap." rule or is kept as it is.
  const std::vector<Row> rows{
      {"  IMAP.Example.COM ", ImapSecurity::Tls, "smtp.example.com", 465, ImapSecurity::Ssl},
      {"imap.example.com", ImapSecurity::Ssl, "smtp.example.com", 465, ImapSecurity::Ssl},
      {"Mail.Example.com", ImapSecurity::StartTls, "mail.example.com", 587, ImapSecurity::StartTls},
      {"imap.", ImapSecurity::Plain, "imap.", 25, ImapSecurity::Plain},
      {"imap.x", ImapSecurity::Plain, "smtp.x", 25, ImapSecurity::Plain},
      {"imap", ImapSecurity::Ssl, "imap", 465, ImapSecurity::Ssl},
      {"", ImapSecurity::Ssl, "", 465, ImapSecurity::Ssl},
      {"Outlook.Office365.com", ImapSecurity::Ssl, "smtp.office365.com", 465, ImapSecurity::Ssl},
      {"imap-mail.outlook.com", ImapSecurity::StartTls, "smtp.office365.com", 587, ImapSecurity::StartTls},
      {"imap-mail.outlook.co", ImapSecurity::Ssl, "imap-mail.outlook.co", 465, ImapSecurity::Ssl},
      {"imap.office365abc.com", ImapSecurity::Ssl, "smtp.office365abc.com", 465, ImapSecurity::Ssl},
  };
  for (const auto& row : rows) {
    // Every row passes IMAP port 993, so the expected port depends on the security alone. The
    // padded, mixed-case username must come back untouched.
    ImapSettings smtp = inferred_smtp_settings({row.host, " Ann@Example.com ", 993, row.security});
    EXPECT_EQ(smtp.host, row.smtp_host) << row.host;
    EXPECT_EQ(smtp.port, row.port) << row.host;
    EXPECT_EQ(smtp.security, row.smtp_security) << row.host;
    EXPECT_EQ(smtp.username, " Ann@Example.com ") << row.host;
  }
}

// is_mailbox accepts a dot-atom or quoted local part of up to 64 octets and a domain of
// hyphen-safe labels of up to 63 octets, or an IPv4 literal with octets up to 255. It rejects IPv6
// literals, non-ASCII, angle brackets, CR/LF and empty halves.
TEST(SmtpFields, StrictMailbox) {
  const std::vector<std::pair<std::string, bool>> rows{
      {"ann@example.com", true},
      {"ann.lee+tag@mail.example.co.uk", true},
      {"!#$%&'*+-/=?^_`{|}~@x.y", true},
      {"\"quoted..local\"@x.y", true},
      {"\"a\\\"b\"@x.y", true},
      {"ann@[192.168.0.1]", true},
      {"ann@x-1.y2", true},
      {std::string(64, 'l') + "@x.y", true},
      {std::string(65, 'l') + "@x.y", false},
      {"ann@" + std::string(63, 'd') + ".y", true},
      {"ann@" + std::string(64, 'd') + ".y", false},
      {"<ann@x.y>", false},
      {"ann>@x.y", false},
      {"a\"b@c.d", false},
      {"a@b@c.d", false},
      {".ann@x.y", false},
      {"ann.@x.y", false},
      {"an..n@x.y", false},
      {"ann@x..y", false},
      {"ann@.x.y", false},
      {"ann@-x.y", false},
      {"ann@x-.y", false},
      {"ann@x_y.z", false},
      {"ann@[300.1.1.1]", false},
      {"ann@[1.2.3]", false},
      {"ann@[IPv6:::1]", false},
      {"ann@b\u00fccher.de", false},
      {"\u00e4nn@x.y", false},
      {"ann@x.y\r\nRCPT TO:<e@v.il>", false},
      {"ann", false},
      {"@x.y", false},
      {"ann@", false},
  };
  for (const auto& [address, ok] : rows) EXPECT_EQ(is_mailbox(address), ok) << address;
}

// A blank signature returns the body unchanged, and a blank body returns the signature alone;
// otherwise body, separator and signature are joined untrimmed.
TEST(SmtpSignature, JoinBlocks) {
  EXPECT_EQ(text::join_blocks(" a ", "b\n", "--"), " a --b\n");
  EXPECT_EQ(text::join_blocks(" a ", " \n", "--"), " a ");
  EXPECT_EQ(text::join_blocks(" \t", "b", "--"), "b");
  EXPECT_EQ(text::join_blocks(" ", "\u00a0", "--"), "\u00a0");
}

// Bodies and signature are trimmed, except that a blank signature leaves a non-blank text as it
// was. The signature loses its tags in the text, which joins with "\n\n", while the HTML joins
// with "<br><br>". Missing HTML is built from the text, escaped, with line breaks as <br> inside a
// div.
TEST(SmtpSignature, WithSignature) {
  struct Row {
    const char* name;
    std::string text, html, signature;
    std::string expected_text, expected_html;
  };
  const std::vector<Row> rows{
      {"blank signature keeps the text and trims the HTML", "Hi\n", "  <p>Hi</p>\n", " \n ", "Hi\n", "<p>Hi</p>"},
      {"blank signature empties a blank text", " \n ", "", "", "", ""},
      {"signature after both bodies", "Hi", " <p>Hi</p> ", " <b>Ann</b> ", "Hi\n\nAnn",
       "<p>Hi</p><br><br><b>Ann</b>"},
      {"text made into HTML when there is none", "a < b & c > d\nnext", "", "<i>Ann</i>",
       "a < b & c > d\nnext\n\nAnn", "<div>a &lt; b &amp; c &gt; d<br>next</div><br><br><i>Ann</i>"},
      {"signature alone", "  ", " ", "<i>Ann</i>", "Ann", "<i>Ann</i>"},
  };
  for (const auto& row : rows) {
    auto bodies = text::with_signature(row.text, row.html, row.signature);
    EXPECT_EQ(bodies.text, row.expected_text) << row.name;
    EXPECT_EQ(bodies.html, row.expected_html) << row.name;
  }
}

// Only the first line is read: 535 as a whole code, or "authentication"/"credentials" in any case,
// means Authentication. Connection, time-out and DNS wording means DeliveryUncertain, and so does
// nothing readable. Anything else becomes other() with the secret removed, cut to 180 characters
// and invalid bytes replaced.
TEST(SmtpFailure, Classification) {
  struct Row {
    const char* name;
    std::string description;
    std::string secret;
    MailError expected;
  };
  // "\nauthentication" is DeliveryUncertain because its first line is empty, and "5350" is not
  // read as 535 because the code must stand alone.
  const std::vector<Row> rows{
      {"reply code 535", "535 5.7.8 Bad", "pw", MailError::Authentication},
      {"the word in capitals", "AUTHENTICATION FAILED", "pw", MailError::Authentication},
      {"credentials", "Invalid Credentials", "pw", MailError::Authentication},
      {"5350 is not 535", "5350 nope", "pw", MailError::other("5350 nope")},
      {"refused", "connection failed: Connection refused", "pw", MailError::DeliveryUncertain},
      {"time-out", "connection timed out: no reply", "pw", MailError::DeliveryUncertain},
      {"dns", "dns lookup failed: x.invalid", "pw", MailError::DeliveryUncertain},
      {"only the first line counts", "550 5.1.1 No such user\r\n550 authentication extra", "pw",
       MailError::other("550 5.1.1 No such user")},
      {"empty first line", "\nauthentication", "pw", MailError::DeliveryUncertain},
      {"nothing at all", "", "pw", MailError::DeliveryUncertain},
      {"secret removed", "  554 rejected s3cr3t because s3cr3t  ", "s3cr3t",
       MailError::other("554 rejected  because ")},
      {"only the secret", "s3cr3t", "s3cr3t", MailError::DeliveryUncertain},
      {"empty secret removes nothing", "554 rejected", "", MailError::other("554 rejected")},
      {"cut to 180 characters", "554 " + std::string(300, 'x'), "pw",
       MailError::other("554 " + std::string(176, 'x'))},
      {"invalid bytes made readable", "554 bad \xff byte", "pw", MailError::other("554 bad \ufffd byte")},
  };
  // The secret row shows trimming before removal: "554 rejected s3cr3t because s3cr3t" loses both
  // secrets and keeps the inner and trailing spaces. For the cut, "554 " plus 176 x is exactly
  // 180.
  for (const auto& row : rows) EXPECT_EQ(classify_send_failure(row.description, row.secret), row.expected) << row.name;

  // The same words in the server's own reply are its sentence; a login problem is still one.
  EXPECT_EQ(classify_send_failure("554 5.7.1 Relay access refused", "pw", true),
            MailError::other("554 5.7.1 Relay access refused"));
  // With the third argument true, time-out wording is reported as the server's text; the 535 and
  // empty cases below still classify as they do without it.
  EXPECT_EQ(classify_send_failure("421 4.4.2 connection timed out", "pw", true),
            MailError::other("421 4.4.2 connection timed out"));
  EXPECT_EQ(classify_send_failure("535 5.7.8 authentication refused", "pw", true), MailError::Authentication);
  EXPECT_EQ(classify_send_failure("", "pw", true), MailError::DeliveryUncertain);

  // Characters, not bytes: a long non-ASCII reply is cut at a character boundary.
  std::string long_text;
  // 200 two-byte characters cut to 180 characters give 360 bytes.
  for (int i = 0; i < 200; ++i) long_text += "\u00e9";
  MailError cut = classify_send_failure(long_text, "pw");
  EXPECT_EQ(cut.text().size(), 360u);
}

}  // namespace
}  // namespace quenrift_mail_core::smtp
