// How client failures become MailErrors, and how server texts are cleaned before anyone sees them.
#include <gtest/gtest.h>

#include "imap/client.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {
namespace {

// The mask that sanitize and the mappers put in place of each occurrence of a secret. Expected
// texts are built from it so that none of them spells the mask out.
const std::string kBullets = "\u2022\u2022\u2022\u2022";

// The rows show that authentication_failure matches its keywords in any case anywhere in the text,
// that too many connections also counts, and that an empty text never matches.
TEST(AuthenticationFailure, KeywordsInAnyCase) {
  struct Row {
    const char* text;
    bool expected;
  };
  for (const Row& row : std::vector<Row>{
           {"[AUTHENTICATIONFAILED] Authentication failed.", true},
           {"Invalid CREDENTIALS (failure)", true},
           {"LOGIN FAILED", true},
           {"please AUTHENTICATE first", true},
           {"Too many simultaneous connections", true},
           {"Mailbox doesn't exist: Nope", false},
           {"", false},
       }) {
    // Streaming the text into the assertion names the failing row, since the loop has no other
    // trace.
    EXPECT_EQ(authentication_failure(row.text), row.expected) << row.text;
  }
}

// sanitize replaces every occurrence of the secret with the mask and turns CRLF into two spaces
// and each lone CR or LF into one. Everything else is kept, outer spaces included, as is a text in
// which the secret does not occur.
TEST(Sanitize, MasksTheSecretJoinsLinesAndCuts) {
  EXPECT_EQ(sanitize("bad password hunter2 for you", "hunter2"), "bad password " + kBullets + " for you");
  EXPECT_EQ(sanitize("a\r\nb\nc\rd", ""), "a  b c d");
  EXPECT_EQ(sanitize("  kept as is  ", "x y"), "  kept as is  ");

  std::string long_text;
  // Each round adds ten characters, of which ü and ë take two bytes each, giving 60 bytes per
  // round.
  for (int i = 0; i < 50; ++i) long_text += "ünë\r\nline ";  // 500 characters with line breaks
  std::string cut = sanitize(long_text, "");
  EXPECT_EQ(cut.find_first_of("\r\n"), std::string::npos);
  std::size_t characters = 0;
  // A byte whose top two bits are not 10 starts a UTF-8 character, so this loop counts characters
  // rather than bytes. The 240 is therefore a cut by characters, applied after line breaks have
  // become spaces.
  for (unsigned char c : cut) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 240u);
}

// The mask covers the whole escaped form between the quotes, so neither the raw spelling of the
// password nor its quoted spelling reaches the reader.
TEST(Sanitize, MasksTheQuotedFormOfThePassword) {
  // LOGIN sends pa"ss\word as "pa\"ss\\word"; a server that echoes its argument shows the escaped form.
  EXPECT_EQ(sanitize(R"(no such user: "pa\"ss\\word")", R"(pa"ss\word)"), "no such user: \"" + kBullets + "\"");
}

// The rows show the order of rules. Io becomes Unavailable. A server text (No or Bad) with an
// authentication keyword becomes Authentication. Any other server text becomes other() with the
// secret masked. Every client-side kind maps to its fixed description, whatever the secret is.
TEST(MapImap, FirstMatchingRuleWins) {
  struct Row {
    const char* name;
    ClientError error;
    std::string secret;
    MailError expected;
  };
  const std::vector<Row> rows{
      {"lost connection", {ClientError::Io, "the connection was closed by the server"}, "", MailError::Unavailable},
      {"refused login", {ClientError::No, "Authentication failed."}, "pw", MailError::Authentication},
      {"too many", {ClientError::No, "Too many invalid IMAP connections"}, "", MailError::Authentication},
      // The secret only masks: a short or common password may stand in any text by chance.
      {"secret in a refusal", {ClientError::Bad, "unknown user s3cret"}, "s3cret", MailError::other("unknown user " + kBullets)},
      {"plain refusal", {ClientError::No, "Mailbox doesn't exist: Junk"}, "", MailError::other("Mailbox doesn't exist: Junk")},
      {"refusal of BAD", {ClientError::Bad, "Error in IMAP command"}, "pw", MailError::other("Error in IMAP command")},
      {"malformed", {ClientError::MalformedStatus, ""}, "", MailError::other("Unable to parse status response")},
      {"unexpected", {ClientError::Unexpected, ""}, "", MailError::other("Encountered unexpected parse response")},
      {"challenge", {ClientError::AuthChallenge, ""}, "tok", MailError::other("Unable to parse authentication response")},
      {"not utf-8", {ClientError::NotUtf8, ""}, "", MailError::other("Unable to parse data as UTF-8 text")},
      {"carriage return", {ClientError::InvalidCharacter, "\\r"}, "", MailError::other("Invalid character in input: '\\r'")},
      {"line feed", {ClientError::InvalidCharacter, "\\n"}, "", MailError::other("Invalid character in input: '\\n'")},
      {"append", {ClientError::Append, ""}, "", MailError::other("Could not append mail to mailbox")},
      {"unknown", {ClientError::Unknown, ""}, "", MailError::other("Unknown")},
      // The keyword rule applies to server texts only, never to the client's own descriptions, and masking a
      // word of those would only point at the password.
      {"client text with secret", {ClientError::Unknown, ""}, "Unk", MailError::other("Unknown")},
  };
  for (const Row& row : rows) EXPECT_EQ(map_imap(row.error, std::string_view(row.secret)), row.expected) << row.name;
}

