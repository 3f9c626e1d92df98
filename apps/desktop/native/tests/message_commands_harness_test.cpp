// The message commands end to end: the harness executable with Dovecot and the SMTP peer behind it, driven
// over HTTP. What the program did is checked where it shows: on the server through a second client of its
// own (the mail core called directly), in Dovecot's log of client commands, in the files the harness was
// asked to open, and in what the SMTP peer received.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <quenrift/mail/imap.hpp>
#include <quenrift/mail/json.hpp>

#include "commands/base64.hpp"
#include "db/accounts.hpp"
#include "db/migrations.hpp"
#include "harness_process.hpp"
#include "message_fixture.hpp"
#include "peers.hpp"
#include "sample_pdf.hpp"
#include "smtp_peer.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = quenrift_mail_core::json;
namespace imap = quenrift_mail_core::imap;
using desktop_lib::commands::base64_decode;
using desktop_test::pdf_page;
using desktop_lib::commands::base64_encode;
using desktop_test::HarnessProcess;
using desktop_test::HttpAnswer;
using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;
using quenrift_test::SmtpPeer;

// Passed to scratch_user to pick this fixture's mailbox user.
constexpr int kBox = 12;
constexpr char kId[] = "acc-http";


// Width and height of the PNG in a "data:image/png;base64," preview; zeros when it is not one.
std::pair<std::uint32_t, std::uint32_t> preview_size(const std::string& preview) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!preview.starts_with(prefix)) return {0, 0};
  // Decodes only the text after the prefix. Any other input makes the function return {0, 0}, so a
  // wrong preview shows up as a size mismatch.
  auto png = base64_decode(std::string_view(preview).substr(prefix.size()));
  // The header must hold at least 24 bytes so that be32(20) stays inside it, reading bytes 20 to
  // 23.
  if (!png || png->size() < 24 || !png->starts_with("\x89PNG\r\n\x1a\n")) return {0, 0};
  // Reads four bytes as a big-endian number. In PNG the 8-byte signature is followed by the IHDR
  // length and type, four bytes each, so width is at offset 16 and height at offset 20.
  auto be32 = [&](std::size_t at) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>((*png)[at + i]);
    return n;
  };
  return {be32(16), be32(20)};
}

// Lets an attachment's base64 be found whole in the raw message even when the message splits it
// across lines.
std::string without_line_breaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// Returns an empty string if the file cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // Keeps only the permission bits. When stat fails it returns 0, so a missing file fails the 0600
  // and 0700 checks rather than passing them.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class MessageCommandsOverHttp : public ::testing::Test {
