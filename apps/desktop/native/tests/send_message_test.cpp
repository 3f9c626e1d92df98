// Sending through a real SMTP server: the signature, Cc and Bcc, attachments arriving byte for byte, the
// recipients remembered as contacts; and the settings, logins, attachment decoding and failures before
// anything is sent.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/base64.hpp"
#include "commands/pending_sends.hpp"
#include "commands/send_message.hpp"
#include "message_fixture.hpp"
#include "smtp_peer.hpp"

namespace desktop_lib::commands {
namespace {

using desktop_test::MessageFixture;
using quenrift_test::SmtpPeer;
namespace json = quenrift_mail_core::json;

// Removes every CR and LF so that base64 the message encoder wrapped across lines can be searched
// as one run; for example "aGVs\r\nbG8=" becomes "aGVsbG8=".
std::string without_line_breaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// Each test gets its own command fixture holding an in-memory secret back end, plus one account,
// acc-send, that reads mail from the shared IMAP peer and sends through the shared SMTP peer's TLS
// port.
class SendTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto db = lock_db(fixture.state);
    db::NewAccount account = desktop_test::message_account("acc-send", quenrift_test::kAlice,
                                                           quenrift_test::DovecotPeer::shared().imaps_port(), "ssl");
    account.display_name = "Alice Sender";
    account.smtp_host = "127.0.0.1";
    account.smtp_port = SmtpPeer::shared().tls_port();
    // The padded, upper-case value still has to send, which relies on the settings trimming and
    // lower-casing the stored security, as StoredValuesOverInferredOnes checks for "STARTTLS  ".
    account.smtp_security = " SSL ";
    ASSERT_TRUE(db::insert_account(**db, account));
    // The signature is written with raw SQL after the insert; the first test looks for its text in
    // the sent message.
    store_test::exec(**db, "UPDATE accounts SET signature_html = '<p>Alice Sig</p>' WHERE id = 'acc-send'");
    // Only the account's own password is stored, with no ":smtp" item, so the SMTP login falls
    // back to it, as SmtpLogin shows for an account with none.
    fixture.backend.items["acc-send"] = quenrift_test::kAlicePassword;
  }

  // The SMTP peer is shared across tests and keeps every message it took, so each test compares
  // against this count rather than zero. It is declared before the fixture, so it is read before
  // SetUp runs.
  std::size_t sent_before = SmtpPeer::shared().messages().size();
  desktop_test::CommandFixture fixture;
};

