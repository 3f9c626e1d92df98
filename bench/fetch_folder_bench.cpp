// fetch_folder of INBOX against a local IMAP server at 1,000 / 10,000 / 100,000 messages, against a floor
// measured in the same run: a bare client that sends the same command sequence and only reads the bytes.
// Prints, per size, ratio=<ours / floor> and our own CPU time per thousand UIDs (flat when linear).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quenrift_test::DovecotPeer;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string message(int n) {
  return "From: Sender <s" + std::to_string(n) + "@example.test>\r\nSubject: Message " + std::to_string(n) +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <b" + std::to_string(n) +
         "@example.test>\r\n\r\nA short body for message " + std::to_string(n) + ".\r\n";
}

// Sends one line and reads until the line that starts with its tag.
bool exchange(int fd, const std::string& tag, const std::string& command, std::string& buffer) {
  // Sends "<tag> <command>" and reads until the server's tagged completion line is whole; a failed
  // send or a closed socket answers false.
  std::string line = tag + " " + command + "\r\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  // The leading CRLF means the tag only matches at the start of a line, not inside data.
  const std::string done = "\r\n" + tag + " ";
  char chunk[65536];
  for (;;) {
    if (buffer.find(done) != std::string::npos || buffer.starts_with(tag + " ")) {
      // Searching from find(done) + 2 skips that CRLF, so `end` is the CRLF closing the tagged
      // line itself. On success the whole buffer is cleared, including anything read after that
      // line.
      std::size_t end = buffer.find("\r\n", buffer.find(done) == std::string::npos ? 0 : buffer.find(done) + 2);
      if (end != std::string::npos) {
        buffer.clear();
        return true;
      }
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The same commands as a refresh of INBOX, bytes read and dropped.
double floor_refresh(std::uint16_t port, const std::string& user, std::uint32_t exists) {
  // The floor's time includes the connect and the greeting, as the timed fetch_folder call does.
  auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  std::string buffer;
  char chunk[4096];
  // The greeting is one line; it is read and dropped before the first command.
  while (buffer.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  buffer.clear();
  // Asks for the last fifty messages by sequence number: 1000 messages give "951:*", and 30 give
  // "1:*".
  std::uint32_t first = exists > 50 ? exists - 49 : 1;
  bool ok = exchange(fd, "a1", "LOGIN \"" + user + "\" \"" + quenrift_test::kScratchPassword + "\"", buffer) &&
            exchange(fd, "a2", "LIST \"\" *", buffer) && exchange(fd, "a3", "SELECT \"INBOX\"", buffer) &&
            exchange(fd, "a4", "UID SEARCH ALL", buffer) &&
            exchange(fd, "a5", "FETCH " + std::to_string(first) +
                                   ":* (UID FLAGS ENVELOPE INTERNALDATE BODYSTRUCTURE "
                                   "BODY.PEEK[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)] BODY.PEEK[TEXT]<0.8192>)",
                     buffer) &&
            exchange(fd, "a6", "LOGOUT", buffer);
  ::close(fd);
  // Answers -1 when the connect or any exchange failed.
  return ok ? seconds_since(start) : -1;
}

// Takes a copy and returns the middle element after sorting; with nine rounds that is index 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  DovecotPeer& peer = DovecotPeer::shared();
  const quenrift_mail_core::MailLogin login = quenrift_mail_core::MailLogin::password(quenrift_test::kScratchPassword);
  // Each size gets its own scratch user (10, 11, 12), so the folders do not mix.
  int box = 10;
  for (int count : {1000, 10000, 100000}) {
    const std::string user = quenrift_test::scratch_user(box++);
    std::vector<DovecotPeer::StoredMessage> messages;
    messages.reserve(static_cast<std::size_t>(count));
    // Every third message is stored with the "S" (seen) maildir flag, the rest without flags.
    for (int i = 1; i <= count; ++i) messages.push_back({message(i), i % 3 == 0 ? "S" : ""});
    peer.fill_maildir(user, "INBOX", messages);
    const quenrift_mail_core::ImapSettings settings{"127.0.0.1", user, peer.imap_port(),
                                                    quenrift_mail_core::ImapSecurity::Plain};
    (void)quenrift_mail_core::imap::fetch_folder(settings, login, "inbox");  // the server indexes the folder

    std::vector<double> ours, floors;
    double cpu = 0;
    // Nine rounds, each running the floor first and then our refresh, so both see the server in a
    // similar state.
    for (int round = 0; round < 9; ++round) {
      floors.push_back(floor_refresh(peer.imap_port(), user, static_cast<std::uint32_t>(count)));
      double cpu_before = cpu_seconds();
      auto start = Clock::now();
      auto snapshot = quenrift_mail_core::imap::fetch_folder(settings, login, "inbox");
      ours.push_back(seconds_since(start));
      cpu += cpu_seconds() - cpu_before;
      // A failed refresh or a wrong UID count ends the program with status 1.
      if (!snapshot || snapshot->uids.size() != static_cast<std::size_t>(count)) {
        std::fprintf(stderr, "refresh of %d messages failed\n", count);
        return 1;
      }
    }
    // CPU per thousand UIDs is the summed CPU time over nine rounds, divided by 9, then by
    // count/1000. For example, 0.9 s over 10,000 UIDs prints 0.01 s.
    std::printf("fetch_folder inbox messages=%d ours=%.4fs floor=%.4fs ratio=%.2f cpu_per_1000_uids=%.5fs\n", count,
                median(ours), median(floors), median(ours) / median(floors), cpu / 9 / (count / 1000.0));
  }
  return 0;
}
