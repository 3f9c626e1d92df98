// Hostile servers against the operations the program calls: each row plays one misbehaviour at the stage
// where it matters and states the outcome. Whatever the server does, the operation ends in a MailError
// (its code, or the server's own sentence without the secret), costs at most one time-out, and sends
// nothing more on a connection whose exchange it could not follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imap/client.hpp"
#include "imap/session.hpp"
#include "peers.hpp"
#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"

namespace {

// A script line may not hold a NUL byte in a C++ literal comfortably: "<NUL>" stands for one.
std::string with_nul(std::string text) {
  // Each pass replaces the five bytes of "<NUL>" with one NUL byte at `at`, so the next search
  // starts just past that byte. For example, "a<NUL>b<NUL>" becomes "a", NUL, "b", NUL: the first
  // hit is at 1, the search goes on from 2 and finds the second marker at 3.
  for (std::size_t at = text.find("<NUL>"); at != std::string::npos; at = text.find("<NUL>", at + 1))
    text.replace(at, 5, std::string(1, '\0'));
  // The text comes back with no marker left, and every other byte is unchanged.
  return text;
}

}  // namespace

namespace quenrift_mail_core::imap {
namespace {

using quenrift_test::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Short time-outs keep the rows that wait for one to about a second each; play's timing bound is
// measured in `kShort.io`.
const NetTimeouts kShort{std::chrono::seconds(2), std::chrono::milliseconds(1000)};
// The password every IMAP login in these rows uses; play checks that no error text the client
// returns holds it.
const std::string kSecret = "s3cret-pw";
// One login value shared by all operations, so the scripts can expect the same LOGIN line
// everywhere.
const MailLogin kLogin = MailLogin::password(kSecret);

// The texts below are the errors the operations return for these cases; rows compare them with
// MailError equality, so a change to any of these sentences must be made here too.
const MailError kUnparseable = MailError::other("Unable to parse status response");
const MailError kUnexpected = MailError::other("Encountered unexpected parse response");
// Returned when SELECT gives no UIDVALIDITY the client can use, which includes 0, negative values
// and values past 32 bits.
const MailError kNoValidity = MailError::other("The server did not report UIDVALIDITY.");
// What fetch_body and fetch_file report when the answer holds no usable body for the UID asked.
const MailError kGone = MailError::other("That message is no longer in the inbox.");
// Returned before any LOGIN goes out when the capabilities announce LOGINDISABLED on a plain
// connection.
const MailError kLoginNeedsEncryption = MailError::other(
    "The server accepts the login only on an encrypted connection. Choose STARTTLS or TLS for incoming mail.");

// Whether any line the client sent contains `part` anywhere in it; the rows use it to tell whether
// LOGOUT or the message's own lines went out.
bool sent(const std::vector<std::string>& lines, std::string_view part) {
  // A substring test, so "LOGOUT" also matches a line that merely contains that word.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Settings that point an operation at the scripted server on localhost as user alice; security
// stays Plain unless a row chooses STARTTLS or TLS.
ImapSettings at(const ScriptedServer& server, ImapSecurity security = ImapSecurity::Plain) {
  // The port comes from the running server, so rows never depend on a fixed port.
  return {"localhost", "alice", server.port(), security};
}

// --- the operations and their conversations ----------------------------------------------------------------

const std::string kGreet = "S: * OK [CAPABILITY IMAP4rev1] ready\n";
// The client's LOGIN with the password quoted, then an OK that announces MOVE, which the move rows
// rely on.
const std::string kLoginOk = "C: {tag} LOGIN \"alice\" \"" + kSecret + "\"\nS: {tag} OK [CAPABILITY IMAP4rev1 MOVE] in\n";
// The prefix of every conversation that reaches an operation's own commands.
const std::string kLoggedIn = kGreet + kLoginOk;
// The validity 7 matches the 7 the message operations pass as the expected UIDVALIDITY; a select
// answering 8 instead ends in MailboxChanged, as SelectAnswersWithBadNumbers shows.
const std::string kSelect = "C: {tag} SELECT \"INBOX\"\nS: * 5 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n";
// A clean ending: the client's LOGOUT, the server's BYE and the tagged OK.
const std::string kLogout = "C: {tag} LOGOUT\nS: * BYE\nS: {tag} OK bye\n";
// fetch_folder lists the folders before it selects one, so the folder rows put this before
// kSelect.
const std::string kList = "C: {tag} LIST \"\" *\nS: * LIST (\\Sent) \"/\" Sent\nS: {tag} OK listed\n";
// The exact FETCH line fetch_folder sends after UID SEARCH. The preview is the first 8192 bytes of
// the text, read with PEEK so the message is not marked seen.
const std::string kSummary =
    "FETCH 1:* (UID FLAGS ENVELOPE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)] "
    "BODY.PEEK[TEXT]<0.8192>)";
// It is 22 bytes (13 + 2 + 7). Its body "Hello" is what TheMessageShownIsTheOneAsked expects as
// the read text, without the line end.
const std::string kPlainBody = "Subject: hi\r\n\r\nHello\r\n";
// A multipart/mixed message with one text part and an attachment a.txt whose content is "file
// bytes", which kFile checks byte for byte.
const std::string kWithFile =
    "Subject: f\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
    "--b\r\nContent-Type: text/plain; name=a.txt\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\n"
    "file bytes\r\n--b--\r\n";

// Turns each CR and LF into the two characters backslash-r and backslash-n so that a raw message
// fits on one script line; NUL and 8-bit bytes pass through as they are.
std::string escaped(const std::string& raw) {
  // Built one character at a time; the input is small test data.
  std::string out;
  // CR and LF are the only bytes rewritten.
  for (char c : raw) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// "* seq FETCH (UID uid BODY[] {n}…)" as one script line.
std::string body_answer(std::uint32_t sequence, std::uint32_t uid, const std::string& raw) {
  // The literal size is `raw.size()` taken before escaping, so it counts the bytes that really go
  // out: kPlainBody gives "{22}" although its escaped form is longer.
  return "S: * " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(raw.size()) + "}\\r\\n" + escaped(raw) + ")\n";
}

// One operation under test, with its result reduced to success or a MailError, so that every
// operation fits the same row tables.
struct Op {
  const char* name;
  // Takes the settings, so each row can aim the operation at its own server and security.
  std::function<MailResult<void>(const ImapSettings&)> run;
};

// Only logs in and out; it never selects a folder, so it takes part in the greeting and login rows
// only.
const Op kCheck{"check_login", [](const ImapSettings& s) { return check_login(s, kLogin, kShort); }};
// The snapshot is dropped; only whether the operation failed, and how, matters to play.
const Op kFolder{"fetch_folder", [](const ImapSettings& s) -> MailResult<void> {
                   // Opens the folder whose role is "inbox", the key play_folder also uses by
                   // default.
                   auto snapshot = fetch_folder(s, kLogin, "inbox", kShort);
                   if (!snapshot) return std::unexpected(snapshot.error());
                   return {};
                 }};
// Reads UID 4 from INBOX, expecting validity 7; a good read is followed by a STORE of \Seen, as
// main_commands scripts it.
const Op kBody{"fetch_body", [](const ImapSettings& s) -> MailResult<void> {
                 auto read = fetch_body(s, kLogin, "INBOX", 7, 4, kShort);
                 if (!read) return std::unexpected(read.error());
                 return {};
               }};
// Asks for the file named a.txt at index 0 of message UID 4.
const Op kFile{"fetch_file", [](const ImapSettings& s) -> MailResult<void> {
                 auto bytes = fetch_file(s, kLogin, "INBOX", 7, 4, "a.txt", 0, kShort);
                 if (!bytes) return std::unexpected(bytes.error());
                 // A wrong content becomes an error that carries the bytes, so a row that expects
                 // success fails with what was read.
                 if (*bytes != "file bytes") return std::unexpected(MailError::other("wrong bytes: " + *bytes));
                 return {};
               }};
// Sets \Flagged on UID 4; the server's untagged FETCH that echoes the flags is part of a good
// answer.
const Op kFlag{"set_message_flag",
               [](const ImapSettings& s) { return set_message_flag(s, kLogin, "INBOX", 7, 4, "Flagged", true, kShort); }};
// A good answer carries COPYUID and an EXPUNGE for the moved message.
const Op kMove{"move_message",
               [](const ImapSettings& s) { return move_message(s, kLogin, "INBOX", 7, 4, "Archive", kShort); }};

// The main command of each operation after SELECT, with a good answer's untagged part.
struct MainCommand {
  // Points at one of the Op constants above, which live as long as the program.
  const Op* op;
  std::string command;  // the client's line after the tag
  std::string good;     // untagged lines of a good answer ("" for none)
  std::string after;    // what a good answer leads to before LOGOUT
};

// Built once on first call and kept for the program's life, so the Op pointers in it stay valid
// for every row played.
const std::vector<MainCommand>& main_commands() {
  // The body row alone has an `after`: reading a message marks it seen, while fetching a file,
  // flagging and moving send nothing more before LOGOUT.
  static const std::vector<MainCommand> commands{
      {&kBody, "UID FETCH 4 BODY.PEEK[]", body_answer(1, 4, kPlainBody),
       "C: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n"},
      {&kFile, "UID FETCH 4 BODY.PEEK[]", body_answer(1, 4, kWithFile), ""},
      {&kFlag, "UID STORE 4 +FLAGS (\\Flagged)", "S: * 1 FETCH (UID 4 FLAGS (\\Flagged))\n", ""},
      {&kMove, "UID MOVE 4 \"Archive\"", "S: * OK [COPYUID 7 4 9] moved\nS: * 1 EXPUNGE\n", ""},
  };
  // The same vector is returned on every call.
  return commands;
}

// What a row expects.
struct Outcome {
  // When set, play requires the operation's error to equal it exactly.
  std::optional<MailError> error;  // none: the operation succeeds
  // Must match whether LOGOUT was sent: true only where the exchange stayed in step with the
  // client.
  bool logout = false;             // the connection stayed usable and was logged out
  // Scales the bound on how long the client may stay quiet before hanging up.
  int time_outs = 0;               // time-outs the operation may cost (0 or 1)
};

// No error, LOGOUT sent, and no time-out spent.
const Outcome kSucceeds{std::nullopt, true, 0};
// LOGOUT defaults to not sent: after an exchange it could not follow, the client says nothing
// more. Rows where the server refused cleanly with a tagged NO pass true.
Outcome fails(MailError error, bool logout = false) { return {std::move(error), logout, 0}; }
// A time-out always surfaces as Unavailable, leaves LOGOUT unsent and may cost one time-out.
Outcome times_out() { return {MailError::Unavailable, false, 1}; }

// One scripted conversation, the operation it drives and what must come of it.
struct Row {
  std::string name;
  const Op* op;
  std::string script;
  Outcome outcome;
  // Only the STARTTLS stage changes this from Plain.
  ImapSecurity security = ImapSecurity::Plain;
};

// Plays one row: it starts a server on the script, runs the operation against it and checks the
// result, the LOGOUT rule, that the server saw nothing off script, and how long the client stayed
// quiet.
void play(const Row& row) {
  // The trace names both the row and the operation, since the same row runs under several
  // operations.
  SCOPED_TRACE(row.name + " (" + row.op->name + ")");
  // The server plays the script on its own and records what the client sent and any departure from
  // the script.
  ScriptedServer server(row.script);
  // The operation runs to its end before any check, so time-outs are spent here.
  auto result = row.op->run(at(server, row.security));
  // Every error must match, keep the password out of its text and be valid UTF-8, whatever bytes
  // the server sent.
  if (row.outcome.error) {
    // ASSERT so that `result.error()` below is never read from a success.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *row.outcome.error) << result.error().text();
    // Holds even for the rows whose server quotes the password back.
    EXPECT_EQ(result.error().text().find(kSecret), std::string::npos);
    // Server texts with 8-bit or NUL bytes must reach the caller as UTF-8.
    EXPECT_TRUE(utf8::valid(result.error().text()));
  } else {
    // On a failure the error text shows up in the test output.
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
  // Copied once, since the LOGOUT check reads it.
  auto lines = server.client_lines();
  // Checked both ways: a LOGOUT where none is allowed fails as surely as a missing one.
  EXPECT_EQ(sent(lines, "LOGOUT"), row.outcome.logout);
  // gtest evaluates the streamed message only when the check fails, so `front()` is only read when
  // the list is not empty.
  EXPECT_TRUE(server.errors().empty()) << server.errors().front();
  // Each read waits at most one time-out, counted from the moment the server stopped sending, so that a
  // slow exchange before it does not count: a row that needs none hangs up well inside one. Three
  // quarters of a time-out are left for a busy machine.
  if (auto quiet = server.quiet_until_hang_up())
    EXPECT_LT(*quiet, row.outcome.time_outs * kShort.io + kShort.io * 3 / 4);
}

// --- greeting and login ------------------------------------------------------------------------------------

TEST(HostileImap, GreetingAndLoginForEveryOperation) {
  // A greeting or login misbehaviour, played the same way under every operation, since every
  // operation starts with them.
  struct Stage {
    std::string name;
    std::string script;
    Outcome outcome;
    ImapSecurity security = ImapSecurity::Plain;
  };
  // Eighteen stages. Greetings the client refuses must lead to no LOGIN and no LOGOUT; BYE texts
  // come back as the error, with the password masked as four bullets.
  const std::vector<Stage> stages{
      {"no greeting", "!silence", times_out()},
      {"garbage greeting", "S: )(garbage", fails(kUnparseable)},
      {"BYE greeting: the server's words, and no login sent", "S: * BYE Server shutting down, try later",
       fails(MailError::other("Server shutting down, try later"))},
      {"BYE greeting quoting the password: masked, and no login sent", "S: * BYE not for " + kSecret,
       fails(MailError::other("not for \u2022\u2022\u2022\u2022"))},
      {"tagged greeting", "S: A1 OK LOGIN done", fails(kUnexpected)},
      {"continuation as greeting", "S: + go on", fails(kUnexpected)},
      {"NO as greeting", "S: * NO not today", fails(kUnexpected)},
      {"greeting with a NUL byte", with_nul("S: * OK re<NUL>ady"), fails(kUnparseable)},
      {"greeting with a bare CR", "S: * OK re\\rady", fails(kUnparseable)},
      {"greeting with a bare LF", "S: * OK re\\nady", fails(kUnparseable)},
      {"greeting cut off", "S-: * OK rea\n!close", fails(MailError::Unavailable)},
      {"PREAUTH on a plain connection: the server refuses the login it did not need",
       "S: * PREAUTH [CAPABILITY IMAP4rev1] welcome back\nC: {tag} LOGIN {any}\nS: {tag} BAD Already logged in",
       fails(MailError::other("Already logged in"))},
      {"capabilities without IMAP4rev1 and with LOGINDISABLED: no login is sent",
       "S: * OK [CAPABILITY IMAP4 LOGINDISABLED] ready", fails(kLoginNeedsEncryption)},
      {"STARTTLS required but missing from the capabilities",
       "S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\nC: {tag} STARTTLS\nS: {tag} BAD Unknown command",
       fails(MailError::other("Unknown command")), ImapSecurity::StartTls},
      {"BYE in answer to LOGIN, then a hang-up", kGreet + "C: {tag} LOGIN {any}\nS: * BYE Autologout\n!close",
       fails(MailError::Unavailable)},
      {"LOGIN answered under another tag", kGreet + "C: {tag} LOGIN {any}\nS: Z1 OK in", fails(kUnexpected)},
      {"LOGIN answered with a NUL byte", kGreet + with_nul("C: {tag} LOGIN {any}\nS: {tag} OK i<NUL>n"),
       fails(kUnparseable)},
      {"LOGIN answer frozen", kGreet + "C: {tag} LOGIN {any}\nS-: {tag} OK\n!silence", times_out()},
  };
  // Operations outer and stages inner: 6 × 18 = 108 rows, each with its own server.
  for (const Op* op : {&kCheck, &kFolder, &kBody, &kFile, &kFlag, &kMove}) {
    // The row keeps the stage's own security, so the STARTTLS stage runs under STARTTLS for every
    // operation.
    for (const Stage& stage : stages) {
      play({stage.name, op, stage.script, stage.outcome, stage.security});
    }
  }
}

// After a greeting the client refuses (BYE, a tagged line, NO or garbage), the client sends no
// line at all, not even LOGOUT.
TEST(HostileImap, NothingButTheGreetingGoesOutAfterARefusedGreeting) {
  // Each greeting gets its own server, so the sent lines are counted per greeting.
  for (std::string greeting : {"S: * BYE Too busy", "S: A1 OK x", "S: * NO x", "S: )("}) {
    ScriptedServer server(greeting);
    // check_login is enough: the greeting comes before anything operation-specific.
    auto checked = check_login(at(server), kLogin, kShort);
    ASSERT_FALSE(checked.has_value()) << greeting;
    // An empty list means the client closed without writing.
    EXPECT_TRUE(server.client_lines().empty()) << greeting;
  }
}

// --- the main command of each operation --------------------------------------------------------------------

TEST(HostileImap, MidCommandMisbehaviourForEveryMessageOperation) {
  // One way the server can answer an operation's main command, played after a good login and
  // SELECT.
  struct Behaviour {
    std::string name;
    std::string answer;  // after the client's command
    Outcome outcome;
  };
  // Each of the four message operations gets every behaviour.
  for (const MainCommand& main : main_commands()) {
    // Everything up to and including the client's main command; each behaviour supplies only what
    // the server does next.
    const std::string before = kLoggedIn + kSelect + "C: {tag} " + main.command + "\n";
    // The two good rows, including the one with unsolicited EXPUNGE, EXISTS, FETCH and RECENT
    // lines around the answer, must succeed and log out; every broken one must stop without
    // LOGOUT.
    const std::vector<Behaviour> behaviours{
        {"good answer", main.good + "S: {tag} OK done\n" + main.after + kLogout, kSucceeds},
        {"untagged BYE in mid-command, then a hang-up", "S: * BYE Server restarting\n!close",
         fails(MailError::Unavailable)},
        {"untagged BYE, then silence", "S: * BYE Server restarting\n!silence", times_out()},
        {"answer under another command's tag", main.good + "S: A1 OK done", fails(kUnexpected)},
        {"NUL byte in the tagged answer", main.good + with_nul("S: {tag} OK do<NUL>ne"), fails(kUnparseable)},
        {"bare LF in the tagged answer", main.good + "S: {tag} OK do\\nne", fails(kUnparseable)},
        {"bare CR in the tagged answer", main.good + "S: {tag} OK do\\rne", fails(kUnparseable)},
        {"continuation instead of an answer", "S: + more please", fails(kUnexpected)},
        {"unsolicited EXPUNGE, EXISTS and FETCH around the answer",
         "S: * 3 EXPUNGE\nS: * 9 EXISTS\nS: * 2 FETCH (UID 2 FLAGS (\\Seen))\nS: * 1 RECENT\n" + main.good +
             "S: * 4 EXPUNGE\nS: {tag} OK done\n" + main.after + kLogout,
         kSucceeds},
        // Every byte comes within the time-out, so the answer is read; the row has room for the trickle.
        {"answer trickled a byte at a time",
         "!trickle 1\n" + main.good + "S: {tag} OK done\n!trickle 0\n" + main.after + kLogout, {std::nullopt, true, 1}},
        {"answer frozen half-way", "S-: * 1 FETCH (UID 4\n!silence", times_out()},
        {"hang-up half-way", "S-: * 1 FETCH (UID 4\n!close", fails(MailError::Unavailable)},
    };
    // Every behaviour runs against a fresh server.
    for (const Behaviour& behaviour : behaviours) {
      // Plain security for all of them, since only the answer differs.
      play({behaviour.name, main.op, before + behaviour.answer, behaviour.outcome});
    }
  }
}

// Eight-bit server texts: each byte that is not UTF-8 comes back as "\xef\xbf\xbd", the UTF-8 form
// of U+FFFD, one per byte, and the rest of the words are kept.
TEST(HostileImap, ServerTextsInEightBitBytesAreReadAsWritten) {
  // Servers speaking Latin-1 in their human texts: the words are kept, each byte that is not UTF-8 reads
  // as U+FFFD, and nothing fails because of them.
  const std::string select_in_french = "C: {tag} SELECT \"INBOX\"\nS: * 5 EXISTS\nS: * OK [UIDVALIDITY 7] ok\n"
                                       "S: * OK [ALERT] Wartung f\xfcr heute Nacht\n"
                                       "S: {tag} OK [READ-WRITE] S\xe9lection faite\n";
  // A good body read followed by the STORE of \Seen, which the second row expects after the 8-bit
  // SELECT answer.
  const std::string read = "C: {tag} UID FETCH 4 BODY.PEEK[]\n" + body_answer(1, 4, kPlainBody) +
                           "S: {tag} OK\nC: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n";
  // A tagged NO to SELECT or STORE still lets the client log out; the login refusal becomes
  // Authentication from its [AUTHENTICATIONFAILED] code, not from its words.
  const std::vector<Row> rows{
      {"greeting", &kCheck, "S: * OK [CAPABILITY IMAP4rev1] Serveur pr\xeat\n" + kLoginOk + kLogout, kSucceeds},
      {"alert and tagged OK while opening the folder", &kBody, kLoggedIn + select_in_french + read + kLogout,
       kSucceeds},
      {"folder refused", &kBody,
       kLoggedIn + "C: {tag} SELECT \"INBOX\"\nS: {tag} NO Le dossier \xab INBOX \xbb n'existe pas\n" + kLogout,
       fails(MailError::other("Le dossier \xef\xbf\xbd INBOX \xef\xbf\xbd n'existe pas"), true)},
      {"login refused: the refusal is read from the protocol, not from the words", &kCheck,
       kGreet + "C: {tag} LOGIN {any}\nS: {tag} NO [AUTHENTICATIONFAILED] Identifiants refus\xe9s\n",
       fails(MailError::Authentication)},
      {"greeting refused", &kCheck, "S: * BYE Serveur surcharg\xe9\n",
       fails(MailError::other("Serveur surcharg\xef\xbf\xbd"))},
      {"flag refused", &kFlag,
       kLoggedIn + kSelect + "C: {tag} UID STORE 4 +FLAGS (\\Flagged)\nS: {tag} NO Nachricht gel\xf6scht\n" + kLogout,
       fails(MailError::other("Nachricht gel\xef\xbf\xbdscht"), true)},
  };
  // Each row runs through play, so its error text must also be valid UTF-8 and free of the
  // password.
  for (const Row& row : rows) play(row);
}

// Once logged in, any place where the password appears in a server text is replaced by four
// bullets and the error keeps its kind; only a text naming authentication turns it into an
// Authentication error.
TEST(HostileImap, AfterLoginTheSecretIsMaskedAndDecidesNothing) {
  // Once logged in, a server text that holds the password (echoed, or a short or common one standing in a
  // text by chance) shows it masked and keeps its own kind; words that name authentication still decide.
  struct Row {
    // Each row logs in with its own password.
    std::string name;
    std::string password;
    // The server's answer to SELECT, which decides the error.
    std::string answer;  // to SELECT
    // Compared exactly, bullets included.
    MailError expected;
  };
  // Always four U+2022 bullets, whatever the password's length: "failed" (six letters) and the
  // quoted pa"ss both become these four.
  const std::string bullets = "\u2022\u2022\u2022\u2022";
  // The "status" row shows that masking touches only the server's text: the client's own "Unable
  // to parse status response" keeps the word.
  const std::vector<Row> rows{
      {"the password echoed", kSecret, "S: {tag} NO no folder INBOX for " + kSecret,
       MailError::other("no folder INBOX for " + bullets)},
      {"the password as LOGIN quoted it", "pa\"ss", "S: {tag} NO no folder for pa\\\"ss",
       MailError::other("no folder for " + bullets)},
      {"a common word as the password", "failed", "S: {tag} NO Open failed: try later",
       MailError::other("Open " + bullets + ": try later")},
      {"the client's own text holding the password", "status", with_nul("S: {tag} OK s<NUL>el"),
       MailError::other("Unable to parse status response")},
      {"a text naming authentication", kSecret, "S: {tag} NO Authentication expired for " + kSecret,
       MailError::Authentication},
  };
  // Each row is traced by name, since they share one test.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The LOGIN line is matched with {any}, so every row's own password gets through and the
    // SELECT answer decides the outcome.
    ScriptedServer server(kGreet + "C: {tag} LOGIN {any}\nS: {tag} OK in\nC: {tag} SELECT \"INBOX\"\n" + row.answer +
                          "\n" + kLogout);
    // fetch_body, since it selects a folder and so reaches the SELECT answer.
    auto read = fetch_body(at(server), MailLogin::password(row.password), "INBOX", 7, 4, kShort);
    // No row expects success.
    ASSERT_FALSE(read.has_value());
    // The error text is printed when the kind or the masked words differ.
    EXPECT_EQ(read.error(), row.expected) << read.error().text();
  }
}

// SELECT answers with numbers out of range. An unreadable EXISTS stops the client without LOGOUT,
// while a UIDVALIDITY that can't be used comes with a clean tagged OK, so the client logs out.
TEST(HostileImap, SelectAnswersWithBadNumbers) {
  // `select` holds the server's side of the SELECT exchange.
  struct Answer {
    std::string name;
    std::string select;  // untagged lines, then the client gives up or goes on
    Outcome outcome;
  };
  // 4294967303 is 2^32 + 7, whose low 32 bits equal the expected validity 7, so a value cut to 32
  // bits would pass as a match; this row expects kNoValidity instead.
  const std::vector<Answer> answers{
      {"EXISTS past 2^32", "S: * 4294967296 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n", fails(kUnparseable)},
      {"EXISTS overflowing 64 bits", "S: * 99999999999999999999999 EXISTS\nS: {tag} OK sel\n", fails(kUnparseable)},
      {"negative EXISTS", "S: * -1 EXISTS\nS: {tag} OK sel\n", fails(kUnparseable)},
      {"UIDVALIDITY 0", "S: * OK [UIDVALIDITY 0] ok\nS: {tag} OK sel\n" + kLogout, fails(kNoValidity, true)},
      {"UIDVALIDITY past 2^32", "S: * OK [UIDVALIDITY 4294967303] ok\nS: {tag} OK sel\n" + kLogout,
       fails(kNoValidity, true)},
      {"negative UIDVALIDITY", "S: * OK [UIDVALIDITY -7] ok\nS: {tag} OK sel\n" + kLogout, fails(kNoValidity, true)},
      {"UIDVALIDITY changed", "S: * OK [UIDVALIDITY 8] ok\nS: {tag} OK sel\n" + kLogout,
       fails(MailError::MailboxChanged, true)},
      {"folder gone", "S: {tag} NO [NONEXISTENT] Unknown mailbox\n" + kLogout,
       fails(MailError::other("Unknown mailbox"), true)},
  };
  // Only the operations that select a folder with an expected validity; check_login selects
  // nothing and fetch_folder is tested on its own.
  for (const Op* op : {&kBody, &kFile, &kFlag, &kMove}) {
    for (const Answer& answer : answers)
      play({answer.name, op, kLoggedIn + "C: {tag} SELECT \"INBOX\"\n" + answer.select, answer.outcome});
  }
}

// --- reading a message ------------------------------------------------------------------------------------

TEST(HostileImap, MessageAnswers) {
  // Everything up to the client's UID FETCH of the body.
  const std::string before = kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n";
  // The STORE of \Seen comes only after the asked UID's body was read; rows where the message
  // counts as gone end with LOGOUT and no STORE.
  const std::string stored = "C: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n" + kLogout;
  // A body under another UID must never be shown or marked seen as the one asked.
  const std::string other_message = "Subject: not yours\r\n\r\nsomeone else's mail\r\n";
  // The literal cap is 268435456 (2^28) bytes: one byte over it is refused before anything is
  // read, while at the cap the client waits for the bytes and ends Unavailable on the hang-up.
  const std::vector<Row> rows{
      {"a body for another UID first: the asked one is shown", &kBody,
       before + body_answer(2, 9, other_message) + body_answer(1, 4, kPlainBody) + "S: {tag} OK\n" + stored,
       kSucceeds},
      {"only a body for another UID: the message is gone", &kBody,
       before + body_answer(2, 9, other_message) + "S: {tag} OK\n" + kLogout, fails(kGone, true)},
      {"only a body for another UID: no file from it", &kFile,
       before + body_answer(2, 9, kWithFile) + "S: {tag} OK\n" + kLogout, fails(kGone, true)},
      {"a body without its UID: never shown as the one asked, never marked seen", &kBody,
       before + "S: * 2 FETCH (BODY[] {" + std::to_string(other_message.size()) + "}\\r\\n" + escaped(other_message) +
           ")\nS: {tag} OK\n" + kLogout,
       fails(kGone, true)},
      {"a body without its UID: no file from it", &kFile,
       before + "S: * 2 FETCH (BODY[] {" + std::to_string(kWithFile.size()) + "}\\r\\n" + escaped(kWithFile) +
           ")\nS: {tag} OK\n" + kLogout,
       fails(kGone, true)},
      {"the UID in a second answer about the same message", &kBody,
       before + "S: * 1 FETCH (BODY[] {" + std::to_string(kPlainBody.size()) + "}\\r\\n" + escaped(kPlainBody) +
           ")\nS: * 1 FETCH (UID 4)\nS: {tag} OK\n" + stored,
       kSucceeds},
      {"UID 0 with a body", &kBody, before + body_answer(1, 0, other_message) + "S: {tag} OK\n" + kLogout,
       fails(kGone, true)},
      {"the same UID answered twice", &kBody,
       before + body_answer(1, 4, kPlainBody) + body_answer(1, 4, other_message) + "S: {tag} OK\n" + stored, kSucceeds},
      {"NIL body", &kBody, before + "S: * 1 FETCH (UID 4 BODY[] NIL)\nS: {tag} OK\n" + kLogout, fails(kGone, true)},
      {"body as a list", &kBody, before + "S: * 1 FETCH (UID 4 BODY[] (1 2))\nS: {tag} OK\n" + kLogout,
       fails(kGone, true)},
      {"odd item count", &kBody, before + "S: * 1 FETCH (UID 4 BODY[])\nS: {tag} OK\n", fails(kUnparseable)},
      {"literal announcing more than is sent, then a hang-up", &kBody,
       before + "S: * 1 FETCH (UID 4 BODY[] {5000}\\r\\nSubject: short\n!close", fails(MailError::Unavailable)},
      {"literal announcing more than is sent, then silence", &kBody,
       before + "S: * 1 FETCH (UID 4 BODY[] {5000}\\r\\nSubject: short\n!silence", times_out()},
      {"literal one byte over the cap: refused at once", &kBody,
       before + "S: * 1 FETCH (UID 4 BODY[] {268435457}\\r\\nSubject: x\n!silence", fails(kUnparseable)},
      {"literal at the cap, then a hang-up: nothing reserved for it", &kBody,
       before + "S: * 1 FETCH (UID 4 BODY[] {268435456}\\r\\nSubject: x\n!close", fails(MailError::Unavailable)},
      {"literal size overflowing 64 bits", &kBody,
       before + "S: * 1 FETCH (UID 4 BODY[] {99999999999999999999999}\\r\\nx\n!silence", fails(kUnparseable)},
      {"negative literal size", &kBody, before + "S: * 1 FETCH (UID 4 BODY[] {-5}\\r\\nx)\nS: {tag} OK\n",
       fails(kUnparseable)},
      {"body with NUL, bare CR and LF and 8-bit bytes", &kBody,
       before + body_answer(1, 4, with_nul("Subject: b\r\n\r\nnul<NUL> cr\r lf\n caf\xe9\r\n")) + "S: {tag} OK\n" +
           stored,
       kSucceeds},
  };
  // Played through play like the other rows, with fetch_body or fetch_file as each row names.
  for (const Row& row : rows) play(row);
}

// With another UID's body ahead of the asked one, the text returned is the asked message's, not
// the first body seen.
TEST(HostileImap, TheMessageShownIsTheOneAsked) {
  // Its text would show if the client took the first body in the answer.
  const std::string other_message = "Subject: not yours\r\n\r\nsomeone else's mail\r\n";
  // The other message comes with sequence 2 and UID 9, ahead of UID 4.
  ScriptedServer server(kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n" + body_answer(2, 9, other_message) +
                        body_answer(1, 4, kPlainBody) + "S: {tag} OK\nC: {tag} UID STORE 4 +FLAGS (\\Seen)\n"
                        "S: {tag} OK\n" + kLogout);
  // Validity 7 and UID 4 match kSelect and the second answer.
  auto read = fetch_body(at(server), kLogin, "INBOX", 7, 4, kShort);
  // `read.error()` is streamed only on failure.
  ASSERT_TRUE(read.has_value()) << read.error();
  // "Hello" without its line end is kPlainBody's body.
  EXPECT_EQ(read->text, "Hello");
}

// NUL and 8-bit bytes in headers and body come out as valid UTF-8 while the readable parts stay.
TEST(HostileImap, EightBitAndNulBytesReachTheReaderAsUtf8) {
  // The To header carries an 8-bit byte and a NUL inside the display name.
  ScriptedServer server(kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n" +
                        body_answer(1, 4, with_nul("To: B\xe9<NUL>b <b@x.test>\r\nSubject: b\r\n\r\nnul<NUL> caf\xe9\r\n")) +
                        "S: {tag} OK\nC: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n" + kLogout);
  // A normal read, including the STORE of \Seen.
  auto read = fetch_body(at(server), kLogin, "INBOX", 7, 4, kShort);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Only validity and the ASCII "caf" are checked, not how the 8-bit byte was converted.
  EXPECT_TRUE(utf8::valid(read->text));
  EXPECT_NE(read->text.find("caf"), std::string::npos);
  // Each To entry must be valid UTF-8 on its own.
  for (const std::string& to : read->to) EXPECT_TRUE(utf8::valid(to)) << to;
}

// --- the folder view ---------------------------------------------------------------------------------------

struct FolderRow {
  // A folder-view row; `check` looks further into a good snapshot, or is null.
  std::string name;
  std::string script;
  // None: the snapshot must arrive.
  std::optional<MailError> error;
  // Whether LOGOUT must have been sent.
  bool logout;
  // Called only when the snapshot arrived.
  std::function<void(const FolderSnapshot&)> check;
};

// Plays a folder-view row against the folder whose role is `key`.
void play_folder(const FolderRow& row, std::string_view key = "inbox") {
  // Traced by row name, since several rows share one test.
  SCOPED_TRACE(row.name);
  // The row's whole script is played by one server.
  ScriptedServer server(row.script);
  // Uses kShort, so the time-out rows end within about a second.
  auto snapshot = fetch_folder(at(server), kLogin, key, kShort);
  // On a failure only the error is checked, with no time or UTF-8 rule.
  if (row.error) {
    // ASSERT so that `error()` is never read from a success.
    ASSERT_FALSE(snapshot.has_value());
    // The error text is printed on a mismatch.
    EXPECT_EQ(snapshot.error(), *row.error) << snapshot.error().text();
  } else {
    // The whole snapshot must arrive before any summary is looked at.
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
    // Every text a summary carries must be valid UTF-8, whatever the server sent.
    for (const MessageSummary& m : snapshot->messages) {
      // Absent optional fields count as empty text.
      EXPECT_TRUE(utf8::valid(m.subject) && utf8::valid(m.sender_address) && utf8::valid(m.preview) &&
                  utf8::valid(m.sender_name.value_or("")) && utf8::valid(m.message_id.value_or("")));
    }
    // The row's own checks run only after the common ones.
    if (row.check) row.check(*snapshot);
  }
  // Checked both ways, as in play.
  EXPECT_EQ(sent(server.client_lines(), "LOGOUT"), row.logout);
  // `front()` is read only when the check fails.
  EXPECT_TRUE(server.errors().empty()) << server.errors().front();
}

// The UIDs of the summaries, in the order the snapshot keeps them.
std::vector<std::uint32_t> uids_of(const FolderSnapshot& snapshot) {
  // A fresh vector per call.
  std::vector<std::uint32_t> uids;
  // One UID per summary, duplicates kept.
  for (const MessageSummary& m : snapshot.messages) uids.push_back(m.uid);
  // Returned by value to the row checks.
  return uids;
}

// `depth` parentheses around one text/plain leaf: nested(2) gives two opening parentheses, "text"
// "plain", then two closing ones. Depth 99 is within the BODYSTRUCTURE cap and 500 is past it.
std::string nested(std::size_t depth) { return std::string(depth, '(') + "\"text\" \"plain\"" + std::string(depth, ')'); }

// Broken answers to fetch_folder's SEARCH and FETCH. Unreadable numbers fail the refresh, while
// odd but readable summaries are kept or left out one by one.
TEST(HostileImap, FolderAnswers) {
  // Login, folder list and SELECT: the conversation fetch_folder holds before it searches.
  const std::string opened = kLoggedIn + kList + kSelect;
  // Two UIDs, 3 and 4, for the FETCH that follows.
  const std::string search = "C: {tag} UID SEARCH ALL\nS: * SEARCH 3 4\nS: {tag} OK\n";
  // `good = false` leaves off the tagged OK and LOGOUT, for rows where the client must stop
  // reading and say nothing more.
  auto fetched = [&](const std::string& answers, bool good = true) {
    // The FETCH line is kSummary exactly, so a change to the client's FETCH items must change
    // kSummary too.
    return opened + search + "C: {tag} " + kSummary + "\n" + answers + (good ? "S: {tag} OK\n" + kLogout : "");
  };
  // A full, well-formed ENVELOPE whose subject "Hi" the 5000-part row expects to read.
  const std::string envelope = "(\"Mon, 7 Feb 1994 21:52:25 -0800\" \"Hi\" ((\"Ann\" NIL \"ann\" \"x.test\")) NIL NIL NIL NIL NIL NIL \"<m@x>\")";
  // Built once outside the rows.
  std::string many_parts;
  // Five thousand text/plain leaves in one multipart, to show that many parts still parse.
  for (int i = 0; i < 5000; ++i) many_parts += "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
  // UID 0 is dropped and duplicates are merged. A summary with a UID past 2^32 is left out alone,
  // while a SEARCH with one fails the refresh. A BYE between SEARCH and FETCH ends in Unavailable.
  const std::vector<FolderRow> rows{
      {"UID 0 and duplicates in SEARCH and FETCH", opened +
           "C: {tag} UID SEARCH ALL\nS: * SEARCH 0 4 3 4\nS: {tag} OK\nC: {tag} " + kSummary + "\n"
           "S: * 1 FETCH (UID 0 FLAGS ())\nS: * 2 FETCH (UID 3 FLAGS ())\nS: * 3 FETCH (UID 4 FLAGS ())\n"
           "S: * 4 FETCH (UID 4 FLAGS (\\Seen))\nS: {tag} OK\n" + kLogout,
       std::nullopt, true,
       [](const FolderSnapshot& s) {
         // SEARCH gave 0 4 3 4; the kept UIDs are 3 and 4 in ascending order.
         EXPECT_EQ(s.uids, (std::vector<std::uint32_t>{3, 4}));
         // Two FETCH answers for UID 4 leave one summary.
         EXPECT_EQ(uids_of(s), (std::vector<std::uint32_t>{3, 4}));
       }},
      {"SEARCH with a UID past 2^32", opened + "C: {tag} UID SEARCH ALL\nS: * SEARCH 3 4294967296\nS: {tag} OK\n",
       kUnparseable, false, nullptr},
      {"SEARCH with a negative UID", opened + "C: {tag} UID SEARCH ALL\nS: * SEARCH 3 -4\nS: {tag} OK\n", kUnparseable,
       false, nullptr},
      {"FETCH UID past 2^32: that answer is left out",
       fetched("S: * 1 FETCH (UID 4294967296 FLAGS ())\nS: * 2 FETCH (UID 4 FLAGS ())\n"), std::nullopt, true,
       [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"huge RFC822.SIZE is ignored", fetched("S: * 1 FETCH (UID 4 RFC822.SIZE 18446744073709551615 FLAGS ())\n"),
       std::nullopt, true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"RFC822.SIZE overflowing 64 bits", fetched("S: * 1 FETCH (UID 4 RFC822.SIZE 99999999999999999999)\n", false),
       kUnparseable, false, nullptr},
      {"ENVELOPE NIL, BODYSTRUCTURE NIL, FLAGS NIL",
       fetched("S: * 1 FETCH (UID 4 ENVELOPE NIL BODYSTRUCTURE NIL FLAGS NIL BODY[TEXT]<0> NIL)\n"), std::nullopt, true,
       [](const FolderSnapshot& s) {
         // With ENVELOPE, BODYSTRUCTURE and FLAGS all NIL, the message is still listed, with an
         // empty subject and no attachments.
         ASSERT_EQ(s.messages.size(), 1u);
         // NIL is read as no subject, not as the text "NIL".
         EXPECT_EQ(s.messages[0].subject, "");
         // A missing BODYSTRUCTURE counts as no attachments.
         EXPECT_FALSE(s.messages[0].has_attachments);
       }},
      {"ENVELOPE with wrong types everywhere",
       fetched("S: * 1 FETCH (UID 4 ENVELOPE (() 12 \"not a list\" NIL NIL NIL NIL NIL NIL (1)) "
               "BODYSTRUCTURE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))\n"),
       std::nullopt, true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"ENVELOPE cut short", fetched("S: * 1 FETCH (UID 4 ENVELOPE (\"Mon, 7 Feb 1994\"))\n"), std::nullopt, true,
       [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"ENVELOPE truncated mid-list", fetched("S: * 1 FETCH (UID 4 ENVELOPE (\"Mon\" \"Hi\"\n", false), kUnparseable,
       false, nullptr},
      {"8-bit and NUL bytes in the ENVELOPE",
       fetched(with_nul("S: * 1 FETCH (UID 4 ENVELOPE (NIL \"Gr\xfc\xdf<NUL>e\" ((\"J\xf6rg\" NIL \"j\xf6rg\" \"x.test\")) "
                        "NIL NIL NIL NIL NIL NIL NIL))\n")),
       std::nullopt, true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"BODYSTRUCTURE nested to the cap", fetched("S: * 1 FETCH (UID 4 BODYSTRUCTURE " + nested(99) + ")\n"),
       std::nullopt, true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"BODYSTRUCTURE nested past the cap", fetched("S: * 1 FETCH (UID 4 BODYSTRUCTURE " + nested(500) + ")\n", false),
       kUnparseable, false, nullptr},
      {"BODYSTRUCTURE with 5000 parts",
       fetched("S: * 1 FETCH (UID 4 BODYSTRUCTURE (" + many_parts + " \"mixed\") ENVELOPE " + envelope + ")\n"),
       std::nullopt, true,
       [](const FolderSnapshot& s) {
         // The message survives a structure of five thousand leaves.
         ASSERT_EQ(s.messages.size(), 1u);
         // The subject comes from `envelope`.
         EXPECT_EQ(s.messages[0].subject, "Hi");
       }},
      {"FETCH for messages not asked for and for sequence 0",
       fetched("S: * 0 FETCH (UID 1 FLAGS ())\nS: * 70 FETCH (UID 70 FLAGS ())\nS: * 2 FETCH (UID 4 FLAGS ())\n"),
       std::nullopt, true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), (std::vector<std::uint32_t>{70, 4})); }},
      {"preview literal at an odd size with a bare CR",
       fetched("S: * 1 FETCH (UID 4 BODY[TEXT]<0> {7}\\r\\nab\\rcd\\r\\n)\n"), std::nullopt, true,
       [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"EXISTS growing in the FETCH answer",
       fetched("S: * 900 EXISTS\nS: * 2 EXPUNGE\nS: * 1 FETCH (UID 4 FLAGS ())\n"), std::nullopt, true,
       [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"trickled FETCH answer", fetched("!trickle 2\nS: * 1 FETCH (UID 4 FLAGS (\\Seen))\n!trickle 0\n"), std::nullopt,
       true, [](const FolderSnapshot& s) { EXPECT_EQ(uids_of(s), std::vector<std::uint32_t>{4}); }},
      {"untagged BYE between SEARCH and FETCH", opened + search + "C: {tag} " + kSummary + "\nS: * BYE going down\n!close",
       MailError::Unavailable, false, nullptr},
  };
  // Each row runs with the default key "inbox".
  for (const FolderRow& row : rows) play_folder(row);
}

// Folder names that are not valid modified UTF-7, or hold 8-bit bytes, quotes, brackets or a line
// break, are kept byte for byte and always sent back quoted.
TEST(HostileImap, FolderNamesAreKeptAsSentAndUsedOnlyQuoted) {
  // Names that are not valid modified UTF-7, with 8-bit bytes, quotes and brackets: the folder view keeps
  // each as the server sent it and names it back as a quoted string.
  const std::string list =
      "C: {tag} LIST \"\" *\n"
      "S: * LIST (\\Sent) \"/\" \"&Jjo\"\n"
      "S: * LIST (\\Junk) \"/\" \"Spam \xe9t\xe9\"\n"
      "S: * LIST (\\Trash) \"/\" {9}\\r\\nBin\\r\\nA9 x\n"
      "S: * LIST (\\Drafts) \"/\" \"say \\\"hi\\\"\"\n"
      "S: * LIST (\\Archive) \"/\" &-[x]\n"
      "S: {tag} OK listed\n";
  // The \Sent folder's name "&Jjo" is what SELECT sends back, quoted as it came.
  FolderRow sent_row{"invalid modified UTF-7 name", kLoggedIn + list +
                         "C: {tag} SELECT \"&Jjo\"\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 3] ok\nS: {tag} OK\n"
                         "C: {tag} UID SEARCH ALL\nS: * SEARCH\nS: {tag} OK\n" + kLogout,
                     std::nullopt, true, [](const FolderSnapshot& s) {
                       using Roles = std::vector<std::pair<std::string, std::string>>;
                       // The folders come back as role and name pairs sorted by role, although the
                       // LIST answer gave them in another order; the trash name came as a 9-byte
                       // literal, 3 + 2 + 4 bytes.
                       EXPECT_EQ(s.folders, (Roles{{"archive", "&-[x]"},
                                                   {"drafts", "say \"hi\""},
                                                   {"junk", "Spam \xe9t\xe9"},
                                                   {"sent", "&Jjo"},
                                                   {"trash", "Bin\r\nA9 x"}}));
                       // The selected mailbox keeps the raw name, not a decoded one.
                       EXPECT_EQ(s.mailbox, "&Jjo");
                     }};
  // The key picks the folder by role, here the one flagged \Sent.
  play_folder(sent_row, "sent");
  // The 8-bit name goes out inside quotes as the server sent it; the NONEXISTENT refusal comes
  // back as its text, after which the client logs out.
  play_folder({"8-bit name", kLoggedIn + list + "C: {tag} SELECT \"Spam \xe9t\xe9\"\nS: {tag} NO [NONEXISTENT] gone\n" +
                                 kLogout,
               MailError::other("gone"), true, nullptr},
              "junk");
  // A name carrying a line break is never sent: it could smuggle a command.
  play_folder({"name with a line break", kLoggedIn + list + kLogout,
               MailError::other("Invalid character in input: '\\r'"), true, nullptr},
              "trash");
  // Quotes inside the name are escaped as backslash-quote inside the quoted string.
  play_folder({"name with quotes", kLoggedIn + list + "C: {tag} SELECT \"say \\\"hi\\\"\"\nS: {tag} NO gone\n" + kLogout,
               MailError::other("gone"), true, nullptr},
              "drafts");
}

// --- every operation ends by its deadline -------------------------------------------------------------------

NetTimeouts with_deadline(std::chrono::milliseconds operation, std::uint32_t floor_rate = 16 * 1024) {
  // kShort's time-outs with a budget for the whole operation, and a floor rate: bytes per second
  // at which each byte read earns more time.
  NetTimeouts timeouts = kShort;
  // The whole-operation budget that the deadline rows measure against.
  timeouts.operation = operation;
  // The default 16 × 1024 bytes a second means each byte earns 1/16384 of a second, about 61
  // microseconds.
  timeouts.floor_rate = floor_rate;
  // Returned by value, so each caller can change it further.
  return timeouts;
}

// Servers that send a byte or a short line well inside each read time-out, but never finish: the
// operation must end Unavailable between its budget and twice the budget, without LOGOUT.
TEST(HostileImap, AServerThatKeepsEveryReadAliveStillEndsTheOperationByItsDeadline) {
  // Every byte comes well within the read time-out; the operation as a whole ends at its deadline.
  const NetTimeouts timeouts = with_deadline(std::chrono::milliseconds(1500));
  // At a byte every 40 ms these 400 bytes would take 16 seconds and earn only about 24 ms at the
  // default floor, so the budget decides.
  const std::string endless = std::string(400, 'x');
  // Forty lines, each after 200 ms, keep every read alive for eight seconds.
  std::string one_line_at_a_time;
  // Each line is a complete untagged OK, so nothing here can be refused as malformed.
  for (int i = 0; i < 40; ++i) one_line_at_a_time += "!sleep 200\nS: * OK [ALERT] still working\n";
  // A deadline row: the call, its script, and whether it runs over implicit TLS.
  struct Row {
    std::string name;
    std::function<MailResult<void>(const ImapSettings&)> run;
    std::string script;
    // Over TLS the server speaks TLS from the first byte.
    bool tls = false;  // implicit TLS: the deadline holds inside the TLS layer too
  };
  // Captures `timeouts` by reference, so the lambda uses the 1.5 s budget.
  auto folder = [&](const ImapSettings& s) -> MailResult<void> {
    auto snapshot = fetch_folder(s, kLogin, "inbox", timeouts);
    if (!snapshot) return std::unexpected(snapshot.error());
    return {};
  };
  // Reads UID 4, like kBody, but under the 1.5 s budget.
  auto body = [&](const ImapSettings& s) -> MailResult<void> {
    auto read = fetch_body(s, kLogin, "INBOX", 7, 4, timeouts);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  // Each stage where a server could stall: greeting, folder list, SELECT and message body, with
  // the greeting also over TLS.
  const std::vector<Row> rows{
      {"greeting a byte at a time", [&](const ImapSettings& s) { return check_login(s, kLogin, timeouts); },
       "!trickle 40\nS: * OK " + endless},
      {"greeting a byte at a time over TLS", [&](const ImapSettings& s) { return check_login(s, kLogin, timeouts); },
       "!trickle 40\nS: * OK " + endless, true},
      {"folder list a byte at a time", folder,
       kLoggedIn + "C: {tag} LIST \"\" *\n!trickle 40\nS: * LIST () \"/\" " + endless},
      {"folder opened one short line at a time", folder,
       kLoggedIn + kList + "C: {tag} SELECT \"INBOX\"\n" + one_line_at_a_time},
      {"message a byte at a time", body,
       kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n!trickle 40\n" + body_answer(1, 4, "Subject: x\r\n\r\n" + endless)},
  };
  // Called once before any server is started with implicit TLS.
  quenrift_test::test_pki();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own options, so TLS is set only where the row asks for it.
    ScriptedServer::Options options;
    options.implicit_tls = row.tls;
    ScriptedServer server(row.script, options);
    // Timed from before the connection, so the whole operation counts.
    const auto started = Clock::now();
    // Implicit TLS on the server goes with ImapSecurity::Tls on the client.
    auto result = row.run(at(server, row.tls ? ImapSecurity::Tls : ImapSecurity::Plain));
    const auto waited = Clock::now() - started;
    // No row may finish.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MailError::Unavailable) << result.error().text();
    // Ended by the budget, not earlier by a read time-out.
    EXPECT_GE(waited, timeouts.operation);
    // Nor much after it: less than one extra budget.
    EXPECT_LT(waited, 2 * timeouts.operation);
    // A cut-off exchange leaves the connection unusable, so nothing more is sent.
    EXPECT_FALSE(sent(server.client_lines(), "LOGOUT"));
  }
}

// The answer to UID FETCH 4 BODY.PEEK[] carrying `raw` (no blanks in it), sent `piece` bytes at a time with
// `pause` between pieces: a line of piece/pause bytes a second.
std::string paced_body_answer(const std::string& raw, std::size_t piece, std::chrono::milliseconds pause) {
  // The whole FETCH answer with real CRLFs, cut into `piece`-byte chunks with a pause after each.
  // For the 16402-byte message below the answer is 16438 bytes, so 17 pieces of 1024 with 125 ms
  // pauses take about 2.1 s.
  const std::string whole = "* 1 FETCH (UID 4 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  // One script line and one pause per piece.
  std::string out;
  // The last piece may be shorter than `piece`.
  for (std::size_t at = 0; at < whole.size(); at += piece)
    out += "S-: " + escaped(whole.substr(at, piece)) + "\n!sleep " + std::to_string(pause.count()) + "\n";
  // The pauses are part of the script, so the server plays the pacing.
  return out;
}

// A steady 8 KiB a second against a 300 ms budget: every byte earns at least the time it took, so
// the read ends whole, well past four budgets.
TEST(HostileImap, ASlowButSteadyLineFinishesWithTheDefaultFloor) {
  // A line of 8 KiB a second, as a 64 kbit/s line gives, against a budget scaled down from minutes to a
  // fraction of a second: with the default floor every byte earns more time than it took, so the message
  // arrives whole however long it is. Over TLS the same.
  const std::string raw = "Subject:slow\r\n\r\n" + std::string(16 * 1024, 'y') + "\r\n";
  // The STORE of \Seen and LOGOUT follow, since the read succeeds.
  const std::string script = kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n" +
                             paced_body_answer(raw, 1024, std::chrono::milliseconds(125)) +
                             "S: {tag} OK\nC: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n" + kLogout;
  // Copied from kShort, so the floor rate is kShort's, not one set here.
  NetTimeouts timeouts = kShort;
  // 300 ms: the message takes about seven times as long.
  timeouts.operation = std::chrono::milliseconds(300);
  quenrift_test::test_pki();
  // Plain first, then TLS over the same script.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ScriptedServer::Options options;
    options.implicit_tls = tls;
    ScriptedServer server(script, options);
    const auto started = Clock::now();
    // TLS on both sides or on neither.
    auto read = fetch_body(at(server, tls ? ImapSecurity::Tls : ImapSecurity::Plain), kLogin, "INBOX", 7, 4, timeouts);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // The body's 16384 bytes of y, without the line end.
    EXPECT_EQ(read->text, std::string(16 * 1024, 'y'));
    // More than 1.2 s shows the time the bytes earned was really used.
    EXPECT_GT(Clock::now() - started, 4 * timeouts.operation);  // it ran well past the budget alone
    // `front()` is read only when the check fails.
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
  }
}

// A byte every 2 ms for about 1550 bytes, some 3.1 s. At a floor of 50 bytes a second each byte
// earns 20 ms, ten times its cost; at 5000 it earns 0.2 ms, a tenth of its cost, so the 500 ms
// budget ends it.
TEST(HostileImap, ALargeMessageOnASteadyLineEarnsTimeByItsBytes) {
  // The same message, a byte every 2 ms, against a short budget: each byte earns 1/floor_rate seconds, so
  // at a floor of 50 bytes a second (20 ms a byte) it is read to the end, and at 5,000 (0.2 ms a byte) it
  // is cut at its deadline.
  const std::string raw = "Subject: big\r\n\r\n" + std::string(1500, 'y') + "\r\n";
  // The trickle covers only the body answer; the STORE and LOGOUT lines go out at full speed.
  const std::string script = kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\n!trickle 2\n" +
                             body_answer(1, 4, raw) + "S: {tag} OK\n!trickle 0\nC: {tag} UID STORE 4 +FLAGS (\\Seen)\n"
                             "S: {tag} OK\n" + kLogout;
  // One budget for both halves, so only the floor differs.
  const auto budget = std::chrono::milliseconds(500);
  {
    // Floor 50 bytes a second.
    SCOPED_TRACE("above the floor");
    // A fresh server for each half.
    ScriptedServer server(script);
    const auto started = Clock::now();
    // The body must arrive whole.
    auto read = fetch_body(at(server), kLogin, "INBOX", 7, 4, with_deadline(budget, 50));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // Longer than the budget alone, so the earned time was used.
    EXPECT_GT(Clock::now() - started, budget);  // it ran well past the budget alone
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
  }
  {
    // Floor 5000 bytes a second.
    SCOPED_TRACE("below the floor");
    ScriptedServer server(script);
    const auto started = Clock::now();
    // Same script, only the floor rate changed.
    auto read = fetch_body(at(server), kLogin, "INBOX", 7, 4, with_deadline(budget, 5000));
    const auto waited = Clock::now() - started;
    // The trickle outlasts the budget plus what the bytes earn.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), MailError::Unavailable);
    // Not before the budget.
    EXPECT_GE(waited, budget);
    // The budget, the little the bytes earned, and room for a busy machine.
    EXPECT_LT(waited, 2 * budget + std::chrono::milliseconds(500));  // the budget and the bytes' earnings
  }
}

// A 60,000-byte burst would earn a minute at 1000 bytes a second, but at most `banked` (1 s) of it
// is kept ahead, so the 50 ms trickle runs out of time about one bank after the burst.
TEST(HostileImap, TimeABurstEarnedRunsOutWhenTheBytesStop) {
  // A server that sends most of a message at once and then a byte every 50 ms, far below the floor: the
  // time the burst earned is banked only so far ahead, so the operation ends about that long after the
  // burst, not after the burst's whole worth at the floor (a minute here). Over TLS the same.
  const NetTimeouts timeouts = [] {
    // Budget 1 s, floor 1000 bytes a second: 1 ms earned per byte.
    NetTimeouts t = with_deadline(std::chrono::milliseconds(1000), 1000);
    // At most one second of earned time is carried forward.
    t.banked = std::chrono::milliseconds(1000);
    return t;
  }();
  // Sent at once as part of the literal.
  const std::string burst(60'000, 'y');
  // At 50 ms a byte this part alone would take fifty seconds.
  const std::string trickled(1'000, 'z');
  // The literal announces 61,000 bytes, burst and trickle together, so the client keeps reading
  // into the trickle.
  const std::string script = kLoggedIn + kSelect + "C: {tag} UID FETCH 4 BODY.PEEK[]\nS-: * 1 FETCH (UID 4 BODY[] {" +
                             std::to_string(burst.size() + trickled.size()) + "}\\r\\n" + burst +
                             "\n!trickle 50\nS: " + trickled + ")\n!trickle 0\nS: {tag} OK\n" + kLogout;
  // Called once before any server is started with implicit TLS.
  quenrift_test::test_pki();
  // Plain first, then TLS.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ScriptedServer::Options options;
    options.implicit_tls = tls;
    ScriptedServer server(script, options);
    const auto started = Clock::now();
    // TLS on both sides or on neither.
    auto read = fetch_body(at(server, tls ? ImapSecurity::Tls : ImapSecurity::Plain), kLogin, "INBOX", 7, 4, timeouts);
    const auto waited = Clock::now() - started;
    // The trickle never finishes within the time allowed.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), MailError::Unavailable);
    // Not before the budget.
    EXPECT_GE(waited, timeouts.operation);
    // The budget, one bank, and room for a busy machine; the trickle alone would take fifty seconds.
    EXPECT_LT(waited, timeouts.operation + timeouts.banked + std::chrono::seconds(3));
  }
}

// --- the answer to one command is bounded ------------------------------------------------------------------

TEST(HostileImap, AnEndlessAnswerIsCutAtTheCap) {
  // Untagged lines without end: the client stops once the answer passes the response cap, and says
  // nothing more on the connection.
  protocol::Limits limits;
  // 64 KiB for one command's whole answer.
  limits.max_response = 64 * 1024;
  // Escaped CRLFs, so the flood is sent as one script line.
  std::string flood;
  // About 116 KiB in all, lines of 27 to 30 bytes: past the 64 KiB cap and well within the 1 MiB
  // of the second half.
  for (int i = 0; i < 4000; ++i) flood += "* OK [ALERT] still here " + std::to_string(i) + "\\r\\n";
  // The flood is sent without pause, then the tagged OK the client must not reach.
  ScriptedServer server("S: * OK ready\nC: {tag} NOOP\nS-: " + flood + "\nS: {tag} OK done");
  // A bare connection, so the client can be built with the row's own limits.
  auto stream = tcp_stream("127.0.0.1", server.port(), kShort);
  ASSERT_TRUE(stream.has_value());
  // The limits are given to this client alone.
  ImapClient client(std::move(*stream), limits);
  // The greeting must be read before any command runs.
  ASSERT_TRUE(client.read_greeting().has_value());
  // NOOP's answer is the untagged flood.
  auto answer = client.run(Command("NOOP"));
  ASSERT_FALSE(answer.has_value());
  // Passing the cap is reported as a malformed status.
  EXPECT_EQ(answer.error().kind, ClientError::MalformedStatus);
  // After a cut-off answer the client is out of step with the server and refuses further commands.
  EXPECT_FALSE(client.usable());

  // The same lines within the cap are an ordinary answer.
  limits.max_response = 1u << 20;
  // The same flood from a fresh server.
  ScriptedServer within("S: * OK ready\nC: {tag} NOOP\nS-: " + flood + "\nS: {tag} OK done");
  // A fresh connection for the client with the 1 MiB cap.
  auto again = tcp_stream("127.0.0.1", within.port(), kShort);
  ASSERT_TRUE(again.has_value());
  // The raised limit holds for this client.
  ImapClient fine(std::move(*again), limits);
  // As before, the greeting comes first.
  ASSERT_TRUE(fine.read_greeting().has_value());
  // Same command, same flood.
  auto answered = fine.run(Command("NOOP"));
  // Now the answer is read.
  ASSERT_TRUE(answered.has_value()) << answered.error().description();
  // All 4000 untagged lines are kept in the answer.
  EXPECT_EQ(answered->size(), 4000u);
}

TEST(HostileImap, WhatOneAnswerKeepsIsCapped) {
  // Lines of empty lists cost the parser about seventy bytes of memory per two bytes read: one response
  // and one command's whole answer may hold only so many values, however few bytes they take.
  protocol::Limits limits;
  // A cap of 1000 parsed values for one response and for one command's whole answer.
  limits.max_values = 1000;
  // A line of `lists` empty lists inside one list, repeated `lines` times.
  auto empty_lists = [](std::size_t lists, std::size_t lines) {
    // The line's opening word and its outer list.
    std::string line = "* XLIST (";
    // Two bytes per empty list.
    for (std::size_t i = 0; i < lists; ++i) line += "()";
    // An escaped CRLF, so the whole answer stays on one script line.
    line += ")\\r\\n";
    std::string out;
    // The same line repeated.
    for (std::size_t i = 0; i < lines; ++i) out += line;
    // Returned by value.
    return out;
  };
  // One answer and whether it may be read.
  struct Row {
    std::string name;
    std::string answer;
    // False: the answer must fail as MalformedStatus and leave the client unusable.
    bool read;
  };
  // A line holds its word, its list and the lists in it; each kept response counts once more.
  const std::vector<Row> rows{
      {"one line within the cap", empty_lists(990, 1), true},
      {"one line past the cap", empty_lists(1000, 1), false},
      {"lines within the cap together", empty_lists(490, 2), true},
      {"lines each within the cap, past it together", empty_lists(490, 3), false},
  };
  // Each row gets a fresh server and client.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The server sends the row's answer, then the tagged OK.
    ScriptedServer server("S: * OK ready\nC: {tag} LIST \"\" *\nS-: " + row.answer + "\nS: {tag} OK listed");
    auto stream = tcp_stream("127.0.0.1", server.port(), kShort);
    // Needed before the client is built.
    ASSERT_TRUE(stream.has_value());
    // The 1000-value cap holds for this client.
    ImapClient client(std::move(*stream), limits);
    ASSERT_TRUE(client.read_greeting().has_value());
    // LIST "" * as the program's folder list sends it.
    auto answer = client.run(Command("LIST").quoted("").word("*"));
    // The result must be a success exactly when the row says so.
    EXPECT_EQ(answer.has_value(), row.read);
    // Only failures are looked into.
    if (!answer) {
      // Too many values is reported as a malformed status.
      EXPECT_EQ(answer.error().kind, ClientError::MalformedStatus);
      // After a cut-off answer the client refuses further commands.
      EXPECT_FALSE(client.usable());
    }
  }

  // With the program's own caps: a refresh whose LIST answer is one line of two million empty lists (4 MB)
  // fails as an unreadable answer, without reading on.
  std::string flood = "* XLIST (";
  // 2^21 = 2,097,152 pairs of parentheses, about 4 MiB in one line.
  for (std::size_t i = 0; i < (std::size_t{1} << 21); ++i) flood += "()";
  // The line closes so it would parse in full if no cap stopped it.
  flood += ")";
  // With the program's own limits the refresh fails as unreadable and sends no LOGOUT; the silence
  // afterwards shows the client does not wait for more.
  play_folder({"a line of two million empty lists",
               kLoggedIn + "C: {tag} LIST \"\" *\nS: " + flood + "\nS: {tag} OK listed\n!silence", kUnparseable,
               false, nullptr});
}

}  // namespace
}  // namespace quenrift_mail_core::imap

// --- SMTP ------------------------------------------------------------------------------------------------------

namespace quenrift_mail_core::smtp {
namespace {

using quenrift_test::ScriptedServer;

// Short time-outs, so the SMTP rows that wait end within about a second.
const net::NetTimeouts kShort{std::chrono::seconds(2), std::chrono::milliseconds(1000)};
// The password for SMTP AUTH; no error text may hold it.
const std::string kSecret = "s3cr3t-pw";

// A minimal submission whose "Subject: Hello" header shows in the sent lines when the message
// itself went out.
MailSubmission message() {
  // Only the fields the rows need are set.
  MailSubmission m;
  // Must match the MAIL FROM line the scripts expect.
  m.sender_email = "ann@example.test";
  // Must match the RCPT TO line the scripts expect.
  m.to = {"to@example.test"};
  // The header text that `sent` looks for.
  m.subject = "Hello";
  // The message body.
  m.text = "body line";
  // Returned by value, so each row gets its own copy.
  return m;
}

// Whether any line the client sent contains `part` anywhere in it.
bool sent(const std::vector<std::string>& lines, std::string_view part) {
  // A substring test, so any line holding `part` counts.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A multi-line reply with mixed codes, an over-long line, or a reply at the wrong step fails as
// its own error before the message goes out. Once the message is out, only a clear refusal keeps
// its text; anything else is DeliveryUncertain.
TEST(HostileSmtp, Replies) {
  // Up to the client's MAIL FROM: greeting, EHLO, and AUTH PLAIN accepted with 235.
  const std::string greeted = "S: 220 test ESMTP\nC: EHLO {any}\nS: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\n"
                              "S: 235 ok\nC: MAIL FROM:<ann@example.test>\n";
  // Sender and recipient accepted, up to the client's DATA.
  const std::string to_data = greeted + "S: 250 ok\nC: RCPT TO:<to@example.test>\nS: 250 ok\nC: DATA\n";
  // After 354 the server waits 200 ms before its last reply, and the rows that use this prefix
  // expect the message's lines to have gone out.
  const std::string after_message = to_data + "S: 354 go\n!sleep 200\n";
  // The error for a reply that can't be read as one code.
  const MailError malformed = MailError::other("the server sent a malformed reply");
  // The error for a reply line or a multi-line reply past its size cap.
  const MailError over_long = MailError::other("the server sent an over-long reply");
  // An SMTP row; `expected` is the whole result, so success rows compare too.
  struct Row {
    std::string name;
    std::string script;
    MailResult<void> expected;
    // Compared with whether "Subject: Hello" appears in the client's lines.
    bool message_sent;  // the message's lines went out
    // Read time-outs the row may cost in the timing bound.
    int time_outs = 0;
  };
  // 8-bit and NUL bytes in a refusal come back as U+FFFD and NUL inside the error text. A 250 to
  // DATA or a 354 to MAIL stops the submission before anything more is sent.
  const std::vector<Row> rows{
      {"EHLO reply with mixed codes", "S: 220 test\nC: EHLO {any}\nS: 250-test\\r\\n550 AUTH PLAIN",
       std::unexpected(malformed), false},
      {"MAIL refused with a positive last line", greeted + "S: 550-5.7.1 not you\\r\\n250 ok",
       std::unexpected(malformed), false},
      {"greeting with mixed codes", "S: 220-hello\\r\\n554 go away", std::unexpected(malformed), false},
      {"over-long reply line", "S: 220 " + std::string(20000, 'x'), std::unexpected(over_long), false},
      {"endless multi-line reply", "S: 220 test\nC: EHLO {any}\nS-: " + [] {
         // 600 continuation lines and never a final one, so only the size cap can end the reply.
         std::string lines;
         // Escaped CRLFs keep the flood on one script line.
         for (int i = 0; i < 600; ++i) lines += "250-x\\r\\n";
         // Handed to the row as a single string.
         return lines;
       }(),
       std::unexpected(over_long), false},
      {"8-bit refusal", greeted + "S: 550 5.1.0 Absender unzul\xe4ssig",
       std::unexpected(MailError::other("550 5.1.0 Absender unzul\xef\xbf\xbdssig")), false},
      {"NUL in a refusal", greeted + with_nul("S: 550 5.1.0 no<NUL>pe"),
       std::unexpected(MailError::other(with_nul("550 5.1.0 no<NUL>pe"))), false},
      {"bare LF in a reply: never a line end", "S: 220 test\nC: EHLO {any}\nS-: 250 ok\\n\n!silence",
       std::unexpected(MailError::Unavailable), false, 1},
      {"a 250 to DATA: the message is not sent", to_data + "S: 250 2.0.0 queued already",
       std::unexpected(MailError::other("250 2.0.0 queued already")), false},
      {"a 354 to MAIL: nothing more is sent", greeted + "S: 354 go ahead",
       std::unexpected(MailError::other("354 go ahead")), false},
      {"garbage after the message", after_message + "S: queued, probably", std::unexpected(MailError::DeliveryUncertain),
       true},
      {"over-long reply after the message", after_message + "S: 250 " + std::string(20000, 'y'),
       std::unexpected(MailError::DeliveryUncertain), true},
      {"mixed codes after the message", after_message + "S: 250-ok\\r\\n554 no",
       std::unexpected(MailError::DeliveryUncertain), true},
      {"refusal after the message", after_message + "S: 554 5.7.1 spam", std::unexpected(MailError::other("554 5.7.1 spam")),
       true},
      {"trickled replies", "!trickle 3\nS: 220 test ESMTP\nC: EHLO {any}\nS: 250-test\\r\\n250 AUTH PLAIN\n!trickle 0\n"
                           "C: AUTH PLAIN {any}\nS: 235 ok\nC: MAIL {any}\nS: 250 ok\nC: RCPT {any}\nS: 250 ok\n"
                           "C: DATA\nS: 354 go\n!sleep 200\nS: 250 queued\n!sleep 200\n!close",
       MailResult<void>(), true},
  };
  // Each row gets its own server, with its time measured from before the connection.
  for (const Row& row : rows) {
    // Traced by row name, since the rows share one test.
    SCOPED_TRACE(row.name);
    // The server plays the row's whole script.
    ScriptedServer server(row.script);
    // Timed for the bound checked at the end of the row.
    auto started = std::chrono::steady_clock::now();
    // The settings reuse ImapSecurity::Plain for a plain SMTP connection, with user ann.
    auto result = submit_message({"127.0.0.1", "ann", server.port(), ImapSecurity::Plain},
                                 MailLogin::password(kSecret), message(), kShort);
    // Taken right after the call returns.
    auto waited = std::chrono::steady_clock::now() - started;
    // Compares success and error alike; the stream shows "sent" or the error text.
    EXPECT_EQ(result, row.expected) << (result ? std::string("sent") : result.error().text());
    // Error text checks apply only to failures.
    if (!result) {
      // The text must be valid UTF-8, including the 8-bit refusal row.
      EXPECT_TRUE(utf8::valid(result.error().text()));
      // The SMTP password must never appear in an error.
      EXPECT_EQ(result.error().text().find(kSecret), std::string::npos);
    }
    // Copied once for the checks that follow.
    auto lines = server.client_lines();
    // Checked both ways: the message goes out exactly in the rows that say so.
    EXPECT_EQ(sent(lines, "Subject: Hello"), row.message_sent);
    // After an out-of-order 354 to MAIL, neither RCPT nor DATA may follow.
    if (row.name.starts_with("a 354 to MAIL")) {
      EXPECT_FALSE(sent(lines, "RCPT"));
      EXPECT_FALSE(sent(lines, "DATA"));
    }
    // One read time-out per allowed time-out, plus one more and 800 ms for the scripted sleeps and
    // a busy machine.
    EXPECT_LT(waited, (row.time_outs + 1) * kShort.io + std::chrono::milliseconds(800));
  }
}

// Replies that trickle in never trip a read time-out, so only the deadline ends the submission:
// Unavailable before the message went out, DeliveryUncertain after.
TEST(HostileSmtp, ASubmissionEndsByItsDeadline) {
  // Each reply trickles in well within the read time-out; the submission as a whole ends at its deadline:
  // "unavailable" while nothing of the message went out, "delivery_uncertain" once it did.
  net::NetTimeouts timeouts = kShort;
  // A 1.5 s budget for the whole submission.
  timeouts.operation = std::chrono::milliseconds(1500);
  // 400 bytes at a byte every 40 ms would take 16 seconds.
  const std::string endless(400, 'x');
  // Up to the client's DATA and the server's 354, after which the message goes out.
  const std::string to_data = "S: 220 test ESMTP\nC: EHLO {any}\nS: 250-test\\r\\n250 AUTH PLAIN\nC: AUTH PLAIN {any}\n"
                              "S: 235 ok\nC: MAIL {any}\nS: 250 ok\nC: RCPT {any}\nS: 250 ok\nC: DATA\nS: 354 go\n";
  // A deadline row with its script and the error it must end in.
  struct Row {
    std::string name;
    std::string script;
    // Unavailable or DeliveryUncertain, depending on whether the message went out.
    MailError expected;
  };
  // One stall before the message and one after it.
  for (const Row& row : {Row{"greeting a byte at a time", "!trickle 40\nS: 220 " + endless, MailError::Unavailable},
                         Row{"the last reply a byte at a time", to_data + "!trickle 40\nS: 250 " + endless,
                             MailError::DeliveryUncertain}}) {
    // Traced by row name.
    SCOPED_TRACE(row.name);
    // A fresh server for each row.
    ScriptedServer server(row.script);
    // Timed from before the connection.
    const auto started = std::chrono::steady_clock::now();
    // The same settings and message as in the Replies rows.
    auto result = submit_message({"127.0.0.1", "ann", server.port(), ImapSecurity::Plain},
                                 MailLogin::password(kSecret), message(), timeouts);
    // Taken right after the call returns.
    const auto waited = std::chrono::steady_clock::now() - started;
    // Neither row may finish.
    ASSERT_FALSE(result.has_value());
    // Whether the message went out decides the error.
    EXPECT_EQ(result.error(), row.expected) << result.error().text();
    // Ended by the budget, not before it.
    EXPECT_GE(waited, timeouts.operation);
    // Nor much after it: less than one extra budget.
    EXPECT_LT(waited, 2 * timeouts.operation);
  }
}

}  // namespace
}  // namespace quenrift_mail_core::smtp