// The byte patterns are derived from the index. Because 7 and 256 share no factor, the 1 KiB
// buffer holds every byte value, NUL included, four times over.
TEST_F(SendTest, SignatureCopiesAttachmentsAndContacts) {
  std::string small(1024, '\0'), medium, large;
  for (int i = 0; i < 1024; ++i) small[i] = static_cast<char>(i * 7);
  for (int i = 0; i < 100 * 1024; ++i) medium += static_cast<char>(i * 13 + 5);
  large.reserve(10 * 1024 * 1024);
  // XOR with i >> 9 changes the pattern every 512 bytes, so the 10 MiB buffer does not simply
  // repeat its first 256 bytes.
  for (int i = 0; i < 10 * 1024 * 1024; ++i) large += static_cast<char>((i * 31) ^ (i >> 9));

  json::Value request = json::Value::object();
  request["accountId"] = "acc-send";
  request["to"] = "Bob@Example.test; carol@example.test";
  request["cc"] = "dave@example.test";
  request["bcc"] = "erin@example.test";
  request["subject"] = "Quarterly files";
  request["body"] = "Here they are.";
  json::Value files = json::Value::array();
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, const std::string*>>{
           {"small.bin", &small}, {"medium.bin", &medium}, {"large.bin", &large}})
    files.push_back(json::Value::array({name, "application/octet-stream", " " + base64_encode(*bytes) + "\n"}));
  // Unicode white space (no-break space, ideographic space) around the data is trimmed like ASCII's.
  files.push_back(json::Value::array({"padded.txt", "text/plain", "\u00a0\u2003aGVsbG8=\u3000\u0085"}));
  request["attachments"] = std::move(files);
  json::Value args = json::Value::object();
  args["request"] = std::move(request);

  // The call returns an optional answer whose ok flag and text carry the command's result; a
  // successful send answers with the JSON text "null".
  auto answer = fixture.call("send_message", json::dump(args));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "null");

  auto messages = SmtpPeer::shared().messages();
  ASSERT_EQ(messages.size(), sent_before + 1);
  const quenrift_test::SmtpStoredMessage& sent = messages.back();
  EXPECT_EQ(sent.mail_from, quenrift_test::kAlice);
  // The recipients come in To, Cc, Bcc order, all four in the envelope.
  EXPECT_EQ(sent.rcpt_tos, (std::vector<std::string>{"Bob@Example.test", "carol@example.test", "dave@example.test",
                                                     "erin@example.test"}));
  EXPECT_EQ(sent.auth_login, std::optional<std::string>(quenrift_test::kAlice));
  EXPECT_NE(sent.raw.find("Alice Sig"), std::string::npos) << "the signature was appended";
  // Erin is a Bcc recipient: her address must appear only in RCPT TO, never in the message's
  // headers or body.
  EXPECT_EQ(sent.raw.find("erin@"), std::string::npos) << "Bcc stays in the envelope";
  const std::string flat = without_line_breaks(sent.raw);
  for (const std::string* bytes : {&small, &medium, &large})
    EXPECT_NE(flat.find(base64_encode(*bytes)), std::string::npos) << bytes->size() << " bytes arrived intact";
  EXPECT_NE(sent.raw.find("padded.txt"), std::string::npos);
  // The encoded text of the padded attachment appears unchanged, so only the white space around it
  // was dropped.
  EXPECT_NE(flat.find("aGVsbG8="), std::string::npos) << "the padded attachment arrived as its five bytes";

  auto db = lock_db(fixture.state);
  // The "t:" prefix is how store_test::single marks a text result; every recipient, Bcc included,
  // is recorded once.
  EXPECT_EQ(store_test::single(**db, "SELECT group_concat(email || '=' || seen_count) FROM (SELECT * FROM contacts "
                                     "ORDER BY email)"),
            "t:bob@example.test=1,carol@example.test=1,dave@example.test=1,erin@example.test=1");
}