protected:
  // Expunges every folder the tests use, so messages left by an earlier run cannot be counted. The
  // account is written to the store before the harness starts. The IMAP password is then posted
  // under kId and the SMTP password under kId plus ":smtp".
  MessageCommandsOverHttp() {
    for (const char* folder : {"INBOX", "Junk", "Trash", "Archive"})
      peer.doveadm({"expunge", "-u", user, "mailbox", folder, "all"});
    store_account();
    harness = std::make_unique<HarnessProcess>(data.path());
    for (const auto& [account, secret] : std::vector<std::pair<std::string, std::string>>{
             {kId, quenrift_test::kScratchPassword}, {std::string(kId) + ":smtp", quenrift_test::kAlicePassword}})
      EXPECT_EQ(harness->post("/__test/secret", json::dump(json::Value{{"account", account}, {"secret", secret}})).status,
                200);
  }

  // The account goes into the store before the harness opens it: IMAP on the scratch mailbox, SMTP as the
  // peer's only user, with a signature.
  void store_account() {
    auto db = store_test::open_file((data.path() / "quenrift.db").string());
    // The schema must be migrated before insert_account can write the row.
    ASSERT_TRUE(desktop_lib::db::migrate(db));
    desktop_lib::db::NewAccount account = desktop_test::message_account(kId, user, peer.imaps_port(), "ssl");
    account.display_name = "Box Twelve";
    account.smtp_host = "127.0.0.1";
    account.smtp_port = SmtpPeer::shared().tls_port();
    account.smtp_security = "ssl";
    account.smtp_username = quenrift_test::kAlice;
    ASSERT_TRUE(desktop_lib::db::insert_account(db, account));
    // This signature is what the send test later looks for in the message the SMTP peer received.
    store_test::exec(db, "UPDATE accounts SET signature_html = '<p>Twelve Sig</p>' WHERE id = 'acc-http'");
  }

  HttpAnswer invoke(const std::string& command, const std::string& args) const {
    return harness->post("/__quenrift/invoke/" + command, args);
  }
  json::Value ok(const std::string& command, const std::string& args) const {
    auto answer = invoke(command, args);
    // Only the first 200 characters of the arguments are logged, because the send request carries
    // megabytes of base64.
    EXPECT_EQ(answer.status, 200) << command << " " << args.substr(0, 200) << " -> " << answer.body;
    // Returns an empty Value when the body is not JSON, so later lookups fail as mismatches and do
    // not crash.
    return json::parse(answer.body).value_or(json::Value());
  }

  // The folder view a second client sees, read straight from the server.
  imap::FolderSnapshot second_client(const std::string& key) const {
    // A separate IMAP fetch with the scratch password, independent of the harness and its store.
    // It shows what any other client would see.
    quenrift_mail_core::ImapSettings settings{"127.0.0.1", user, peer.imaps_port(), quenrift_mail_core::ImapSecurity::Ssl};
    auto snapshot = imap::fetch_folder(settings, quenrift_mail_core::MailLogin::password(quenrift_test::kScratchPassword), key);
    EXPECT_TRUE(snapshot) << key;
    return snapshot ? *snapshot : imap::FolderSnapshot{};
  }
  // Returns a pointer into view. The snapshot must outlive that pointer, which is why after_read
  // is kept in a variable.
  const imap::MessageSummary* find(const imap::FolderSnapshot& view, const std::string& subject) const {
    for (const auto& message : view.messages)
      if (message.subject == subject) return &message;
    return nullptr;
  }
  // Looks only in the server's inbox. It returns 0 and records a failure when the subject is
  // absent.
  std::uint32_t uid_of(const std::string& subject) const {
    auto view = second_client("inbox");
    const imap::MessageSummary* message = find(view, subject);
    EXPECT_TRUE(message) << subject;
    return message ? message->uid : 0;
  }

  // Uses the member validity, so the test must set it before building arguments. extra is pasted
  // inside the request object and must begin with a comma.
  std::string message_args(std::uint32_t uid, const std::string& extra = "") const {
    return R"({"request":{"accountId":")" + std::string(kId) + R"(","uid":)" + std::to_string(uid) +
           R"(,"uidValidity":)" + std::to_string(validity) + extra + "}}";
  }

  DovecotPeer& peer = DovecotPeer::shared();
  const std::string user = quenrift_test::scratch_user(kBox);
  store_test::TempDir data;
  std::unique_ptr<HarnessProcess> harness;
  std::uint32_t validity = 0;
};

