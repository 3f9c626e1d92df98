// IMAP failures that no well-behaved server shows, played by a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "imap/session.hpp"
#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::ScriptedServer;

// The 400 ms second time-out keeps the silent and frozen scripts short.
const NetTimeouts kShort{std::chrono::seconds(2), std::chrono::milliseconds(400)};
// The mask the client puts in place of a secret found in server text. It is always four bullets,
// whatever the secret's length: the password "admin" in "Ask your admin" becomes "Ask your " plus
// these four.
const std::string kBullets = "\u2022\u2022\u2022\u2022";

// The scripts expect the login as "alice" by default; the user argument lets one test put a line
// break into the user name.
ImapSettings at(const ScriptedServer& server, ImapSecurity security, std::string user = "alice") {
  return {"localhost", std::move(user), server.port(), security};
}

// Connects, logs in and selects INBOX within one with_connection call. Most rows below fail
// somewhere on that path.
MailResult<FolderStatus> select_inbox(const ImapSettings& settings, const MailLogin& login) {
  return with_connection(settings, login, kShort, [](ImapOps& ops) { return ops.select("INBOX"); });
}

// Substring match over the client's lines, unlike the prefix match elsewhere. "LOGIN" is therefore
// found in any line that contains it, and "s3cret" is found inside a quoted password or a token.
bool sent(const std::vector<std::string>& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// In each row's script, S: lines are what the server sends and C: lines are what it expects from
// the client, with {tag} and {any} standing for the client's tag and any rest of the line.
TEST(ImapScripted, LoginRefusals) {
  struct Row {
    const char* name;
    ImapSecurity security;
    MailLogin login;
    std::string script;
    MailError expected;
  };
  // A BAD to LOGIN is a command the server did not take, so it comes back as other with the
  // server's words, not as Authentication. The echoed password is still a refusal, though quoted
  // and escaped in the server's text. In the XOAUTH2 BAD row the client's own SASL answer, echoed
  // back, is replaced by kBullets in the error text.
  const std::vector<Row> rows{
      {"invalid credentials in any case", ImapSecurity::Plain, MailLogin::password("pw"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN \"alice\" \"pw\"\nS: {tag} NO [AUTHENTICATIONFAILED] INVALID Credentials",
       MailError::Authentication},
      {"too many connections", ImapSecurity::Plain, MailLogin::password("pw"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} NO Too many simultaneous connections", MailError::Authentication},
      {"BAD to everything", ImapSecurity::Plain, MailLogin::password("pw"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} BAD Unknown command", MailError::other("Unknown command")},
      {"echoed password", ImapSecurity::Plain, MailLogin::password("s3cr\"et"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} NO no mailbox for s3cr\\\"et", MailError::Authentication},
      {"echoed XOAUTH2 answer", ImapSecurity::Plain, MailLogin::oauth("tok"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} AUTHENTICATE XOAUTH2\nS: +\nC: {any}\n"
       "S: {tag} BAD Invalid SASL argument: dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==",
       MailError::other("Invalid SASL argument: " + kBullets)},
      {"failure through a continuation", ImapSecurity::Plain, MailLogin::oauth("tok"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} AUTHENTICATE XOAUTH2\nS: + \nC: dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==\n"
       "S: + eyJzdGF0dXMiOiI0MDEifQ==\nC: dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==\nS: {tag} NO [AUTHENTICATIONFAILED] Authentication failed.",
       MailError::Authentication},
      {"connection dropped at login", ImapSecurity::Plain, MailLogin::password("pw"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\n!close", MailError::Unavailable},
      {"garbage greeting", ImapSecurity::Plain, MailLogin::password("pw"),
       "S: )(garbage", MailError::other("Unable to parse status response")},
      {"STARTTLS refused", ImapSecurity::StartTls, MailLogin::password("pw"),
       "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} STARTTLS\nS: {tag} NO TLS is not available here", MailError::other("TLS is not available here")},
      {"PREAUTH before STARTTLS", ImapSecurity::StartTls, MailLogin::password("pw"),
       "S: * PREAUTH logged in already", MailError::other("Encountered unexpected parse response")},
  };
  // A fresh scripted server for each row, so one row's leftovers never reach the next.
  for (const Row& row : rows) {
    ScriptedServer server(row.script);
    auto status = select_inbox(at(server, row.security), row.login);
    ASSERT_FALSE(status.has_value()) << row.name;
    EXPECT_EQ(status.error(), row.expected) << row.name << ": " << status.error();
    auto lines = server.client_lines();
    // An empty errors() shows the client sent exactly the lines each script expected, in order.
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
    // A failed login leaves without LOGOUT, and never falls back to plaintext after a refused STARTTLS.
    EXPECT_FALSE(sent(lines, "LOGOUT")) << row.name;
    // Under StartTls the security setting forbids sending LOGIN before the upgrade, so a refused
    // or broken STARTTLS must end the attempt.
    if (row.security == ImapSecurity::StartTls) {
      EXPECT_FALSE(sent(lines, "LOGIN")) << row.name;
    }
  }
}

// A refused login is read from the protocol: a tagged NO to LOGIN or AUTHENTICATE is the refused login
// whatever its words, unless a response code names another cause. The secret decides nothing: a password
// that happens to stand in the server's text is masked there, and that is all.
TEST(ImapScripted, ARefusedLoginIsReadFromTheProtocol) {
  // The three script heads shared by the rows: a greeting only, a greeting followed by LOGIN, and
  // a greeting followed by an XOAUTH2 exchange awaiting its result.
  const std::string greeting = "S: * OK [CAPABILITY IMAP4rev1] ready\n";
  const std::string login = greeting + "C: {tag} LOGIN {any}\n";
  const std::string xoauth2 = greeting + "C: {tag} AUTHENTICATE XOAUTH2\nS: +\nC: {any}\n";
  struct Row {
    const char* name;
    MailLogin login;
    std::string script;
    MailError expected;
    bool login_sent = true;
  };
  // NO to LOGIN or AUTHENTICATE is Authentication unless a code says otherwise: UNAVAILABLE,
  // SERVERBUG, INUSE and LIMIT give Unavailable. PRIVACYREQUIRED and CONTACTADMIN give other with
  // the server's text, and an unknown code such as ALERT still means Authentication. The last
  // three rows fail before any login goes out, hence login_sent false.
  const std::vector<Row> rows{
      {"NO without a code and without a known word", MailLogin::password("pw"),
       login + "S: {tag} NO LOGIN User name or passwd rejected", MailError::Authentication},
      {"NO whose text says nothing of a login", MailLogin::password("pw"), login + "S: {tag} NO Mailbox is locked",
       MailError::Authentication},
      {"AUTHENTICATIONFAILED", MailLogin::password("pw"),
       login + "S: {tag} NO [AUTHENTICATIONFAILED] Authentication failed.", MailError::Authentication},
      {"AUTHORIZATIONFAILED", MailLogin::password("pw"),
       login + "S: {tag} NO [AUTHORIZATIONFAILED] No such authorization-ID", MailError::Authentication},
      {"EXPIRED", MailLogin::password("pw"), login + "S: {tag} NO [EXPIRED] That password is no longer valid",
       MailError::Authentication},
      {"an unknown code", MailLogin::password("pw"), login + "S: {tag} NO [ALERT] Wrong password",
       MailError::Authentication},
      {"UNAVAILABLE, the password standing in the text", MailLogin::password("retry"),
       login + "S: {tag} NO [UNAVAILABLE] Authentication backend down, please retry", MailError::Unavailable},
      {"SERVERBUG", MailLogin::password("pw"), login + "S: {tag} NO [SERVERBUG] Internal error", MailError::Unavailable},
      {"INUSE", MailLogin::password("pw"), login + "S: {tag} NO [INUSE] Mailbox in use", MailError::Unavailable},
      {"LIMIT", MailLogin::password("pw"), login + "S: {tag} NO [LIMIT] Too many connections", MailError::Unavailable},
      {"UNAVAILABLE to XOAUTH2", MailLogin::oauth("tok"), xoauth2 + "S: {tag} NO [UNAVAILABLE] try later",
       MailError::Unavailable},
      {"XOAUTH2 refused without a code", MailLogin::oauth("tok"), xoauth2 + "S: {tag} NO Invalid token",
       MailError::Authentication},
      {"PRIVACYREQUIRED", MailLogin::password("pw"), login + "S: {tag} NO [PRIVACYREQUIRED] Use TLS first",
       MailError::other("Use TLS first")},
      {"CONTACTADMIN, the password masked", MailLogin::password("admin"),
       login + "S: {tag} NO [CONTACTADMIN] Ask your admin", MailError::other("Ask your " + kBullets)},
      {"BAD naming authentication: a command the server did not take", MailLogin::password("pw"),
       login + "S: {tag} BAD Authentication command malformed", MailError::other("Authentication command malformed")},
      {"BYE greeting with the password in its text", MailLogin::password("busy"), "S: * BYE Too busy",
       MailError::other("Too " + kBullets), false},
      {"BYE greeting naming authentication", MailLogin::password("pw"), "S: * BYE Too many authentication attempts",
       MailError::other("Too many authentication attempts"), false},
      {"STARTTLS refused in words naming authentication", MailLogin::password("pw"),
       greeting + "C: {tag} STARTTLS\nS: {tag} NO Authentication service not ready",
       MailError::other("Authentication service not ready"), false},
  };
  for (const Row& row : rows) {
    ScriptedServer server(row.script);
    // Only the last row's script mentions STARTTLS, so only that row connects with StartTls; every
    // other row uses Plain.
    const bool starttls = row.script.find("STARTTLS") != std::string::npos;
    auto checked = check_login(at(server, starttls ? ImapSecurity::StartTls : ImapSecurity::Plain), row.login, kShort);
    ASSERT_FALSE(checked.has_value()) << row.name;
    EXPECT_EQ(checked.error(), row.expected) << row.name << ": " << checked.error();
    auto lines = server.client_lines();
    // Checks both login commands, so a row whose failure came before the login proves no
    // credentials were sent.
    EXPECT_EQ(sent(lines, "LOGIN") || sent(lines, "AUTHENTICATE"), row.login_sent) << row.name;
    EXPECT_FALSE(sent(lines, "LOGOUT")) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

// A server that announces LOGINDISABLED gets no secret on a plaintext connection, whether it says so in its
// greeting or when asked; the user reads that it wants an encrypted connection. Over STARTTLS the
// plaintext announcement no longer holds, and the login goes out encrypted.
TEST(ImapScripted, LoginDisabledSendsNoSecret) {
  // The exact text the user sees whenever LOGINDISABLED stops a plaintext login, whether password
  // or token.
  const MailError wants_encryption = MailError::other(
      "The server accepts the login only on an encrypted connection. Choose STARTTLS or TLS for incoming mail.");
  // A greeting that announces STARTTLS and LOGINDISABLED together, reused by the upgrade case at
  // the end of this test.
  const std::string cyrus = "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ ID ENABLE STARTTLS LOGINDISABLED] ready";
  struct Row {
    const char* name;
    MailLogin login;
    std::string script;
  };
  // The last row's greeting has no capability list, so the client asks CAPABILITY and finds
  // LOGINDISABLED in the answer. The third row shows the capability names are matched
  // case-insensitively.
  const std::vector<Row> rows{
      {"in the greeting, password", MailLogin::password("s3cret"), cyrus},
      {"in the greeting, token", MailLogin::oauth("tok-s3cret"), cyrus},
      {"in any letter case", MailLogin::password("s3cret"), "S: * OK [CAPABILITY imap4rev1 LoginDisabled] ready"},
      {"answered to CAPABILITY", MailLogin::password("s3cret"),
       "S: * OK ready\nC: {tag} CAPABILITY\nS: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\nS: {tag} OK done"},
  };
  for (const Row& row : rows) {
    ScriptedServer server(row.script);
    auto checked = check_login(at(server, ImapSecurity::Plain), row.login, kShort);
    ASSERT_FALSE(checked.has_value()) << row.name;
    EXPECT_EQ(checked.error(), wants_encryption) << row.name << ": " << checked.error();
    auto lines = server.client_lines();
    // The "s3cret" substring covers both the password and the "tok-s3cret" token, in case either
    // was sent inside some other command.
    EXPECT_FALSE(sent(lines, "LOGIN") || sent(lines, "AUTHENTICATE") || sent(lines, "s3cret")) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }

  // A server that refuses to name its capabilities announces no LOGINDISABLED: the login goes on.
  ScriptedServer unnamed("S: * OK ready\nC: {tag} CAPABILITY\nS: {tag} BAD unknown command\n"
                         "C: {tag} LOGIN \"alice\" \"s3cret\"\nS: {tag} OK in\nC: {tag} LOGOUT\nS: {tag} OK bye");
  auto logged_in = check_login(at(unnamed, ImapSecurity::Plain), MailLogin::password("s3cret"), kShort);
  EXPECT_TRUE(logged_in.has_value()) << logged_in.error();
  EXPECT_TRUE(unnamed.errors().empty()) << unnamed.errors().front();

  // After "!starttls" the script expects LOGIN at once, with no fresh CAPABILITY, so the
  // LOGINDISABLED heard in plaintext is no longer applied once the connection is encrypted.
  ScriptedServer upgraded(cyrus + "\nC: {tag} STARTTLS\nS: {tag} OK Begin TLS\n!starttls\n"
                                  "C: {tag} LOGIN \"alice\" \"s3cret\"\nS: {tag} OK in\nC: {tag} LOGOUT\nS: {tag} OK bye");
  auto checked = check_login(at(upgraded, ImapSecurity::StartTls), MailLogin::password("s3cret"), kShort);
  EXPECT_TRUE(checked.has_value()) << checked.error();
  EXPECT_TRUE(upgraded.errors().empty()) << upgraded.errors().front();
}

// The two layouts of a server that keeps other users' folders beside the user's own: the client asks
// NAMESPACE (learning after the login that the server has it) and takes roles from the personal one only.
TEST(ImapScripted, RolesFollowTheNamespaceAnswer) {
  struct Row {
    const char* name;
    std::string after_login;  // from the LOGIN answer to the LIST answer
    std::vector<std::pair<std::string, std::string>> roles;
  };
  // In the first row the LOGIN answer already announces NAMESPACE, so NAMESPACE goes out at once.
  // The personal prefix "INBOX." gives roles to INBOX.Sent and INBOX.Trash, while user.bob.* and
  // the top-level Spam lie outside it. In the second row the bare OK makes the client ask
  // CAPABILITY. The personal prefix "" keeps Sent, and the "Other Users/" and "Shared Folders/"
  // entries are left out.
  const std::vector<Row> rows{
      {"other users under user.",
       "S: {tag} OK [CAPABILITY IMAP4rev1 NAMESPACE LIST-EXTENDED] in\nC: {tag} NAMESPACE\n"
       "S: * NAMESPACE ((\"INBOX.\" \".\")) ((\"user.\" \".\")) ((\"\" \".\"))\nS: {tag} OK done\n"
       "C: {tag} LIST \"\" *\nS: * LIST (\\HasNoChildren) \".\" INBOX\n"
       "S: * LIST (\\HasNoChildren) \".\" INBOX.Sent\nS: * LIST (\\HasNoChildren) \".\" INBOX.Trash\n"
       "S: * LIST (\\HasNoChildren) \".\" user.bob.Archive\nS: * LIST (\\HasNoChildren) \".\" user.bob.Junk\n"
       "S: * LIST (\\HasNoChildren) \".\" user.bob.Trash\nS: * LIST (\\HasNoChildren) \".\" Spam\n",
       {{"inbox", "INBOX"}, {"sent", "INBOX.Sent"}, {"trash", "INBOX.Trash"}}},
      {"other users under Other Users/, shared under Shared Folders/",
       "S: {tag} OK in\nC: {tag} CAPABILITY\nS: * CAPABILITY IMAP4rev1 NAMESPACE\nS: {tag} OK done\n"
       "C: {tag} NAMESPACE\n"
       "S: * NAMESPACE ((\"\" \"/\")) ((\"Other Users/\" \"/\")) ((\"Shared Folders/\" \"/\"))\nS: {tag} OK done\n"
       "C: {tag} LIST \"\" *\nS: * LIST (\\HasNoChildren) \"/\" INBOX\nS: * LIST (\\HasNoChildren) \"/\" Sent\n"
       "S: * LIST (\\Noselect \\HasChildren) \"/\" \"Other Users\"\n"
       "S: * LIST (\\HasNoChildren) \"/\" \"Other Users/bob/Junk\"\n"
       "S: * LIST (\\HasNoChildren) \"/\" \"Other Users/bob/Archive\"\n"
       "S: * LIST (\\HasNoChildren) \"/\" \"Shared Folders/Spam\"\n",
       {{"inbox", "INBOX"}, {"sent", "Sent"}}},
  };
  for (const Row& row : rows) {
    // Each row fills in only what comes between LOGIN and the end of the LIST; the greeting, the
    // closing OK and the LOGOUT are shared.
    ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready\nC: {tag} LOGIN {any}\n" + row.after_login +
                          "S: {tag} OK listed\nC: {tag} LOGOUT\nS: {tag} OK bye");
    auto junk = fetch_folder(at(server, ImapSecurity::Plain), MailLogin::password("pw"), "junk", kShort);
    ASSERT_TRUE(junk.has_value()) << row.name << ": " << junk.error();
    // No listed folder in the personal namespace has the junk role, so the mailbox comes back
    // empty and the script holds no SELECT: the fetch succeeds without opening a folder.
    EXPECT_EQ(junk->mailbox, "") << row.name;
    EXPECT_EQ(junk->folders, row.roles) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

TEST(ImapScripted, EndlessContinuationsGetThreeAnswers) {
  // Four continuations in a row. The client answers three and treats the fourth as unparseable,
  // leaving before the silence that follows.
  ScriptedServer server(
      "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} AUTHENTICATE XOAUTH2\nS: +\nC: {any}\nS: +\nC: {any}\nS: +\nC: {any}\nS: +\n!silence");
  auto status = select_inbox(at(server, ImapSecurity::Plain), MailLogin::oauth("tok"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), MailError::other("Unable to parse authentication response"));
  // Only AUTHENTICATE and three answers: no fourth answer and no LOGOUT.
  EXPECT_EQ(server.client_lines().size(), 4u);  // AUTHENTICATE and three answers
  EXPECT_TRUE(server.errors().empty());
}

TEST(ImapScripted, SilentServer) {
  struct Row {
    ImapSecurity security;
    MailError expected;
  };
  // Every security mode, TLS from the start included, must turn a server that never speaks into
  // Unavailable within the short time-outs.
  for (const Row& row : std::vector<Row>{
           {ImapSecurity::Plain, MailError::Unavailable},
           {ImapSecurity::StartTls, MailError::Unavailable},
           {ImapSecurity::Ssl, MailError::Unavailable},
           {ImapSecurity::Tls, MailError::Unavailable},
       }) {
    ScriptedServer server("!silence");
    auto status = select_inbox(at(server, row.security), MailLogin::password("pw"));
    ASSERT_FALSE(status.has_value()) << row.security.text();
    EXPECT_EQ(status.error(), row.expected) << row.security.text() << ": " << status.error();
  }
}

TEST(ImapScripted, LineBreakInAnArgumentIsRefusedBeforeSending) {
  ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready");
  // The CR LF in the user name would otherwise end the LOGIN line and start a second command. The
  // client rejects it before writing anything, so the server sees no line at all.
  auto status = select_inbox(at(server, ImapSecurity::Plain, "alice\r\nA9 DELETE INBOX"), MailLogin::password("pw"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), MailError::other("Invalid character in input: '\\r'"));
  EXPECT_TRUE(server.client_lines().empty());
}

TEST(ImapScripted, BytesInjectedBeforeTheTlsUpgradeAreDropped) {
  // A man in the middle appends a forged "login done" after the server's OK; it arrived in plaintext and
  // must never be read as if it came over TLS.
  ScriptedServer server(
      "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} STARTTLS\nS: {tag} OK Begin TLS now\\r\\nA2 OK LOGIN completed\n!starttls\n"
      "C: {tag} LOGIN {any}\nS: {tag} NO [AUTHENTICATIONFAILED] Authentication failed.");
  auto status = select_inbox(at(server, ImapSecurity::StartTls), MailLogin::password("pw"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), MailError::Authentication);
  EXPECT_TRUE(server.errors().empty());
}

TEST(ImapScripted, StartTlsReadsNoGreetingAfterTheUpgrade) {
  // The script sends nothing after the upgrade and expects LOGIN straight away. A client that
  // waited for a second greeting would run into the short time-out instead.
  ScriptedServer server(
      "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} STARTTLS\nS: {tag} OK Begin TLS\n!starttls\nC: {tag} LOGIN \"alice\" \"pw\"\n"
      "S: {tag} OK done\nC: {tag} SELECT \"INBOX\"\nS: * 2 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK selected\n"
      "C: {tag} LOGOUT\nS: * BYE\nS: {tag} OK bye");
  auto status = select_inbox(at(server, ImapSecurity::StartTls), MailLogin::password("pw"));
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->exists, 2u);
  EXPECT_EQ(status->uid_validity, 7u);
  EXPECT_TRUE(server.errors().empty());
}

TEST(ImapScripted, LogoutNeverChangesTheResult) {
  const std::string login = "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\n";
  struct Row {
    const char* name;
    std::string rest;
    bool succeeds;
  };
  // Once SELECT has decided the result, LOGOUT is still sent, but a BAD, a dropped connection or
  // garbage in answer to it leaves both the success and the "Mailbox doesn't exist" failure as
  // they were.
  for (const Row& row : std::vector<Row>{
           {"success, LOGOUT refused", "C: {tag} SELECT {any}\nS: * OK [UIDVALIDITY 1] x\nS: {tag} OK s\nC: {tag} LOGOUT\nS: {tag} BAD no", true},
           {"success, LOGOUT dropped", "C: {tag} SELECT {any}\nS: * OK [UIDVALIDITY 1] x\nS: {tag} OK s\nC: {tag} LOGOUT\n!close", true},
           {"failure, LOGOUT garbage", "C: {tag} SELECT {any}\nS: {tag} NO Mailbox doesn't exist\nC: {tag} LOGOUT\nS: )))", false},
       }) {
    ScriptedServer server(login + row.rest);
    auto status = select_inbox(at(server, ImapSecurity::Plain), MailLogin::password("pw"));
    EXPECT_EQ(status.has_value(), row.succeeds) << row.name;
    if (!row.succeeds) {
      EXPECT_EQ(status.error(), MailError::other("Mailbox doesn't exist")) << row.name;
    }
    EXPECT_TRUE(sent(server.client_lines(), "LOGOUT")) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name;
  }
}

TEST(ImapScripted, MoveFallsBackOnlyWhenTheServerRefusesInItsOwnWords) {
  // Both MOVE and UIDPLUS are announced with the login, so any fallback seen below comes from the
  // MOVE refusal alone.
  const std::string login = "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] in\n";
  struct Row {
    const char* name;
    std::string rest;
    std::optional<MailError> expected;  // none: moved
    std::vector<std::string> commands;  // after LOGIN, LOGOUT left out
  };
  // Only BAD to UID MOVE brings the COPY, STORE and UID EXPUNGE fallback. A lost connection gives
  // Unavailable with no fallback, and a NO naming authentication gives Authentication with no
  // fallback. When the fallback's COPY is refused, the server's text without its OVERQUOTA code
  // becomes the error.
  const std::vector<Row> rows{
      {"MOVE announced but refused",
       "C: {tag} UID MOVE 42 \"Archive\"\nS: {tag} BAD Unknown command MOVE\nC: {tag} UID COPY 42 \"Archive\"\n"
       "S: {tag} OK [COPYUID 1 42 7] copied\nC: {tag} UID STORE 42 +FLAGS (\\Deleted)\n"
       "S: * 3 FETCH (UID 42 FLAGS (\\Deleted))\nS: {tag} OK stored\nC: {tag} UID EXPUNGE 42\nS: * 3 EXPUNGE\n"
       "S: {tag} OK expunged",
       std::nullopt,
       {"UID MOVE 42 \"Archive\"", "UID COPY 42 \"Archive\"", "UID STORE 42 +FLAGS (\\Deleted)", "UID EXPUNGE 42"}},
      {"connection lost during MOVE", "C: {tag} UID MOVE 42 {any}\n!close", MailError::Unavailable,
       {"UID MOVE 42 \"Archive\""}},
      {"refusal naming authentication", "C: {tag} UID MOVE 42 {any}\nS: {tag} NO Please authenticate again",
       MailError::Authentication, {"UID MOVE 42 \"Archive\""}},
      {"copy refused", "C: {tag} UID MOVE 42 {any}\nS: {tag} BAD no move\nC: {tag} UID COPY 42 {any}\nS: {tag} NO [OVERQUOTA] Quota exceeded",
       MailError::other("Quota exceeded"), {"UID MOVE 42 \"Archive\"", "UID COPY 42 \"Archive\""}},
  };
  for (const Row& row : rows) {
    ScriptedServer server(login + row.rest);
    auto moved = with_connection(at(server, ImapSecurity::Plain), MailLogin::password("pw"), kShort,
                                 [](ImapOps& ops) { return ops.uid_move_to(42, "Archive"); });
    if (row.expected) {
      ASSERT_FALSE(moved.has_value()) << row.name;
      EXPECT_EQ(moved.error(), *row.expected) << row.name << ": " << moved.error();
    } else {
      EXPECT_TRUE(moved.has_value()) << row.name << ": " << moved.error();
    }
    std::vector<std::string> commands;
    for (const std::string& line : server.client_lines()) {
      // Drops the tag as in commands(); LOGIN and LOGOUT are left out so each row lists only the
      // move's own commands.
      std::string command = line.substr(line.find(' ') + 1);
      if (command.starts_with("LOGIN") || command == "LOGOUT") continue;
      commands.push_back(command);
    }
    EXPECT_EQ(commands, row.commands) << row.name;
  }
}

// MOVE goes out only where the server announced it, UID EXPUNGE only under UIDPLUS. Without UIDPLUS a
// plain EXPUNGE would also remove what another client flagged deleted, so it goes out only when the
// original is the one message flagged so. Once the copy exists, the move is done: nothing after it is
// reported as a failure, or the user would move the message again and leave a second copy.
TEST(ImapScripted, MoveSendsOnlyAnnouncedCommands) {
  // Script pieces shared by the rows below: COPY accepted, then the original flagged deleted.
  const std::string copy = "C: {tag} UID COPY 42 \"Trash\"\nS: {tag} OK copied\n";
  const std::string store =
      "C: {tag} UID STORE 42 +FLAGS (\\Deleted)\nS: * 3 FETCH (UID 42 FLAGS (\\Deleted))\nS: {tag} OK stored\n";
  const std::vector<std::string> copied{"UID COPY 42 \"Trash\"", "UID STORE 42 +FLAGS (\\Deleted)"};
  // The commands every fallback row starts with, COPY then STORE, followed by what that row adds.
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> all = copied;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Row {
    const char* name;
    std::string capabilities;  // announced with the login's OK; empty: asked for with CAPABILITY
    std::string rest;
    std::optional<MailError> expected;  // none: moved
    std::vector<std::string> commands;  // after LOGIN, LOGOUT left out
  };
  // Without UIDPLUS the client runs UID SEARCH DELETED and sends a plain EXPUNGE only when the
  // answer is exactly 42. With "7 42", or a refused search, nothing is expunged and the move still
  // succeeds. Once COPY has succeeded, a refused STORE, a refused UID EXPUNGE or a lost connection
  // is still reported as a move. Only a failure of the COPY itself is an error.
  const std::vector<Row> rows{
      {"MOVE", "[CAPABILITY IMAP4rev1 MOVE]", "C: {tag} UID MOVE 42 \"Trash\"\nS: * 3 EXPUNGE\nS: {tag} OK moved",
       std::nullopt, {"UID MOVE 42 \"Trash\""}},
      {"UIDPLUS without MOVE", "[CAPABILITY IMAP4rev1 UIDPLUS]",
       copy + store + "C: {tag} UID EXPUNGE 42\nS: * 3 EXPUNGE\nS: {tag} OK expunged", std::nullopt,
       plus({"UID EXPUNGE 42"})},
      {"neither, the original the only one flagged deleted", "[CAPABILITY IMAP4rev1]",
       copy + store + "C: {tag} UID SEARCH DELETED\nS: * SEARCH 42\nS: {tag} OK searched\n"
                      "C: {tag} EXPUNGE\nS: * 3 EXPUNGE\nS: {tag} OK expunged",
       std::nullopt, plus({"UID SEARCH DELETED", "EXPUNGE"})},
      {"neither, another message flagged deleted too", "[CAPABILITY IMAP4rev1]",
       copy + store + "C: {tag} UID SEARCH DELETED\nS: * SEARCH 7 42\nS: {tag} OK searched", std::nullopt,
       plus({"UID SEARCH DELETED"})},
      {"neither, announced when asked", "",
       "C: {tag} CAPABILITY\nS: * CAPABILITY IMAP4rev1 NAMESPACE ID IDLE LITERAL+ UNSELECT\nS: {tag} OK done\n" + copy +
           store + "C: {tag} UID SEARCH DELETED\nS: * SEARCH 7 42\nS: {tag} OK searched",
       std::nullopt, plus({"UID SEARCH DELETED"})},
      {"neither, the search refused", "[CAPABILITY IMAP4rev1]",
       copy + store + "C: {tag} UID SEARCH DELETED\nS: {tag} BAD not now", std::nullopt,
       plus({"UID SEARCH DELETED"})},
      {"UID EXPUNGE refused after the copy", "[CAPABILITY IMAP4rev1 UIDPLUS]",
       copy + store + "C: {tag} UID EXPUNGE 42\nS: {tag} NO [CANNOT] not today", std::nullopt,
       plus({"UID EXPUNGE 42"})},
      {"flag refused after the copy", "[CAPABILITY IMAP4rev1 UIDPLUS]",
       copy + "C: {tag} UID STORE 42 {any}\nS: {tag} NO [READ-ONLY] read-only folder", std::nullopt, copied},
      {"connection lost after the copy", "[CAPABILITY IMAP4rev1]", copy + "C: {tag} UID STORE 42 {any}\n!close",
       std::nullopt, copied},
      {"copy refused", "[CAPABILITY IMAP4rev1]", "C: {tag} UID COPY 42 {any}\nS: {tag} NO [TRYCREATE] no such folder",
       MailError::other("no such folder"), {"UID COPY 42 \"Trash\""}},
      {"connection lost during the copy", "[CAPABILITY IMAP4rev1]", "C: {tag} UID COPY 42 {any}\n!close",
       MailError::Unavailable, {"UID COPY 42 \"Trash\""}},
  };
  for (const Row& row : rows) {
    // An empty capabilities field gives a bare "OK in", so the client has to ask CAPABILITY, as
    // the "announced when asked" row scripts.
    std::string ok = row.capabilities.empty() ? "OK in" : "OK " + row.capabilities + " in";
    ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} " + ok + "\n" + row.rest);
    auto moved = with_connection(at(server, ImapSecurity::Plain), MailLogin::password("pw"), kShort,
                                 [](ImapOps& ops) { return ops.uid_move_to(42, "Trash"); });
    if (row.expected) {
      ASSERT_FALSE(moved.has_value()) << row.name;
      EXPECT_EQ(moved.error(), *row.expected) << row.name << ": " << moved.error();
    } else {
      EXPECT_TRUE(moved.has_value()) << row.name << ": " << moved.error();
    }
    std::vector<std::string> commands;
    for (const std::string& line : server.client_lines()) {
      std::string command = line.substr(line.find(' ') + 1);
      // CAPABILITY is left out as well, so rows compare only the commands of the move.
      if (command.starts_with("LOGIN") || command == "LOGOUT" || command == "CAPABILITY") continue;
      commands.push_back(command);
    }
    EXPECT_EQ(commands, row.commands) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

// The commands after LOGIN, tags and the login itself left out.
std::vector<std::string> commands_after_login(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  for (const std::string& line : lines) {
    std::string command = line.substr(line.find(' ') + 1);
    if (!command.starts_with("LOGIN")) commands.push_back(command);
  }
  return commands;
}

TEST(ImapScripted, AConnectionIsNeverUsedAfterAnUnparseableResponse) {
  // Each answer leaves unread lines behind; a client that went on would read them as the answer to its
  // next command. After such an answer nothing more goes out: no further command and no LOGOUT.
  const std::string login = "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1 MOVE] in\n";
  const std::string selected = "C: {tag} SELECT \"INBOX\"\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n";
  const MailError unparseable = MailError::other("Unable to parse status response");
  struct Row {
    const char* name;
    std::string rest;
    std::function<MailResult<void>(const ImapSettings&)> run;
    MailError expected;
    std::vector<std::string> commands;
  };
  // Returns a runner bound to one role key, so each row can hold its own operation in a uniform
  // function.
  auto folder = [](std::string key) {
    return [key](const ImapSettings& settings) -> MailResult<void> {
      auto snapshot = fetch_folder(settings, MailLogin::password("pw"), key, kShort);
      if (!snapshot) return std::unexpected(snapshot.error());
      return {};
    };
  };
  auto body = [](const ImapSettings& settings) -> MailResult<void> {
    // UIDVALIDITY 7 and uid 4 match the selected script and its FETCH line.
    auto read = fetch_body(settings, MailLogin::password("pw"), "INBOX", 7, 4, kShort);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  auto select = [](const ImapSettings& settings) -> MailResult<void> {
    auto status = select_inbox(settings, MailLogin::password("pw"));
    if (!status) return std::unexpected(status.error());
    return {};
  };
  auto move = [](const ImapSettings& settings) {
    return with_connection(settings, MailLogin::password("pw"), kShort,
                           [](ImapOps& ops) { return ops.uid_move_to(4, "Archive"); });
  };
  // Each script packs what should be several answers into one server line with escaped CR LF. A
  // client that read on would take the later parts as the next answer. 99999999999 EXISTS is
  // beyond a 32-bit count. A tagged OK under another tag is an unexpected response, not a parse
  // failure. Garbage in answer to MOVE gets no COPY fallback.
  const std::vector<Row> rows{
      {"LIST entry whose literal breaks its quoted name",
       "C: {tag} LIST \"\" *\nS: * LIST () \"/\" \"a {2}\\r\\nbc\"\\r\\n* LIST (\\Sent) \"/\" Sent\\r\\n{tag} OK listed\n",
       folder("inbox"), unparseable, {"LIST \"\" *"}},
      {"FETCH with an unclosed list",
       selected + "C: {tag} UID FETCH 4 BODY.PEEK[]\nS: * 1 FETCH (UID 4 BODY[] \"x\"\\r\\n{tag} OK fetched\n", body,
       unparseable, {"SELECT \"INBOX\"", "UID FETCH 4 BODY.PEEK[]"}},
      {"SELECT with garbage after EXISTS",
       "C: {tag} SELECT \"INBOX\"\nS: * 3 EXISTS )\\r\\n* OK [UIDVALIDITY 7] ok\\r\\n{tag} OK sel\n", select, unparseable,
       {"SELECT \"INBOX\""}},
      {"SELECT with a count that does not fit",
       "C: {tag} SELECT \"INBOX\"\nS: * 99999999999 EXISTS\nS: {tag} OK sel\n", select, unparseable,
       {"SELECT \"INBOX\""}},
      {"answer under another tag", "C: {tag} SELECT \"INBOX\"\nS: A99 OK sel\\r\\n{tag} OK sel\n", select,
       MailError::other("Encountered unexpected parse response"), {"SELECT \"INBOX\""}},
      {"MOVE answered with garbage: no fallback either",
       "C: {tag} UID MOVE 4 \"Archive\"\nS: )(\\r\\n{tag} OK moved\n", move, unparseable, {"UID MOVE 4 \"Archive\""}},
  };
  for (const Row& row : rows) {
    ScriptedServer server(login + row.rest);
    auto result = row.run(at(server, ImapSecurity::Plain));
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.expected) << row.name << ": " << result.error();
    EXPECT_EQ(commands_after_login(server.client_lines()), row.commands) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

TEST(ImapScripted, AFrozenServerCostsOneTimeOutAndNoLogout) {
  // The server stops in the middle of an answer. The read that times out is the last thing done on the
  // connection: no LOGOUT waits a second time on a connection that already timed out.
  const NetTimeouts timeouts{std::chrono::seconds(2), std::chrono::milliseconds(1000)};
  const std::string login = "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\n";
  struct Row {
    const char* name;
    std::string rest;
    std::function<MailResult<void>(ImapOps&)> work;
  };
  // The second script announces a 100-byte literal and sends only a header before falling silent,
  // so the time-out strikes inside the literal.
  const std::vector<Row> rows{
      {"frozen in SELECT", "C: {tag} SELECT {any}\nS: * 3 EXISTS\n!silence",
       [](ImapOps& ops) -> MailResult<void> {
         if (auto status = ops.select("INBOX"); !status) return std::unexpected(status.error());
         return {};
       }},
      {"frozen inside a message literal",
       "C: {tag} SELECT {any}\nS: * OK [UIDVALIDITY 7] ok\\r\\n{tag} OK sel\nC: {tag} UID FETCH 4 {any}\n"
       "S: * 1 FETCH (UID 4 BODY[] {100}\\r\\nSubject: partial\n!silence",
       [](ImapOps& ops) -> MailResult<void> {
         if (auto status = ops.select("INBOX"); !status) return std::unexpected(status.error());
         if (auto body = ops.uid_fetch_body(4); !body) return std::unexpected(body.error());
         return {};
       }},
  };
  for (const Row& row : rows) {
    ScriptedServer server(login + row.rest);
    auto started = std::chrono::steady_clock::now();
    auto result = with_connection(at(server, ImapSecurity::Plain), MailLogin::password("pw"), timeouts, row.work);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), MailError::Unavailable) << row.name;
    // The whole call cannot end before one read time-out has passed.
    EXPECT_GE(waited, timeouts.io) << row.name;
    // From the moment the server stopped sending to the client's hang-up, so that a slow exchange before
    // it does not count: one time-out, with three quarters of one left for a busy machine.
    auto quiet = server.quiet_until_hang_up();
    ASSERT_TRUE(quiet.has_value()) << row.name << ": the client never hung up";
    // With io at 1000 ms the bound is 1750 ms. A second wait, such as for a LOGOUT answer, would
    // reach at least 2000 ms from the moment the server went quiet.
    EXPECT_LT(*quiet, timeouts.io * 7 / 4) << row.name << ": one time-out, not two";
    EXPECT_FALSE(sent(server.client_lines(), "LOGOUT")) << row.name;
  }
}

// "{90}" and "{2024}" close status text, not a line announcing a literal. Read as literals, they
// would have the client wait for bytes that never come, and the LOGOUT exchange would go wrong.
TEST(ImapScripted, StatusTextEndingInBracesIsNoLiteral) {
  // The server's own text comes back at once, and the connection stays good for LOGOUT.
  ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\nC: {tag} SELECT {any}\n"
                        "S: * OK [ALERT] Quota at {90}\nS: {tag} NO Mailbox doesn't exist: Projects{2024}\n"
                        "C: {tag} LOGOUT\nS: * BYE\nS: {tag} OK bye");
  auto status = select_inbox(at(server, ImapSecurity::Plain), MailLogin::password("pw"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), MailError::other("Mailbox doesn't exist: Projects{2024}"));
  EXPECT_TRUE(server.errors().empty()) << server.errors().front();
  EXPECT_TRUE(sent(server.client_lines(), "LOGOUT"));
}

TEST(ImapScripted, LongServerTextComesBackCutToOneLine) {
  std::string text(500, 'x');
  ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\nC: {tag} SELECT {any}\nS: {tag} NO " + text);
  auto status = select_inbox(at(server, ImapSecurity::Plain), MailLogin::password("pw"));
  ASSERT_FALSE(status.has_value());
  // 500 characters of server text come back cut to the first 240.
  EXPECT_EQ(status.error(), MailError::other(std::string(240, 'x')));
}

}  // namespace
}  // namespace quenrift_mail_core::imap

namespace quenrift_mail_core::imap {
namespace {

// A login whose OK carries capabilities, so no CAPABILITY command appears in these scripts.
const std::string kLoggedIn = "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\n";
// Selects INBOX with UIDVALIDITY 7, the value the following tests pass as the stored one.
const std::string kSelected = "C: {tag} SELECT \"INBOX\"\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n";

// A FETCH answer carrying a whole message as a literal, as one script line.
std::string body_answer(std::uint32_t uid, const std::string& raw) {
  std::string escaped;
  // Escapes CR and LF as backslash sequences so the whole message fits on one script line.
  for (char c : raw) escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  // The literal size is taken from the raw, unescaped bytes. For "Subject: x\r\n\r\nbody\r\n" it
  // is {20}: ten characters, three CR LF pairs and "body". The sequence number is set equal to the
  // uid.
  return "S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(raw.size()) + "}\\r\\n" + escaped + ")\n";
}

TEST(MessageOpsScripted, UidValidityIsCheckedBeforeAnything) {
  struct Row {
    const char* name;
    std::string select_answer;
    std::uint32_t stored;
    MailError expected;
  };
  // A missing UIDVALIDITY gets its own message. 8 against a stored 7 is MailboxChanged, and a
  // stored 0 is MailboxChanged even when the server reports 7. A SELECT refusal passes its text
  // through. Each script goes from SELECT straight to LOGOUT, so no STORE is sent in any of these
  // cases.
  for (const Row& row : std::vector<Row>{
           {"not reported", "S: * 1 EXISTS\nS: {tag} OK sel\n", 7, MailError::other("The server did not report UIDVALIDITY.")},
           {"changed", "S: * OK [UIDVALIDITY 8] ok\nS: {tag} OK sel\n", 7, MailError::MailboxChanged},
           {"never stored", "S: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n", 0, MailError::MailboxChanged},
           {"folder gone", "S: {tag} NO Mailbox doesn't exist: Old\n", 7, MailError::other("Mailbox doesn't exist: Old")},
       }) {
    ScriptedServer server(kLoggedIn + "C: {tag} SELECT \"INBOX\"\n" + row.select_answer + "C: {tag} LOGOUT\nS: {tag} OK bye");
    // The empty mailbox argument still meets a script that expects SELECT "INBOX", with uid 5
    // never reached.
    auto seen = flag_seen(at(server, ImapSecurity::Plain), MailLogin::password("pw"), "", row.stored, 5, kShort);
    ASSERT_FALSE(seen.has_value()) << row.name;
    EXPECT_EQ(seen.error(), row.expected) << row.name;
    EXPECT_TRUE(server.errors().empty()) << row.name << ": " << server.errors().front();
  }
}

TEST(MessageOpsScripted, ReadOnlyFolderStillShowsTheMessage) {
  const std::string raw = "To: Bob <BOB@example.test>\r\nSubject: hi\r\n\r\nHello Bob\r\n";
  // The body comes from BODY.PEEK, which leaves the seen flag alone; the separate STORE of \Seen
  // is refused as read-only.
  ScriptedServer server(kLoggedIn + kSelected + "C: {tag} UID FETCH 1 BODY.PEEK[]\n" + body_answer(1, raw) +
                        "S: {tag} OK fetched\nC: {tag} UID STORE 1 +FLAGS (\\Seen)\nS: {tag} NO [READ-ONLY] Mailbox is read-only\n"
                        "C: {tag} LOGOUT\nS: {tag} OK bye");
  auto read = fetch_body(at(server, ImapSecurity::Plain), MailLogin::password("pw"), "INBOX", 7, 1, kShort);
  ASSERT_TRUE(read.has_value()) << read.error();
  // A refused STORE makes the read not fail; it only reports that the message was not marked seen.
  EXPECT_FALSE(read->seen_marked);
  EXPECT_EQ(read->text, "Hello Bob");
  EXPECT_EQ(read->to, std::vector<std::string>{"bob@example.test"});
  EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

TEST(MessageOpsScripted, MissingBodyIsAGoneMessage) {
  // A tagged OK with no FETCH data means the uid no longer exists in the folder.
  ScriptedServer server(kLoggedIn + kSelected +
                        "C: {tag} UID FETCH 9 BODY.PEEK[]\nS: {tag} OK nothing\nC: {tag} LOGOUT\nS: {tag} OK bye");
  auto read = fetch_body(at(server, ImapSecurity::Plain), MailLogin::password("pw"), "INBOX", 7, 9, kShort);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), MailError::other("That message is no longer in the inbox."));
}

TEST(MessageOpsScripted, PrefetchKeepsWhatWasReadBeforeAFailure) {
  const std::string raw = "Subject: x\r\n\r\nbody\r\n";
  struct Row {
    const char* name;
    std::string rest;
    std::optional<MailError> error;
    std::vector<std::uint32_t> read;
  };
  // A connection lost after some bodies keeps those bodies and reports success. A loss before the
  // first body is Unavailable. Uids whose FETCH returns no data are skipped without an error.
  const std::vector<Row> rows{
      {"third fails", "C: {tag} UID FETCH 1 BODY.PEEK[]\n" + body_answer(1, raw) + "S: {tag} OK f\n" +
                          "C: {tag} UID FETCH 2 BODY.PEEK[]\n" + body_answer(2, raw) + "S: {tag} OK f\n" +
                          "C: {tag} UID FETCH 3 BODY.PEEK[]\n!close",
       std::nullopt, {1, 2}},
      {"first fails", "C: {tag} UID FETCH 1 BODY.PEEK[]\n!close", MailError::Unavailable, {}},
      {"gone messages are skipped", "C: {tag} UID FETCH 1 BODY.PEEK[]\nS: {tag} OK none\n"
                                    "C: {tag} UID FETCH 2 BODY.PEEK[]\n" + body_answer(2, raw) + "S: {tag} OK f\n"
                                    "C: {tag} UID FETCH 3 BODY.PEEK[]\nS: {tag} OK none\nC: {tag} LOGOUT\nS: {tag} OK bye",
       std::nullopt, {2}},
  };
  for (const Row& row : rows) {
    ScriptedServer server(kLoggedIn + kSelected + row.rest);
    // Uid 0 is skipped: every script starts with UID FETCH 1. The callback returns true on each
    // call.
    auto bodies = prefetch_bodies(at(server, ImapSecurity::Plain), MailLogin::password("pw"), "INBOX", 7, {0, 1, 2, 3},
                                  [] { return true; }, kShort);
    if (row.error) {
      ASSERT_FALSE(bodies.has_value()) << row.name;
      EXPECT_EQ(bodies.error(), *row.error) << row.name;
      continue;
    }
    ASSERT_TRUE(bodies.has_value()) << row.name << ": " << bodies.error();
    std::vector<std::uint32_t> read;
    for (const PrefetchedBody& body : *bodies) read.push_back(body.uid);
    EXPECT_EQ(read, row.read) << row.name;
  }
}

TEST(MessageOpsScripted, PrefetchWithoutUidsNeverConnects) {
  ImapSettings nowhere{"bad host", "u", 9, ImapSecurity::Plain};
  // Only zero uids leave nothing to fetch, so an empty result comes back without touching the
  // unreachable "bad host" on port 9.
  auto bodies = prefetch_bodies(nowhere, MailLogin::password("pw"), "INBOX", 7, {0, 0}, [] { return true; }, kShort);
  ASSERT_TRUE(bodies.has_value());
  EXPECT_TRUE(bodies->empty());
}

}  // namespace
}  // namespace quenrift_mail_core::imap
