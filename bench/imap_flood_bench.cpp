// A server that answers LIST with long lines of empty lists ("* XLIST (()()()...)"), the shape that costs
// the parser most memory per byte, read by a folder refresh (fetch_folder) from a scripted IMAP server on
// loopback. Each refresh runs in a child process of its own, so that its peak memory is its own. Prints,
// per case, the time, the peak memory and the memory grown per byte of the answer against the floor of
// a refresh whose LIST answer is one ordinary line, measured in the same run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quenrift_test::ScriptedServer;

struct Case {
  const char* name;
  std::size_t lines;
  std::size_t line_bytes;  // of each flood line; 0: one ordinary LIST line
};

std::string answer_of(const Case& c) {
  if (c.line_bytes == 0) return "S: * LIST (\\HasNoChildren) \"/\" INBOX\n";
  std::string line = "* XLIST (";
  while (line.size() + 2 < c.line_bytes) line += "()";
  line += ")\\r\\n";
  std::string out = "S-: ";
  for (std::size_t i = 0; i < c.lines; ++i) out += line;
  return out + "\n";
}

struct Cost {
  double seconds = -1;
  double peak_mb = -1;
  bool refreshed = false;
};

Cost refresh_in_child(const Case& c) {
  ScriptedServer::Options options;
  options.timeout = std::chrono::minutes(10);
  ScriptedServer server("S: * OK ready\nC: {tag} LOGIN {any}\nS: {tag} OK in\nC: {tag} LIST {any}\n" + answer_of(c) +
                            "S: {tag} OK listed\nC: {tag} SELECT \"INBOX\"\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 7] ok\n"
                            "S: {tag} OK sel\nC: {tag} UID SEARCH ALL\nS: * SEARCH\nS: {tag} OK\nC: {tag} LOGOUT\n"
                            "S: * BYE\nS: {tag} OK",
                        options);
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result_pipe[0]);
    const quenrift_mail_core::ImapSettings settings{"127.0.0.1", "alice", server.port(),
                                                    quenrift_mail_core::ImapSecurity::Plain};
    const auto start = Clock::now();
    auto snapshot = quenrift_mail_core::imap::fetch_folder(settings, quenrift_mail_core::MailLogin::password("pw"),
                                                          "inbox");
    double result[2] = {std::chrono::duration<double>(Clock::now() - start).count(), snapshot ? 1.0 : 0.0};
    (void)!::write(result_pipe[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  Cost cost;
  double result[2] = {-1, 0};
  if (::read(result_pipe[0], result, sizeof result) != sizeof result) result[0] = -1;
  ::close(result_pipe[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    cost.seconds = result[0];
    cost.refreshed = result[1] != 0;
    cost.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  return cost;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"floor", 1, 0},
      {"one 16 MiB line", 1, 16u << 20},
      {"eight 3 MiB lines", 8, 3u << 20},
  };
  Cost floor;
  int failures = 0;
  for (const Case& c : cases) {
    const Cost cost = refresh_in_child(c);
    if (cost.seconds < 0) {
      std::printf("imap_flood %s: the child failed\n", c.name);
      ++failures;
      continue;
    }
    if (c.line_bytes == 0) floor = cost;
    const double input_mb = static_cast<double>(c.lines * c.line_bytes) / (1u << 20);
    std::printf("imap_flood %s: time=%.3fs peak=%.0fMB %s", c.name, cost.seconds, cost.peak_mb,
                cost.refreshed ? "refreshed" : "refused");
    if (input_mb > 0)
      std::printf(" bytes_per_input_byte ratio=%.2f", (cost.peak_mb - floor.peak_mb) / input_mb);
    std::printf("\n");
  }
  return failures == 0 ? 0 : 1;
}
