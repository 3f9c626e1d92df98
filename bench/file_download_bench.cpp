// What one large file costs on the wire: a message with one 20 MiB file, opened in the reader ("read_message"),
// its preview asked (as a reader that asks one for every file would), and the file opened ("open_message_file"), through the
// dispatcher as the page calls them, against a local IMAP server on loopback. The bytes the server sent
// for all of it are set against the floor of the mail core reading the same message whole once, measured
// in the same run on a twin message.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <quenrift/mail/imap.hpp>

#include "message_fixture.hpp"
#include "peers.hpp"
#include "store_fixture.hpp"

namespace {

using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;

constexpr int kBox = 25;
constexpr std::size_t kFileBytes = 20u << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "file_download_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  quenrift_test::test_pki();
  DovecotPeer& peer = DovecotPeer::shared();
  MessageFixture box("bench-file", kBox);
  std::string bytes(kFileBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const MessageFixture::File file{"archive.bin", "application/octet-stream", bytes};
  const std::string opened = MessageFixture::message("Opened", "One large file.", {file});
  const std::string twin = MessageFixture::message("Twin", "One large file.", {file});
  box.fill("INBOX", {{opened, ""}, {twin, ""}});
  const std::string validity = std::to_string(box.uid_validity("INBOX"));
  const std::string uid = std::to_string(box.uid_of("Opened"));
  store_test::TempDir temp;
  box.fixture.shell.temp_root = temp.path();

  // The floor: the message read whole, once (by the mail core's own file download).
  const quenrift_mail_core::ImapSettings settings{"127.0.0.1", box.user, peer.imaps_port(),
                                                  quenrift_mail_core::ImapSecurity::Ssl};
  const auto login = quenrift_mail_core::MailLogin::password(quenrift_test::kScratchPassword);
  std::uint64_t start = peer.bytes_sent_to(box.user);
  if (!quenrift_mail_core::imap::fetch_file(settings, login, "INBOX", std::stoul(validity), box.uid_of("Twin"),
                                            file.name, kFileBytes))
    die("fetch_file failed");
  const std::uint64_t floor = peer.bytes_sent_to(box.user) - start;

  start = peer.bytes_sent_to(box.user);
  auto read = box.call("read_message", R"({"request":{"accountId":"bench-file","uid":)" + uid + R"(,"uidValidity":)" +
                                           validity + "}}");
  if (!read.ok) die("read_message: " + read.text.substr(0, 200));
  const std::string request = R"({"request":{"accountId":"bench-file","uid":)" + uid + R"(,"uidValidity":)" + validity +
                              R"(,"filename":")" + file.name + R"(","contentType":")" + file.type + R"(","size":)" +
                              std::to_string(kFileBytes) + "}}";
  if (!box.call("message_file_preview", request).ok) die("message_file_preview failed");
  if (auto answer = box.call("open_message_file", request); answer.text != "null") die("open_message_file: " + answer.text);
  const std::uint64_t cost = peer.bytes_sent_to(box.user) - start;

  std::printf("one file of %zu bytes in a message of %zu bytes\n", kFileBytes, opened.size());
  std::printf("open_message_to_open_file_bytes=%llu whole_message_bytes=%llu file_bytes=%zu\n",
              static_cast<unsigned long long>(cost), static_cast<unsigned long long>(floor), kFileBytes);
  std::printf("ratio=%.3f bytes from opening the message to opening its file / the message read whole once\n",
              static_cast<double>(cost) / static_cast<double>(floor));
  return 0;
}
