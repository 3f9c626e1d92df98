// Forwarded messages nested inside each other: a 5 MB message whose text lies under 1, 10, 30 and 98
// levels of message/rfc822 (or 49 levels of a multipart holding a message), read as the reader reads it (fetch_body) and as the background preload does
// (prefetch_bodies), from a scripted IMAP server on loopback. Each read runs in a child process of its
// own, so that its peak memory is its own. Prints, per depth and shape, the time and the peak memory and
// their ratios against depth 1 of the same shape measured in the same run (near 1 when reading an
// enclosed message costs what the bytes cost, whatever the depth).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_cost.hpp"
#include "peers.hpp"
#include "quenrift/mail/imap.hpp"

namespace {

using quenrift_test::ScriptedServer;
namespace imap = quenrift_mail_core::imap;

constexpr std::size_t kTextBytes = 5u << 20;

enum class Shape { Chain, Multipart };

// `depth` enclosed messages, each the whole body of the one around it (Chain), or the second part of a
// multipart/mixed beside a short text (Multipart); the innermost holds the text.
std::string nested(int depth, Shape shape) {
  std::string text;
  while (text.size() < kTextBytes) text += "lorem ipsum dolor sit amet, meeting tomorrow, please review the notes\r\n";
  std::string head;
  std::string tail;
  for (int i = 0; i < depth; ++i) {
    const std::string level = std::to_string(i);
    head += "From: level" + level + "@example.test\r\nSubject: Fwd: level " + level + "\r\n";
    if (shape == Shape::Chain) {
      head += "Content-Type: message/rfc822\r\n\r\n";
    } else {
      head += "Content-Type: multipart/mixed; boundary=b" + level + "\r\n\r\n--b" + level +
              "\r\nContent-Type: text/plain\r\n\r\nsee below\r\n--b" + level + "\r\nContent-Type: message/rfc822\r\n\r\n";
      tail = "\r\n--b" + level + "--\r\n" + tail;
    }
  }
  return head + "From: inner@example.test\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n" + text + tail;
}

std::string escaped(const std::string& raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 16);
  for (char c : raw) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// The client reads the capabilities before it logs in: the greeting announces them, as servers do.
std::string script(const std::string& raw, bool marks_seen) {
  std::string out =
      "S: * OK [CAPABILITY IMAP4rev1] ready\nC: {tag} LOGIN {any}\nS: {tag} OK in\n"
      "C: {tag} SELECT \"INBOX\"\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: {tag} OK sel\n"
      "C: {tag} UID FETCH 4 BODY.PEEK[]\nS: * 1 FETCH (UID 4 BODY[] {" +
      std::to_string(raw.size()) + "}\\r\\n" + escaped(raw) + ")\nS: {tag} OK\n";
  if (marks_seen) out += "C: {tag} UID STORE 4 +FLAGS (\\Seen)\nS: {tag} OK\n";
  return out + "C: {tag} LOGOUT\nS: * BYE\nS: {tag} OK\n";
}

struct Read {
  bench::ChildCost cost;
  std::vector<std::string> server_errors;  // where the client left the script, and what it sent there
};

std::string label(int depth, Shape shape, bool preload) {
  return std::string("nested_message ") + (preload ? "preload " : "read ") +
         (shape == Shape::Chain ? "chain" : "multipart") + " depth=" + std::to_string(depth);
}

// In the child: why its answer is not what the benchmark needs (nothing when it is), on stderr.
template <class Answer>
void say_why(const std::string& what, const Answer& answer, const std::string& shortfall) {
  std::ostringstream why;
  if (!answer) why << "the client failed: " << answer.error();
  else why << shortfall;
  if (!why.str().empty()) std::fprintf(stderr, "%s: %s\n", what.c_str(), why.str().c_str());
}

Read read_in_child(int depth, Shape shape, bool preload) {
  const std::string raw = nested(depth, shape);
  ScriptedServer::Options options;
  options.timeout = std::chrono::minutes(10);
  ScriptedServer server(script(raw, !preload), options);
  Read read;
  read.cost = bench::cost_in_child([&] {
    const quenrift_mail_core::ImapSettings settings{"127.0.0.1", "alice", server.port(),
                                                    quenrift_mail_core::ImapSecurity::Plain};
    const auto login = quenrift_mail_core::MailLogin::password("pw");
    if (preload) {
      auto bodies = imap::prefetch_bodies(settings, login, "INBOX", 7, {4}, [] { return true; });
      const bool ok = bodies && bodies->size() == 1 && !bodies->front().text.empty();
      say_why(label(depth, shape, preload), bodies, ok ? "" : "the preload gave no text for the message");
      return ok;
    }
    auto body = imap::fetch_body(settings, login, "INBOX", 7, 4);
    const bool ok = body && !body->text.empty() && body->files.size() >= static_cast<std::size_t>(depth);
    const char* shortfall = ok ? "" : body && body->text.empty() ? "the reader gave no text" : "the reader listed too few files";
    say_why(label(depth, shape, preload), body, shortfall);
    return ok;
  });
  if (read.cost.seconds < 0 || !read.cost.ok) read.server_errors = server.errors();
  return read;
}

}  // namespace

int main() {
  int failures = 0;
  for (bool preload : {false, true}) {
    for (Shape shape : {Shape::Chain, Shape::Multipart}) {
      bench::ChildCost floor;
      // A multipart level is two nesting levels (the multipart and the message in it).
      const std::vector<int> depths = shape == Shape::Chain ? std::vector<int>{1, 10, 30, 98} : std::vector<int>{1, 10, 30, 49};
      for (int depth : depths) {
        const Read read = read_in_child(depth, shape, preload);
        const bench::ChildCost& cost = read.cost;
        if (cost.seconds < 0 || !cost.ok) {
          std::printf("%s failed\n", label(depth, shape, preload).c_str());
          for (const std::string& error : read.server_errors) std::printf("  scripted server: %s\n", error.c_str());
          if (read.server_errors.empty()) std::printf("  scripted server: the client followed the whole script\n");
          std::fflush(stdout);
          ++failures;
          continue;
        }
        if (depth == 1) floor = cost;
        std::printf("%s time=%.3fs peak=%.0fMB time_ratio=%.2f memory_ratio=%.2f\n", label(depth, shape, preload).c_str(),
                    cost.seconds, cost.peak_mb, cost.seconds / floor.seconds, cost.peak_mb / floor.peak_mb);
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