// For an OAuth login, the secret forms built from settings and login include the base64 wire
// string. This matters because the token itself appears only in encoded form there, so masking the
// token alone would leave the echoed string intact.
TEST(MapImap, EchoOfTheXoauth2StringIsMasked) {
  ImapSettings settings{"imap.example.test", "alice@example.test", 993, ImapSecurity::Ssl};
  MailLogin login = MailLogin::oauth("ya29.token");
  // The test builds the wire text with the same helper the login uses, so the echo matches exactly
  // what the server would have received.
  std::string wire = xoauth2_response(settings.username, login.secret);
  SecretForms secret(settings, login);

  EXPECT_EQ(map_imap({ClientError::Bad, "Invalid SASL argument: " + wire}, secret),
            MailError::other("Invalid SASL argument: " + kBullets));
  EXPECT_EQ(sanitize("echo " + wire + " end", secret), "echo " + kBullets + " end");
}

// The answer to LOGIN or AUTHENTICATE: a NO is the refused login unless its response code names another
// cause (RFC 3501 6.2.3, RFC 5530); everything else, and everything before the login, is never read from
// words nor from the secret.
TEST(MapLogin, ReadFromTheProtocol) {
  // Each row is checked twice. map_login_refusal is checked against the answer to LOGIN or
  // AUTHENTICATE, and map_before_login against the same error earlier in the session, where every
  // server text becomes other() with the secret masked and only Io maps to Unavailable.
  struct Row {
    const char* name;
    ClientError error;
    MailError at_login;
    MailError before_login;
  };
  const std::vector<Row> rows{
      {"NO without a code", {ClientError::No, "LOGIN User name or passwd rejected"}, MailError::Authentication,
       MailError::other("LOGIN User name or passwd rejected")},
      {"AUTHENTICATIONFAILED", {ClientError::No, "Failed.", "AUTHENTICATIONFAILED"}, MailError::Authentication,
       MailError::other("Failed.")},
      {"AUTHORIZATIONFAILED", {ClientError::No, "x", "AUTHORIZATIONFAILED"}, MailError::Authentication, MailError::other("x")},
      {"EXPIRED", {ClientError::No, "x", "EXPIRED"}, MailError::Authentication, MailError::other("x")},
      {"an unknown code", {ClientError::No, "x", "ALERT"}, MailError::Authentication, MailError::other("x")},
      {"UNAVAILABLE", {ClientError::No, "retry later", "UNAVAILABLE"}, MailError::Unavailable,
       MailError::other("retry later")},
      {"SERVERBUG", {ClientError::No, "x", "SERVERBUG"}, MailError::Unavailable, MailError::other("x")},
      {"INUSE", {ClientError::No, "x", "INUSE"}, MailError::Unavailable, MailError::other("x")},
      {"LIMIT", {ClientError::No, "x", "LIMIT"}, MailError::Unavailable, MailError::other("x")},
      {"PRIVACYREQUIRED", {ClientError::No, "use TLS", "PRIVACYREQUIRED"}, MailError::other("use TLS"),
       MailError::other("use TLS")},
      {"CONTACTADMIN", {ClientError::No, "ask", "CONTACTADMIN"}, MailError::other("ask"), MailError::other("ask")},
      {"BAD naming authentication", {ClientError::Bad, "Authentication failed"},
       MailError::other("Authentication failed"), MailError::other("Authentication failed")},
      {"NO with the secret", {ClientError::No, "no such user s3cret"}, MailError::Authentication,
       MailError::other("no such user " + kBullets)},
      {"lost connection", {ClientError::Io, "closed"}, MailError::Unavailable, MailError::Unavailable},
      {"exchange given up", {ClientError::AuthChallenge, ""}, MailError::other("Unable to parse authentication response"),
       MailError::other("Unable to parse authentication response")},
  };
  // The secret is built from a plain string. The NO row with the secret shows masking before
  // login, while at login the same refusal becomes Authentication and carries no text.
  const SecretForms secret("s3cret");
  for (const Row& row : rows) {
    EXPECT_EQ(map_login_refusal(row.error, secret), row.at_login) << row.name;
    EXPECT_EQ(map_before_login(row.error, secret), row.before_login) << row.name;
  }
}

// The expected value is fixed text, so any change to the separators or the field order of the
// bearer string shows up here.
TEST(Xoauth2, ResponseIsBase64OfTheBearerString) {
  // base64("user=a@b.c\x01" "auth=Bearer t\x01\x01")
  EXPECT_EQ(xoauth2_response("a@b.c", "t"), "dXNlcj1hQGIuYwFhdXRoPUJlYXJlciB0AQE=");
}

// quoted wraps each argument in double quotes and backslash-escapes quote and backslash, so al"ice
// becomes "al\"ice", and an empty argument becomes "". CR, LF and NUL cannot travel in a quoted
// string, so the command is refused rather than altered, and the error text names the byte in
// escaped form.
TEST(Command, QuotesOutsideTextAndRefusesLineBreaks) {
  EXPECT_EQ(*Command("LOGIN").quoted("al\"ice").quoted("p\\w").text(), R"(LOGIN "al\"ice" "p\\w")");
  EXPECT_EQ(*Command("SELECT").quoted("").text(), R"(SELECT "")");
  for (auto [text, shown] : std::vector<std::pair<std::string, std::string>>{
           {"a\rb", "\\r"}, {"a\nb", "\\n"}, {std::string("a\0b", 3), "\\0"}}) {
    // A valid argument comes first, so the rows show that the bad one is still reported, and that
    // the refusal surfaces from text().
    auto line = Command("LOGIN").quoted("user").quoted(text).text();
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().kind, ClientError::InvalidCharacter);
    EXPECT_EQ(line.error().text, shown);
  }
}

}  // namespace
}  // namespace quenrift_mail_core::imap