TEST_F(SendTest, SmtpPasswordNoSignatureAndAStoreThatIsGone) {
  // The stored SMTP password is the one that logs in; the account's own is only needed to exist.
  fixture.backend.items["acc-send"] = "not-the-smtp-password";
  fixture.backend.items["acc-send:smtp"] = quenrift_test::kAlicePassword;
  // This is the positional form of the request: account, To, Cc, Bcc, subject, body, HTML,
  // attachments and the signature flag. A Cc of only spaces counts as empty, and false leaves the
  // signature out.
  auto answer = fixture.call(
      "send_message", R"({"request":["acc-send","bob@example.test","  ","","No sig","Plain body.","",[],false]})");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
  auto sent = SmtpPeer::shared().messages().back();
  EXPECT_EQ(sent.raw.find("Alice Sig"), std::string::npos);
  EXPECT_EQ(sent.rcpt_tos, std::vector<std::string>{"bob@example.test"});

  // A poisoned database lock before sending: the account cannot even be read, so nothing goes.
  try {
    // The guard is dropped by the exception it is held through, which marks the database lock as
    // poisoned for every later caller.
    auto held = fixture.state.db.lock();
    throw std::runtime_error("abandoned while holding the database");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(fixture.state.db.poisoned());
  // A six-element array is accepted here, although a five-element one is refused below, so the
  // fields after the body may be left out.
  answer = fixture.call("send_message", R"({"request":["acc-send","carol@example.test","","","Again","Body"]})");
  ASSERT_TRUE(answer);
  // The failure comes before any connection, because the account row is read through the poisoned
  // lock.
  EXPECT_EQ(answer->text, "sync: The local database is busy.") << "the account cannot even be read";
}

TEST_F(SendTest, ContactsThatCannotBeRecordedAfterTheServerTookTheMessage) {
  {
    auto db = lock_db(fixture.state);
    ASSERT_TRUE(db);
    // The trigger makes every insert into contacts fail after the server has already taken the
    // message.
    store_test::exec(**db, "CREATE TRIGGER refuse_contacts BEFORE INSERT ON contacts "
                           "BEGIN SELECT RAISE(ABORT, 'contacts refused'); END");
  }
  auto answer = fixture.call("send_message",
                             R"({"request":["acc-send","frank@example.test","","","Recorded?","Body"]})");
  ASSERT_TRUE(answer);
  // A contact that cannot be recorded does not turn the send into a failure, because the message
  // has already gone.
  EXPECT_TRUE(answer->ok) << answer->text;
  EXPECT_EQ(answer->text, "null");
  auto messages = SmtpPeer::shared().messages();
  ASSERT_EQ(messages.size(), sent_before + 1);
  EXPECT_EQ(messages.back().rcpt_tos, std::vector<std::string>{"frank@example.test"});
  auto db = lock_db(fixture.state);
  // The failed insert must not poison the lock: the database can still be taken and holds no
  // contacts.
  ASSERT_TRUE(db) << "the failed contact write left the store usable";
  EXPECT_EQ(store_test::single(**db, "SELECT count(*) FROM contacts"), "i:0");
}

TEST_F(SendTest, FailuresBeforeAnythingIsSent) {
  // The request is wrapped as an object that already names acc-send, so each row supplies only the
  // remaining fields.
  auto request = [](const std::string& fields) { return R"({"request":{"accountId":"acc-send",)" + fields + "}}"; };
  const std::string base = R"("subject":"S","body":"B")";
  std::string too_many;
  // Twenty-one one-entry attachments. Because that row's To is empty yet it answers
  // message_too_large rather than invalid_email, the attachment count is checked before the
  // recipients.
  for (int i = 0; i < 21; ++i) too_many += std::string(i ? "," : "") + R"(["a","text/plain","YQ=="])";
  struct Row {
    const char* name;
    std::string args;
    std::string error;  // ends with "*": the start of it
  };
  // The first four rows fail while the arguments are parsed, so only the start of the generated
  // message is compared. The others fail on content: an unknown account, an empty or bad address,
  // too many attachments, and base64 with a line break inside its data.
  const std::vector<Row> rows{
      {"cc null", request(R"("to":"b@example.test","cc":null,)" + base), "Invalid argument `request` of command `send_message`*"},
      {"no body", request(R"("to":"b@example.test","subject":"S")"), "Invalid argument `request`*"},
      {"five elements", R"({"request":["acc-send","b@example.test","","","S"]})", "Invalid argument `request`*"},
      {"attachment of two", request(R"("to":"b@example.test","attachments":[["a","b"]],)" + base), "Invalid argument `request`*"},
      {"unknown account", R"({"request":["nobody","b@example.test","","","S","B"]})", "not_found"},
      {"empty To", request(R"("to":" ; ",)" + base), "invalid_email"},
      {"bad Cc", request(R"("to":"b@example.test","cc":"not an address",)" + base), "invalid_email"},
      {"21 attachments", request(R"("to":"","attachments":[)" + too_many + "]," + base), "message_too_large"},
      {"line break inside", request(R"("to":"b@example.test","attachments":[["a","text/plain","YWJj\nZGVm"]],)" + base),
       "sync: An attachment could not be read."},
  };
  for (const Row& row : rows) {
    auto answer = fixture.call("send_message", row.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << row.name;
    if (row.error.ends_with("*")) {
      // A row ending in "*" is compared as a prefix with the star removed; any other row must
      // match the whole text.
      EXPECT_TRUE(answer->text.starts_with(row.error.substr(0, row.error.size() - 1))) << row.name << ": " << answer->text;
    } else {
      EXPECT_EQ(answer->text, row.error) << row.name;
    }
  }
  // Without the account's own password nothing goes, even with an SMTP password stored.
  fixture.backend.items["acc-send:smtp"] = quenrift_test::kAlicePassword;
  // With the account's own password gone, the send is refused even though an SMTP password exists,
  // and the peer's count stays where it began.
  ASSERT_TRUE(fixture.secrets.delete_password("acc-send"));
  auto answer = fixture.call("send_message", request(R"("to":"b@example.test",)" + base));
  EXPECT_EQ(answer->text, "password_required");
  EXPECT_EQ(SmtpPeer::shared().messages().size(), sent_before);
}

namespace fs = std::filesystem;

// Length 41 is a 36-character UUID plus ".json", with hyphens at 8, 13, 18 and 23 in the
// 8-4-4-4-12 grouping. The hex digits are not checked.
bool runtime_is_uuid_json(const std::string& name) {
  return name.size() == 41 && name.ends_with(".json") && name[8] == '-' && name[13] == '-' && name[18] == '-' &&
         name[23] == '-';
}

// The error_code overloads turn a missing folder into an empty list instead of an exception, and
// the loop stops at the first error.
std::vector<fs::path> kept_files(const fs::path& data_dir) {
  std::vector<fs::path> files;
  std::error_code none;
  for (fs::directory_iterator it(data_dir / kPendingSendsFolder, none), end; !none && it != end; it.increment(none))
    files.push_back(it->path());
  return files;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The permission and special bits are masked with 07777. lstat reports a link's own mode rather
// than its target's, and a path that cannot be read gives 0, which fails any mode check.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Composer windows are found by their "compose-" label prefix among the fake shell's windows.
std::vector<std::string> composers(const desktop_test::FakeShell& shell) {
  std::vector<std::string> labels;
  for (const std::string& label : shell.windows())
    if (label.starts_with("compose-")) labels.push_back(label);
  return labels;
}

// Fills every field the composer can get back, including HTML and one attachment. The To address
// decides the outcome: the SMTP peer accepts bob@ and rejects refused@.
std::string unsent_request(const std::string& to) {
  json::Value request = json::Value::object();
  request["accountId"] = "acc-send";
  request["to"] = to;
  request["cc"] = "carl@example.test";
  request["bcc"] = "hidden@example.test";
  request["subject"] = "Kept until taken";
  request["body"] = "Every word of it.";
  request["html"] = "<div>Every <b>word</b> of it.</div>";
  request["attachments"] = json::Value::array({json::Value::array({"notes.txt", "text/plain", base64_encode("file bytes")})});
  request["appendSignature"] = false;
  json::Value args = json::Value::object();
  args["request"] = std::move(request);
  return json::dump(args);
}

TEST_F(SendTest, AMessageTheServerTookLeavesNothingBehind) {
  auto answer = fixture.call("send_message", unsent_request("bob@example.test"));
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->text : "");
  EXPECT_TRUE(kept_files(fixture.data_dir.path()).empty());
  // Posted shell tasks run only when asked, so a composer the send might open would exist only
  // after this call.
  fixture.shell.run_posted();
  EXPECT_TRUE(composers(fixture.shell).empty());
}

TEST_F(SendTest, ARefusedMessageComesBackInAComposerWithItsFailure) {
  auto answer = fixture.call("send_message", unsent_request("refused@example.test"));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok);
  EXPECT_NE(answer->text.find("Recipient address rejected"), std::string::npos) << answer->text;
  EXPECT_EQ(SmtpPeer::shared().messages().size(), sent_before);
  // Kept on the disk until a composer's page holds it.
  ASSERT_EQ(kept_files(fixture.data_dir.path()).size(), 1u);
  fixture.shell.run_posted();
  const std::vector<std::string> opened = composers(fixture.shell);
  ASSERT_EQ(opened.size(), 1u);
  // The main window gets null and the file stays, so the saved state is kept for the composer that
  // was opened.
  EXPECT_EQ(fixture.call_from("main", "compose_state", "{}")->text, "null") << "only that composer gets it";
  ASSERT_EQ(kept_files(fixture.data_dir.path()).size(), 1u);

  auto state_answer = fixture.call_from(opened[0], "compose_state", "{}");
  ASSERT_TRUE(state_answer && state_answer->ok) << (state_answer ? state_answer->text : "");
  auto state = json::parse(state_answer->text);
  ASSERT_TRUE(state) << state_answer->text;
  EXPECT_EQ((*state)["accountId"], "acc-send");
  EXPECT_EQ((*state)["to"], "refused@example.test");
  EXPECT_EQ((*state)["cc"], "carl@example.test");
  EXPECT_EQ((*state)["bcc"], "hidden@example.test");
  EXPECT_EQ((*state)["subject"], "Kept until taken");
  EXPECT_EQ((*state)["body"], "Every word of it.");
  EXPECT_EQ((*state)["html"], "<div>Every <b>word</b> of it.</div>");
  ASSERT_EQ((*state)["attachments"].size(), 1u);
  EXPECT_EQ((*state)["attachments"][0]["filename"], "notes.txt");
  EXPECT_EQ((*state)["attachments"][0]["data"], base64_encode("file bytes"));
  EXPECT_EQ((*state)["error"], answer->text) << "the failure as the mail window got it";
  EXPECT_TRUE((*state)["notice"].is_null());
  // Reading the state through the composer moves it into that page's keeping and deletes the file.
  EXPECT_TRUE(kept_files(fixture.data_dir.path()).empty()) << "the composer's page holds it now";

  // The page keeps what it holds; files it leaves out stay as they were, and a reload gets it all back.
  auto kept = fixture.call_from(opened[0], "keep_compose_state",
                                R"({"state":{"accountId":"acc-send","to":"dora@example.test","subject":"Edited","body":"More.","error":null,"notice":null}})");
  ASSERT_TRUE(kept && kept->ok) << (kept ? kept->text : "");
  state = json::parse(fixture.call_from(opened[0], "compose_state", "{}")->text);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["to"], "dora@example.test");
  EXPECT_EQ((*state)["body"], "More.");
  ASSERT_EQ((*state)["attachments"].size(), 1u);
  kept = fixture.call_from(opened[0], "keep_compose_state", R"({"state":{"to":"x","attachments":[]}})");
  ASSERT_TRUE(kept && kept->ok);
  EXPECT_EQ(json::parse(fixture.call_from(opened[0], "compose_state", "{}")->text)->at("attachments").size(), 0u);
  // Each of these is refused as an invalid argument: state that is text, state that is missing, an
  // array at the top level, or state given twice.
  for (const char* wrong : {R"({"state":"text"})", R"({})", R"([1])", R"({"state":{},"state":{}})"}) {
    auto refused = fixture.call_from(opened[0], "keep_compose_state", wrong);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok) << wrong;
    EXPECT_TRUE(refused->text.starts_with("Invalid argument")) << wrong << ": " << refused->text;
  }
  // A closed composer's state is forgotten.
  fixture.shell.close_window(opened[0]);
  // Storing state for an unknown composer label still succeeds, while the closed composer's state
  // now reads as null.
  ASSERT_TRUE(fixture.call_from("compose-999", "keep_compose_state", R"({"state":{"to":"y"}})")->ok);
  EXPECT_EQ(fixture.call_from(opened[0], "compose_state", "{}")->text, "null");
}