TEST_F(MessageCommandsOverHttp, ReadPreloadActionsAndFilesReachTheServer) {
  // The header bytes contain NULs, so the string length is given explicitly. A plain literal would
  // stop at the first NUL.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\rIHDR\0\0\0\x02\0\0\0\x03", 16) + "rest";
  const std::string text = "first line\nsecond line\n";
  // The process id keeps the file name unique across concurrent runs that open files in the same
  // place.
  const std::string file_name = "harness-notes-" + std::to_string(::getpid()) + ".txt";
  peer.fill_maildir(user, "INBOX",
                    {{MessageFixture::message("Read me", "Body to read."), ""},
                     {MessageFixture::message("Read ahead", "Body read ahead."), "S"},
                     {MessageFixture::message("Flags", "f"), ""},
                     {MessageFixture::message("To junk", "j"), ""},
                     {MessageFixture::message("To trash", "t"), ""},
                     {MessageFixture::message("To archive", "a"), ""},
                     {MessageFixture::message("Files", "See attached.",
                                              {{"photo.png", "image/png", png},
                                               {"scan.pdf", "application/pdf", pdf_page(300, 200)},
                                               {file_name, "text/plain", text}}),
                      "S"}});
  // The refresh loads the inbox into the harness's store, and later reads and actions depend on
  // it. The uidValidity is taken from the independent client.
  ok("refresh_inbox", R"({"accountId":"acc-http","folder":"inbox"})");
  validity = second_client("inbox").uid_validity;
  ASSERT_NE(validity, 0u);

  // From the server, marked seen there; then from the cache without a word to the server.
  const std::uint32_t read = uid_of("Read me");
  json::Value first = ok("read_message", message_args(read));
  EXPECT_EQ(first["text"], "Body to read.");
  EXPECT_EQ(first["markedSeen"], true);
  const imap::FolderSnapshot after_read = second_client("inbox");
  ASSERT_TRUE(find(after_read, "Read me"));
  EXPECT_FALSE(find(after_read, "Read me")->unread) << "the second client sees \\Seen";
  EXPECT_EQ(invoke("list_messages", R"({"accountId":"acc-http","folder":"unread"})").body.find("Read me"),
            std::string::npos)
      << "nor is it in the unread view";
  // Clears the log so that only commands sent after this point are counted.
  peer.clear_rawlog();
  json::Value again = ok("read_message", message_args(read));
  EXPECT_EQ(again["text"], "Body to read.");
  // The second read is served from the cache, so it reports markedSeen false, and the log stays
  // empty.
  EXPECT_EQ(again["markedSeen"], false);
  EXPECT_TRUE(peer.client_commands().empty()) << "a cached read contacts no server";

  // Read ahead, then read: the body comes from the store alone.
  const std::uint32_t ahead = uid_of("Read ahead");
  peer.clear_rawlog();
  // preload takes arrays of account, mailbox, uid and uidValidity, and answers null.
  EXPECT_EQ(invoke("preload_messages", R"({"request":{"messages":[["acc-http","INBOX",)" + std::to_string(ahead) + "," +
                                           std::to_string(validity) + "]]}}")
                .body,
            "null");
  EXPECT_FALSE(peer.client_commands().empty()) << "reading ahead went to the server";
  peer.clear_rawlog();
  EXPECT_EQ(ok("read_message", message_args(ahead))["text"], "Body read ahead.");
  // Waits so that a connection made in the background after the reply would still show in the log
  // before it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for any background connection to show
  EXPECT_TRUE(peer.client_commands().empty()) << "the read after reading ahead made no IMAP connection";

  // Every action, as a second client and the folder views see it.
  const std::uint32_t flags = uid_of("Flags");
  auto act = [&](std::uint32_t uid, const std::string& action) {
    EXPECT_EQ(invoke("message_action", message_args(uid, R"(,"mailbox":"INBOX","action":")" + action + "\"")).body,
              "null")
        << action;
  };
  struct FlagRow {
    const char* action;
    bool unread, flagged;
  };
  // The rows run in sequence on one message, as in the single-process test. Each row checks the
  // server's flags, the server's starred view, and the harness's own starred listing.
  for (const FlagRow& row : std::vector<FlagRow>{
           {"read", false, false}, {"star", false, true}, {"unread", true, true}, {"unstar", true, false}}) {
    act(flags, row.action);
    const imap::FolderSnapshot inbox = second_client("inbox");
    ASSERT_TRUE(find(inbox, "Flags")) << row.action;
    EXPECT_EQ(find(inbox, "Flags")->unread, row.unread) << row.action;
    EXPECT_EQ(find(inbox, "Flags")->flagged, row.flagged) << row.action;
    EXPECT_EQ(find(second_client("starred"), "Flags") != nullptr, row.flagged) << row.action;
    auto listed = invoke("list_messages", R"({"accountId":"acc-http","folder":"starred"})");
    // Searches for the quoted subject so that it only matches as a JSON string value.
    EXPECT_EQ(listed.body.find("\"Flags\"") != std::string::npos, row.flagged) << row.action << ": " << listed.body;
  }
  struct MoveRow {
    const char* subject;
    const char* action;
    const char* key;
  };
  // Each move must remove the message from the server inbox and from the harness's inbox listing.
  // The message must also appear on the server under the target key and in a refresh of that
  // folder.
  for (const MoveRow& row : std::vector<MoveRow>{
           {"To junk", "spam", "junk"}, {"To trash", "trash", "trash"}, {"To archive", "archive", "archive"}}) {
    act(uid_of(row.subject), row.action);
    EXPECT_FALSE(find(second_client("inbox"), row.subject)) << row.action;
    EXPECT_TRUE(find(second_client(row.key), row.subject)) << row.action;
    EXPECT_EQ(invoke("list_messages", R"({"accountId":"acc-http","folder":"inbox"})").body.find(row.subject),
              std::string::npos)
        << row.action;
    auto view = ok("refresh_inbox", std::string(R"({"accountId":"acc-http","folder":")") + row.key + "\"}");
    EXPECT_NE(json::dump(view).find(row.subject), std::string::npos) << row.action;
  }

  // Previews: the image as it is; the PDF's first page drawn at twice its size in points, the largest scale.
  const std::uint32_t files = uid_of("Files");
  auto file_args = [&](const std::string& name, const std::string& type) {
    return message_args(files, R"(,"filename":")" + name + R"(","contentType":")" + type + "\"");
  };
  EXPECT_EQ(ok("message_file_preview", file_args("photo.png", "image/png"))["preview"],
            "data:image/png;base64," + base64_encode(png));
  json::Value page = ok("message_file_preview", file_args("scan.pdf", "application/pdf"));
  EXPECT_EQ(preview_size(page.value("preview", "")), (std::pair<std::uint32_t, std::uint32_t>{600, 400}));

  // Opening writes a private copy and hands its path to the desktop.
  EXPECT_EQ(invoke("open_message_file", file_args(file_name, "text/plain")).body, "null");
  // The harness records the paths it asked the desktop to open. Exactly one open is expected.
  auto opened = json::parse(harness->get("/__test/opened").body);
  ASSERT_TRUE(opened && opened->is_object());
  ASSERT_EQ((*opened)["paths"].size(), 1u) << opened->dump();
  const fs::path path = (*opened)["paths"][0].get<std::string>();
  EXPECT_EQ(path.filename(), file_name);
  EXPECT_EQ(read_file(path), text);
  // The copy is readable by its owner only, and so is the directory that holds it.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  fs::remove(path);
}

