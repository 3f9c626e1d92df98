/*
 * Gives each test a scratch mailbox on the shared mail peer and an account for it in the app
 * state. The constructor empties four server folders, inserts the account and stores its password
 * in the fixture's secret backend. fill writes messages straight into the maildir, then runs
 * refresh_inbox so the database catches up. call, ok and error dispatch commands through the
 * embedded fixture and record gtest expectations instead of throwing. query and exec run one SQL
 * statement under the database lock, and the server helpers read state by parsing doveadm's flow
 * output.
 */
#include "message_fixture.hpp"

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "store_fixture.hpp"

namespace desktop_test {

using quenrift_test::DovecotPeer;

// The email and the IMAP username are both `user`; the account uses password auth and has no SMTP
// settings (empty host, port 0).
desktop_lib::db::NewAccount message_account(std::string id, std::string user, std::uint16_t port,
                                            std::string security) {
  return desktop_lib::db::NewAccount{.id = std::move(id),
                                     .email = user,
                                     .display_name = "Box Owner",
                                     .imap_host = "127.0.0.1",
                                     .imap_port = port,
                                     .imap_security = std::move(security),
                                     .username = user,
                                     .avatar_color = "#2563eb",
                                     .avatar_icon = "",
                                     .created_at = "2025-01-01T00:00:00+00:00",
                                     .auth_kind = "password",
                                     .smtp_host = "",
                                     .smtp_port = 0,
                                     .smtp_security = "",
                                     .smtp_username = ""};
}

MessageFixture::MessageFixture(std::string account_id, int box)
    : id(std::move(account_id)), user(quenrift_test::scratch_user(box)) {
  DovecotPeer& peer = DovecotPeer::shared();
  // Every scratch mailbox starts empty for the test that owns it.
  for (const char* folder : {"INBOX", "Junk", "Trash", "Archive"})
    peer.doveadm({"expunge", "-u", user, "mailbox", folder, "all"});
  // The database lock lasts for this scope. A failed insert is recorded as a test failure with its
  // error, not thrown.
  auto db = desktop_lib::commands::lock_db(fixture.state);
  auto inserted = desktop_lib::db::insert_account(**db, message_account(id, user, peer.imaps_port(), "ssl"));
  EXPECT_TRUE(inserted) << inserted.error();
  // The scratch password is stored under the account id in the fixture's backend.
  fixture.backend.items[id] = quenrift_test::kScratchPassword;
}

// Every line ends in CRLF. The Message-ID comes from std::hash of the subject, so equal subjects
// give equal ids within one run.
std::string MessageFixture::message(const std::string& subject, const std::string& body, const std::vector<File>& files) {
  std::string head = "From: Sender <sender@example.test>\r\nTo: box@example.test\r\nCc: cc@example.test\r\n"
                     "Reply-To: reply@example.test\r\nSubject: " + subject +
                     "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <" +
                     std::to_string(std::hash<std::string>{}(subject)) + "@example.test>\r\nMIME-Version: 1.0\r\n";
  // Without files the message is a single text/plain part. With files it is multipart/mixed with
  // boundary b0: the text comes first, then each file as a base64 attachment.
  if (files.empty()) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
  std::string out = head + "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n--b0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
  for (const File& file : files) {
    out += "--b0\r\nContent-Type: " + file.type + "\r\nContent-Disposition: attachment; filename=\"" + file.name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Each 3-byte group becomes four characters, and a short last group is padded with '='. For
    // example, the bytes "Ma" give n = 0x4D6100, whose 6-bit groups 19, 22 and 4 map to T, W and
    // E; the missing third byte adds '=', giving "TWE=".
    for (std::size_t i = 0; i < file.bytes.size(); i += 3) {
      std::uint32_t n = static_cast<std::uint8_t>(file.bytes[i]) << 16;
      if (i + 1 < file.bytes.size()) n |= static_cast<std::uint8_t>(file.bytes[i + 1]) << 8;
      if (i + 2 < file.bytes.size()) n |= static_cast<std::uint8_t>(file.bytes[i + 2]);
      encoded += kAlphabet[n >> 18 & 63];
      encoded += kAlphabet[n >> 12 & 63];
      encoded += i + 1 < file.bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
      encoded += i + 2 < file.bytes.size() ? kAlphabet[n & 63] : '=';
    }
    // The encoded text is wrapped at 76 characters per line, the MIME limit for base64.
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  }
  return out + "--b0--\r\n";
}

void MessageFixture::fill(const std::string& folder,
                          const std::vector<quenrift_test::DovecotPeer::StoredMessage>& messages,
                          const std::string& folder_key) {
  // The messages are written straight into the maildir, so the app sees them only after the
  // refresh.
  DovecotPeer::shared().fill_maildir(user, folder, messages);
  refresh(folder_key);
}

void MessageFixture::refresh(const std::string& folder_key) {
  // The JSON is built by concatenation, so id and folder_key must contain no quote or backslash.
  auto answer = call("refresh_inbox", R"({"accountId":")" + id + R"(","folder":")" + folder_key + R"("})");
  EXPECT_TRUE(answer.ok) << answer.text;
}

// A command that was not dispatched fails the expectation and comes back as ok=false with the text
// "(not dispatched)".
RecordingResponder::Answer MessageFixture::call(const std::string& command, const std::string& raw_args) {
  auto answer = fixture.call(command, raw_args);
  EXPECT_TRUE(answer) << command;
  return answer.value_or(RecordingResponder::Answer{false, "(not dispatched)"});
}

// Expects success. Answer text that does not parse as JSON yields a default Value.
quenrift_mail_core::json::Value MessageFixture::ok(const std::string& command, const std::string& raw_args) {
  auto answer = call(command, raw_args);
  EXPECT_TRUE(answer.ok) << command << " " << raw_args << " -> " << answer.text;
  auto parsed = quenrift_mail_core::json::parse(answer.text);
  return parsed ? *parsed : quenrift_mail_core::json::Value();
}

std::string MessageFixture::error(const std::string& command, const std::string& raw_args) {
  auto answer = call(command, raw_args);
  EXPECT_FALSE(answer.ok) << command << " " << raw_args << " -> " << answer.text;
  return answer.text;
}

// Returns store_test::single's rendering of one value, read under the database lock.
std::string MessageFixture::query(const std::string& sql) {
  auto db = desktop_lib::commands::lock_db(fixture.state);
  return store_test::single(**db, sql);
}

void MessageFixture::exec(const std::string& sql) {
  auto db = desktop_lib::commands::lock_db(fixture.state);
  store_test::exec(**db, sql);
}

std::uint32_t MessageFixture::uid_validity(const std::string& folder) {
  // Parses "uidvalidity=<n>" from doveadm's flow output, giving 0 when that field is absent.
  std::string status = DovecotPeer::shared().doveadm({"-f", "flow", "mailbox", "status", "-u", user, "uidvalidity", folder});
  auto at = status.find("uidvalidity=");
  return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(status.substr(at + 12)));
}