// A server that takes the connection and says nothing: what the data directory holds at that moment is
// what a kill during the send would leave.
TEST_F(SendTest, TheMessageIsOnTheDiskBeforeItsFirstByteAndHoldsNoSecret) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free loopback port, and getsockname reads the chosen one back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  {
    auto db = lock_db(fixture.state);
    // Plain SMTP to the silent listener, so no TLS handshake stands between the connection and the
    // snapshot.
    store_test::exec(**db, "UPDATE accounts SET smtp_security = 'plain', smtp_port = " +
                               std::to_string(ntohs(address.sin_port)) + " WHERE id = 'acc-send'");
  }
  // A distinctive SMTP secret, so the kept file can be searched for it.
  fixture.backend.items["acc-send:smtp"] = "smtp-secret-4711";
  const fs::path data_dir = fixture.data_dir.path();
  std::vector<fs::path> seen;
  std::string seen_text;
  unsigned file_mode = 0, folder_mode = 0;
  // accept returns once the send connects. The folder's contents at that point are what a kill
  // during sending would leave, and closing without a greeting makes the send fail.
  std::thread server([&] {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    seen = kept_files(data_dir);
    if (seen.size() == 1) {
      seen_text = file_text(seen[0]);
      file_mode = mode_of(seen[0]);
      folder_mode = mode_of(seen[0].parent_path());
    }
    if (connection >= 0) ::close(connection);
  });
  auto answer = fixture.call("send_message", unsent_request("bob@example.test"));
  // The thread is joined before its results are read, so its writes to seen and the modes are
  // complete and visible.
  server.join();
  ::close(listener);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  ASSERT_EQ(seen.size(), 1u) << "one kept message when the connection opened";
  EXPECT_TRUE(runtime_is_uuid_json(seen[0].filename().string())) << seen[0];
  // The kept file may be read only by its owner, and its folder may be opened only by its owner.
  EXPECT_EQ(file_mode, 0600u);
  EXPECT_EQ(folder_mode, 0700u);
  // The kept file parses back into the request it came from; neither the SMTP secret nor the
  // account password is in its text.
  auto request = read_pending_send(seen[0]);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->to, "bob@example.test");
  EXPECT_EQ(request->subject, "Kept until taken");
  EXPECT_EQ(request->attachments.size(), 1u);
  EXPECT_FALSE(request->append_signature);
  EXPECT_EQ(seen_text.find("smtp-secret-4711"), std::string::npos);
  EXPECT_EQ(seen_text.find(quenrift_test::kAlicePassword), std::string::npos);
  fixture.shell.run_posted();
  // The failed send, like a refused one, reopens the message in a composer.
  EXPECT_EQ(composers(fixture.shell).size(), 1u);
}

