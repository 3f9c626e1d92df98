// A server that answers LIST with long lines of empty lists ("* XLIST (()()()...)"), the shape that costs
// the parser most memory per byte, read by a folder refresh (fetch_folder) from a scripted IMAP server on
// loopback; and a folder of 2,100,000 messages, whose UID SEARCH ALL answer is one line of that many
// numbers. Each refresh runs in a child process of its own, so that its peak memory is its own. Prints,
// per case, the time, the peak memory and the memory grown per byte of the answer (per UID for the
// search) against the floor of a refresh whose LIST and SEARCH answers are one ordinary line each,
// measured in the same run.

#include <chrono>
#include <cstdio>
#include <string>

#include "child_cost.hpp"
#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace {

using quenrift_test::ScriptedServer;

struct Case {
  const char* name;
  std::size_t lines;
  std::size_t line_bytes;  // of each flood line; 0: one ordinary LIST line
  std::size_t search_uids = 1;
};

std::string search_of(const Case& c) {
  std::string line = "S: * SEARCH";
  for (std::size_t uid = 1; uid <= c.search_uids; ++uid) line += " " + std::to_string(uid);
  return line + "\n";
}

std::string answer_of(const Case& c) {
  if (c.line_bytes == 0) return "S: * LIST (\\HasNoChildren) \"/\" INBOX\n";
  std::string line = "* XLIST (";
  while (line.size() + 2 < c.line_bytes) line += "()";
  line += ")\\r\\n";
  std::string out = "S-: ";
  for (std::size_t i = 0; i < c.lines; ++i) out += line;
  return out + "\n";
}

bench::ChildCost refresh_in_child(const Case& c) {
  ScriptedServer::Options options;
  options.timeout = std::chrono::minutes(10);
  ScriptedServer server("S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK [CAPABILITY IMAP4rev1] in\nC: {tag} LIST {any}\n" + answer_of(c) +
                            "S: {tag} OK listed\nC: {tag} SELECT \"INBOX\"\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 7] ok\n"
                            "S: {tag} OK sel\nC: {tag} UID SEARCH ALL\n" + search_of(c) +
                            "S: {tag} OK\nC: {tag} LOGOUT\nS: * BYE\nS: {tag} OK",
                        options);
  return bench::cost_in_child([&] {
    const quenrift_mail_core::ImapSettings settings{"127.0.0.1", "alice", server.port(),
                                                    quenrift_mail_core::ImapSecurity::Plain};
    return quenrift_mail_core::imap::fetch_folder(settings, quenrift_mail_core::MailLogin::password("pw"), "inbox")
        .has_value();
  });
}

}  // namespace

int main() {
  const Case cases[] = {
      {"floor", 1, 0},
      {"one 16 MiB line", 1, 16u << 20},
      {"eight 3 MiB lines", 8, 3u << 20},
      {"search of 2,100,000 UIDs", 1, 0, 2'100'000},
  };
  bench::ChildCost floor;
  int failures = 0;
  for (const Case& c : cases) {
    const bench::ChildCost cost = refresh_in_child(c);
    if (cost.seconds < 0) {
      std::printf("imap_flood %s: the child failed\n", c.name);
      ++failures;
      continue;
    }
    if (c.line_bytes == 0 && c.search_uids == 1) floor = cost;
    const double input_mb = static_cast<double>(c.lines * c.line_bytes) / (1u << 20);
    std::printf("imap_flood %s: time=%.3fs peak=%.0fMB grown=%.0fMB %s", c.name, cost.seconds, cost.peak_mb,
                cost.grown_mb, cost.ok ? "refreshed" : "refused");
    // Growth, not peak: the child starts with the parent's copy of the script, as large as the answer.
    if (input_mb > 0)
      std::printf(" bytes_per_input_byte ratio=%.2f", (cost.grown_mb - floor.grown_mb) / input_mb);
    if (c.search_uids > 1)
      std::printf(" bytes_per_uid=%.1f time ratio=%.2f",
                  (cost.grown_mb - floor.grown_mb) * (1u << 20) / static_cast<double>(c.search_uids),
                  cost.seconds / floor.seconds);
    std::printf("\n");
  }
  return failures == 0 ? 0 : 1;
}