std::uint32_t MessageFixture::uid_of(const std::string& subject) {
  // Integers come back rendered as "i:<n>", so "i:42" gives 42. No matching row, or a value of
  // another type, fails the expectation and gives 0.
  std::string uid = query("SELECT uid FROM messages WHERE subject = '" + subject + "'");
  EXPECT_TRUE(uid.starts_with("i:")) << subject;
  return uid.starts_with("i:") ? static_cast<std::uint32_t>(std::stoul(uid.substr(2))) : 0;
}

// Trailing newlines and spaces are trimmed, so "flags=\Seen \Flagged\n" gives "\Seen \Flagged".
// Output with no flags field gives "(none)".
std::string MessageFixture::server_flags(const std::string& folder, std::uint32_t uid) {
  std::string out = DovecotPeer::shared().doveadm(
      {"-f", "flow", "fetch", "-u", user, "flags", "mailbox", folder, "uid", std::to_string(uid)});
  auto at = out.find("flags=");
  if (at == std::string::npos) return "(none)";
  std::string flags = out.substr(at + 6);
  while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' ')) flags.pop_back();
  return flags;
}

// Returns -1 when doveadm printed no messages field, which keeps it apart from an empty folder's
// 0.
int MessageFixture::server_count(const std::string& folder) {
  std::string status = DovecotPeer::shared().doveadm({"-f", "flow", "mailbox", "status", "-u", user, "messages", folder});
  auto at = status.find("messages=");
  return at == std::string::npos ? -1 : std::stoi(status.substr(at + 9));
}

}  // namespace desktop_test