// Rows replace the SMTP fields of one account whose IMAP side is imap.example.test on port 993
// with ssl. Empty or blank strings and port 0 count as unset.
TEST(SmtpSettings, StoredValuesOverInferredOnes) {
  db::AccountRecord account;
  account.id = "a";
  account.email = account.username = "a@example.test";
  account.imap_host = "imap.example.test";
  account.imap_port = 993;
  account.imap_security = "ssl";
  struct Row {
    const char* name;
    std::string host, security, username;
    std::uint16_t port;
    std::string expected;  // host:port:security:user, or the error
  };
  const std::vector<Row> rows{
      {"all inferred", "", "", "", 0, "smtp.example.test:465:ssl:a@example.test"},
      {"stored", "smtp.example.test", "STARTTLS  ", "sender", 2525, "smtp.example.test:2525:starttls:sender"},
      {"blank values", "  ", " ", " ", 0, "smtp.example.test:465:ssl:a@example.test"},
      {"unknown security", "", "tls1.3", "", 0, "invalid_security"},
      {"bad host", "bad host", "", "", 0, "invalid_host"},
  };
  for (const Row& row : rows) {
    account.smtp_host = row.host;
    account.smtp_security = row.security;
    account.smtp_username = row.username;
    account.smtp_port = row.port;
    auto settings = smtp_settings(account);
    // The got value joins host, port, security and user with colons, or holds the error code, so
    // one string can be compared per row.
    std::string got = settings ? settings->host + ":" + std::to_string(settings->port) + ":" +
                                     std::string(settings->security.text()) + ":" + settings->username
                               : command_error_code(settings.error());
    EXPECT_EQ(got, row.expected) << row.name;
  }
  account.imap_security = "plain";
  account.smtp_host = account.smtp_security = account.smtp_username = "";
  account.smtp_port = 0;
  // With plain IMAP and nothing stored, the SMTP port becomes 25.
  EXPECT_EQ(smtp_settings(account)->port, 25);
  account.imap_security = "nonsense";
  // Nonsense IMAP security gives invalid_security even with no SMTP security stored, so the
  // inferred security follows the IMAP one.
  EXPECT_EQ(command_error_code(smtp_settings(account).error()), "invalid_security");
}

