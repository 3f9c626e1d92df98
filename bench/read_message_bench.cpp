// Reading benchmark: "read_message" of a 200 KB HTML newsletter with ten inline images, through the
// dispatcher as a page calls it, against a local IMAP server on loopback. Cold reads (nothing stored) are
// set against the floor of the mail core fetching the same kind of message itself, measured in the same run
// on twin messages read in alternation; warm reads (the stored copy) are set against the cold ones.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <quenrift/mail/imap.hpp>

#include "commands/base64.hpp"
#include "message_fixture.hpp"
#include "peers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using desktop_test::MessageFixture;
using quenrift_test::DovecotPeer;

// Scratch box number for the fixture's user.
constexpr int kBox = 12;
// Each round stores two messages, so the inbox holds 30; the median of 15 reads is the 8th.
constexpr int kRounds = 15;
constexpr int kImages = 10;
constexpr std::size_t kHtmlBytes = 200 * 1024;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "read_message_bench: %s\n", what.c_str());
  std::exit(1);
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Newsletter markup: sections of text and links, the first ones each with one inline image by Content-ID.
std::string newsletter_html() {
  std::string html = "<!doctype html><html><head><style>td{padding:4px}</style></head><body><table>\r\n";
  // Sections are added until the markup reaches kHtmlBytes, so it ends slightly above 200 KiB.
  for (int section = 0; html.size() < kHtmlBytes; ++section) {
    const std::string n = std::to_string(section);
    const std::string picture = section < kImages ? "<img src=\"cid:img" + n + "@news.example.test\" width=\"120\" "
                                                    "alt=\"picture " + n + "\">"
                                                  : "";
    html += "<tr><td><h2>Story " + n + "</h2>" + picture + "</td>\r\n<td><p>Lorem ipsum dolor sit "
            "amet, story " + n + " goes on about the week's news, with <b>bold</b> words and a <a href=\"https://"
            "news.example.test/story/" + n + "\">link to read more</a>.</p></td></tr>\r\n";
  }
  return html + "</table></body></html>\r\n";
}

std::string image_part(int index) {
  // A PNG signature followed by 12 KiB of bytes that depend on `index`, so the ten images differ.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 12 * 1024; ++i) bytes += static_cast<char>((i * 37 + index * 11) ^ (i >> 7));
  const std::string encoded = desktop_lib::commands::base64_encode(bytes);
  std::string part = "--rel\r\nContent-Type: image/png\r\nContent-ID: <img" + std::to_string(index) +
                     "@news.example.test>\r\nContent-Disposition: inline; filename=\"img" + std::to_string(index) +
                     ".png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The base64 text is cut into 76-character lines ended by CRLF.
  for (std::size_t i = 0; i < encoded.size(); i += 76) part += encoded.substr(i, 76) + "\r\n";
  return part;
}

// Each part in `images` starts with "--rel", and the HTML ends with CRLF, so each boundary starts
// its own line; "--rel--" closes the multipart.
std::string newsletter(const std::string& subject, const std::string& html, const std::string& images) {
  return "From: News <news@example.test>\r\nTo: box@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <" + subject + "@news.example.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"rel\"; type=\"text/html\"\r\n\r\n"
         "--rel\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         html + images + "--rel--\r\n";
}

// subject('C', 3) gives "Newsletter-C3", which is also the Message-ID's local part and the key
// uid_of looks up.
std::string subject(char set, int n) { return std::string("Newsletter-") + set + std::to_string(n); }

}  // namespace

int main() {
  quenrift_test::test_pki();
  DovecotPeer& peer = DovecotPeer::shared();
  MessageFixture box("bench-read", kBox);

  const std::string html = newsletter_html();
  std::string images;
  for (int i = 0; i < kImages; ++i) images += image_part(i);
  std::vector<DovecotPeer::StoredMessage> inbox;
  for (int n = 0; n < kRounds; ++n) {
    inbox.push_back({newsletter(subject('C', n), html, images), ""});  // read by the command
    inbox.push_back({newsletter(subject('F', n), html, images), ""});  // read by the mail core alone
  }
  box.fill("INBOX", inbox);
  const std::uint32_t validity = box.uid_validity("INBOX");
  // Closes the "request" object and the argument object after the UID.
  const std::string args_tail = R"(,"uidValidity":)" + std::to_string(validity) + "}}";

  const quenrift_mail_core::ImapSettings settings{"127.0.0.1", box.user, peer.imaps_port(),
                                                  quenrift_mail_core::ImapSecurity::Ssl};
  const auto login = quenrift_mail_core::MailLogin::password(quenrift_test::kScratchPassword);

  // Times one dispatcher call and stops the program unless it succeeded and its answer contains
  // "Story 1".
  auto read = [&](std::uint32_t uid) {
    const auto start = Clock::now();
    auto answer = box.call("read_message", R"({"request":{"accountId":"bench-read","uid":)" + std::to_string(uid) +
                                               args_tail);
    const double elapsed = millis_since(start);
    if (!answer.ok || answer.text.find("Story 1") == std::string::npos) die("read_message: " + answer.text.substr(0, 200));
    return elapsed;
  };

  std::vector<double> cold, floor, warm;
  // Each round reads an F twin through the mail core, then the matching C message through the
  // command, so floor and cold reads alternate under the same conditions.
  for (int n = 0; n < kRounds; ++n) {
    const std::uint32_t twin = box.uid_of(subject('F', n));
    const auto start = Clock::now();
    auto body = quenrift_mail_core::imap::fetch_body(settings, login, "INBOX", validity, twin);
    floor.push_back(millis_since(start));
    if (!body || body->html.empty()) die("fetch_body failed");
    cold.push_back(read(box.uid_of(subject('C', n))));
  }
  // The warm pass reads the same C messages again, now answered from the copies the cold reads
  // stored.
  for (int n = 0; n < kRounds; ++n) warm.push_back(read(box.uid_of(subject('C', n))));

  const double cold_ms = median(cold), floor_ms = median(floor), warm_ms = median(warm);
  std::printf("newsletter html_bytes=%zu images=%d message_bytes=%zu reads=%d\n", html.size(), kImages,
              inbox.front().raw.size(), kRounds);
  std::printf("cold_read_ms=%.3f fetch_body_ms=%.3f warm_read_ms=%.3f (medians)\n", cold_ms, floor_ms, warm_ms);
  // Above 1 means the command costs more than the mail core's own fetch.
  std::printf("ratio=%.3f cold read_message / fetch_body\n", cold_ms / floor_ms);
  // Far below 1 when the stored copy spares the network round trip.
  std::printf("ratio=%.4f warm read_message / cold read_message\n", warm_ms / cold_ms);
  return 0;
}