TEST_F(MessageCommandsOverHttp, SendArrivesWholeAndRemembersRecipients) {
  // Three attachments of 1 KiB, 100 KiB and 10 MiB, filled with patterns that vary byte by byte
  // and include NULs. Any truncation or change therefore shows in the base64 comparison.
  std::string small(1024, '\0'), medium, large;
  for (int i = 0; i < 1024; ++i) small[i] = static_cast<char>(i * 7);
  for (int i = 0; i < 100 * 1024; ++i) medium += static_cast<char>(i * 13 + 5);
  large.reserve(10 * 1024 * 1024);
  for (int i = 0; i < 10 * 1024 * 1024; ++i) large += static_cast<char>((i * 31) ^ (i >> 9));

  json::Value request = json::Value::object();
  request["accountId"] = kId;
  // Two addresses separated by "; " must reach the envelope as two recipients.
  request["to"] = "ann@example.test; bob@example.test";
  request["cc"] = "carol@example.test";
  request["bcc"] = "dave@example.test";
  request["subject"] = "Files over HTTP";
  request["body"] = "Three files.";
  json::Value attachments = json::Value::array();
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, const std::string*>>{
           {"small.bin", &small}, {"medium.bin", &medium}, {"large.bin", &large}})
    attachments.push_back(json::Value::array({name, "application/octet-stream", base64_encode(*bytes)}));
  request["attachments"] = std::move(attachments);

  // The SMTP peer is shared across tests, so only the message added by this send is examined.
  const std::size_t sent_before = SmtpPeer::shared().messages().size();
  auto answer = invoke("send_message", json::dump(json::Value{{"request", std::move(request)}}));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, "null");

  auto messages = SmtpPeer::shared().messages();
  ASSERT_EQ(messages.size(), sent_before + 1);
  const quenrift_test::SmtpStoredMessage& sent = messages.back();
  // The envelope sender is expected to be the IMAP scratch user, even though SMTP logs in as
  // kAlice. Recipients come in the order To, Cc, Bcc.
  EXPECT_EQ(sent.mail_from, user);
  EXPECT_EQ(sent.rcpt_tos, (std::vector<std::string>{"ann@example.test", "bob@example.test", "carol@example.test",
                                                     "dave@example.test"}));
  EXPECT_NE(sent.raw.find("Twelve Sig"), std::string::npos) << "the signature was appended";
  EXPECT_NE(sent.raw.find("carol@example.test"), std::string::npos) << "Cc is in the header";
  EXPECT_EQ(sent.raw.find("dave@"), std::string::npos) << "Bcc stays in the envelope";
  const std::string flat = without_line_breaks(sent.raw);
  // Each attachment's whole encoding must appear in the message once line breaks are removed.
  for (const std::string* bytes : {&small, &medium, &large})
    EXPECT_NE(flat.find(base64_encode(*bytes)), std::string::npos) << bytes->size() << " bytes arrived intact";

  // Every recipient, Bcc included, is expected to be remembered as a contact. The list is sorted
  // because its order is not fixed.
  auto contacts = json::parse(invoke("list_contacts", "{}").body);
  ASSERT_TRUE(contacts && contacts->is_array());
  std::vector<std::string> emails;
  for (std::size_t i = 0; i < contacts->size(); ++i) emails.push_back((*contacts)[i].value("email", ""));
  std::sort(emails.begin(), emails.end());
  EXPECT_EQ(emails, (std::vector<std::string>{"ann@example.test", "bob@example.test", "carol@example.test",
                                              "dave@example.test"}));
}

}  // namespace