// Only the id and auth kind are set; SmtpLogin depends on nothing else in the record.
db::AccountRecord record(const std::string& id, const std::string& auth_kind) {
  db::AccountRecord account;
  account.id = id;
  account.auth_kind = auth_kind;
  return account;
}

// A non-empty secret stored under "id:smtp" wins for password accounts, while an empty or missing
// one falls back to the IMAP password. A google account keeps the OAuth token and never uses its
// stored SMTP item.
TEST(SmtpLogin, OAuthTokenSmtpSecretOrTheAccountLogin) {
  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore store(backend, cache);
  backend.items["pw:smtp"] = "smtp-secret";
  backend.items["empty:smtp"] = "";
  backend.items["g:smtp"] = "never-read";
  const auto imap = quenrift_mail_core::MailLogin::password("imap-secret");
  const auto token = quenrift_mail_core::MailLogin::oauth("token");
  EXPECT_EQ(smtp_login(record("pw", "password"), imap, store).secret, "smtp-secret");
  EXPECT_EQ(smtp_login(record("empty", "password"), imap, store).secret, "imap-secret");
  EXPECT_EQ(smtp_login(record("none", "password"), imap, store).secret, "imap-secret");
  EXPECT_EQ(smtp_login(record("g", "google"), token, store).kind, quenrift_mail_core::MailLogin::OAuth);
  EXPECT_EQ(smtp_login(record("g", "google"), token, store).secret, "token");
}

}  // namespace
}  // namespace desktop_lib::commands
