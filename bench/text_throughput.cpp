// Message text benchmark: plain-text extraction and the preview pipeline over a generated corpus (plain,
// multipart, HTML-only, quoted-printable, base64, other charsets, 5 MB bodies), printed as a ratio against
// the floor of the MIME parser reading the same bytes alone. Also the time of converting 10 MB of HTML
// against 1 MB (near 10 when the conversion is linear).

#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quenrift/mail/text.hpp"

namespace {

namespace text = quenrift_mail_core::text;
using Clock = std::chrono::steady_clock;

// kRounds is the default for best_seconds, and kPairedRounds counts the alternating rounds of
// floor and pipeline. Only the first kPreviewSource bytes of the extracted text go through the
// preview steps.
constexpr int kRounds = 5;
constexpr int kPairedRounds = 15;
constexpr std::size_t kPreviewSource = 8192;

// The output depends only on the seed: a linear congruential step picks each word from its upper
// bits. The output may pass bytes by one word and its separator, which the 16 extra reserved bytes
// cover.
std::string words(std::size_t bytes, unsigned seed) {
  static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "meeting", "invoice", "tomorrow",
                                       "please", "review", "the", "attached", "notes", "and", "reply"};
  std::string out;
  out.reserve(bytes + 16);
  unsigned state = seed * 2654435761u + 1;
  std::size_t line = 0;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    const char* word = kWords[(state >> 16) % std::size(kWords)];
    out += word;
    line += std::char_traits<char>::length(word) + 1;
    // A CRLF follows the word that takes a line past 70 characters, counting one separator per
    // word, so lines run somewhat over 70.
    if (line > 70) {
      out += "\r\n";
      line = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

std::string html_of(std::size_t bytes, unsigned seed) {
  std::string out = "<html><head><title>t</title><style>p { color: red; }</style></head><body>";
  while (out.size() < bytes) {
    // Each paragraph takes the next seed. The loop stops once the size reaches bytes, and only
    // then are the closing tags added.
    out += "<p class=\"x\">" + words(200, seed++) + " &amp; more &nbsp;</p><div><br><b>bold</b></div>\r\n";
  }
  return out + "</body></html>";
}

// Three input bytes make four characters, and a missing second or third byte becomes '='. So "ab"
// gives three alphabet characters and one '='. A CRLF follows every 19 groups (76 characters).
std::string base64(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if ((line += 4) >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  return out;
}

// Bytes of 0x80 and up, and '=', become =XX (0xE9 gives "=E9"). CR and LF pass through and reset
// the count, and a soft break "=\r\n" is added once a line reaches 72 characters.
std::string quoted_printable(const std::string& bytes) {
  std::string out;
  std::size_t line = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      out += c;
      line = 0;
      continue;
    }
    char escaped[4];
    if (b >= 0x80 || c == '=') {
      std::snprintf(escaped, sizeof escaped, "=%02X", b);
      out += escaped;
      line += 3;
    } else {
      out += c;
      ++line;
    }
    if (line >= 72) {
      out += "=\r\n";
      line = 0;
    }
  }
  return out;
}

// The header block ends with a blank CRLF line, and Content-Transfer-Encoding is written only when
// one is given.
std::string message(const std::string& content_type, const std::string& body, const std::string& encoding = "") {
  std::string out = "From: =?utf-8?q?J=C3=BCrgen?= <j@example.com>\r\nTo: a@example.com\r\n"
                    "Subject: =?iso-8859-1?q?R=E9union?=\r\nMIME-Version: 1.0\r\nContent-Type: " + content_type + "\r\n";
  if (!encoding.empty()) out += "Content-Transfer-Encoding: " + encoding + "\r\n";
  return out + "\r\n" + body;
}

// Each part follows a "--sep" line matching the boundary parameter, and "--sep--" closes the body.
std::string multipart(const std::vector<std::string>& parts) {
  std::string body = "This is a multi-part message in MIME format.\r\n";
  for (const auto& part : parts) body += "--sep\r\n" + part + "\r\n";
  return message("multipart/alternative; boundary=sep", body + "--sep--\r\n");
}

// Forty rounds of six kinds make 240 messages, and two bodies built from 5 MiB of text follow, 242
// in all. Sizes grow with i, running from 4,000 to 23,500 bytes for the first plain kind.
std::vector<std::string> corpus() {
  std::vector<std::string> messages;
  // The appended bytes above 0x7F make the quoted-printable encoder escape them.
  const std::string latin = words(20000, 7) + " caf\xE9 na\xEFve \xE9t\xE9";
  for (unsigned i = 0; i < 40; ++i) {
    messages.push_back(message("text/plain; charset=utf-8", words(4000 + i * 500, i)));
    messages.push_back(multipart({"Content-Type: text/html\r\n\r\n" + html_of(6000, i),
                                  "Content-Type: text/plain\r\n\r\n" + words(3000, i)}));
    messages.push_back(message("text/html; charset=utf-8", html_of(8000 + i * 300, i)));
    messages.push_back(message("text/plain; charset=iso-8859-1", quoted_printable(latin), "quoted-printable"));
    messages.push_back(message("text/plain; charset=utf-8", base64(words(12000, i)), "base64"));
    messages.push_back(message("text/plain; charset=shift_jis", std::string(3000, '\x82') + "\xA0"));
  }
  messages.push_back(message("text/plain; charset=utf-8", words(5u << 20, 1)));
  messages.push_back(message("text/html; charset=utf-8", base64(html_of(5u << 20, 2)), "base64"));
  return messages;
}

// Deleter for unique_ptr. In parse_only the three holders release message, parser and stream in
// that order, the reverse of creation.
template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};

void parse_only(const std::string& raw) {
  std::unique_ptr<GMimeStream, Unref<GMimeStream>> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  std::unique_ptr<GMimeParser, Unref<GMimeParser>> parser(g_mime_parser_new_with_stream(stream.get()));
  std::unique_ptr<GMimeMessage, Unref<GMimeMessage>> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // A message that fails to construct aborts the run, so the floor never times a failed parse.
  if (!message) std::abort();
}

// Results are added here and main returns 1 if it stays 0, so the timed work is used.
std::size_t sink = 0;

void text_and_preview(const std::string& raw) {
  const std::string body = text::extract_text(raw);
  // substr returns the whole text when it is shorter than kPreviewSource.
  const std::string source = body.substr(0, kPreviewSource);
  const std::string preview = text::squash_preview(text::strip_preamble(text::clean_preview_markup(source)));
  sink += body.size() + preview.size();
}

// Best of several rounds, so that a noisy moment does not decide the ratio.
double best_seconds(const std::function<void()>& work, int rounds = kRounds) {
  // Because best starts at 1e300, the first round always sets it.
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  g_mime_init();
  const std::vector<std::string> messages = corpus();
  std::size_t bytes = 0;
  for (const auto& raw : messages) bytes += raw.size();

  // Rounds of the two alternate, so that a slower or faster moment of the machine falls on both.
  double floor = 1e300;
  double ours = 1e300;
  for (int round = 0; round < kPairedRounds; ++round) {
    // Each best_seconds call here runs one round, and the minimum over the 15 alternating rounds
    // is kept for each side.
    floor = std::min(floor, best_seconds([&] { for (const auto& raw : messages) parse_only(raw); }, 1));
    ours = std::min(ours, best_seconds([&] { for (const auto& raw : messages) text_and_preview(raw); }, 1));
  }
  // Megabytes here are 1e6 bytes.
  std::printf("text_throughput: %zu messages, %.1f MB; parse only %.1f MB/s, text and preview %.1f MB/s\n",
              messages.size(), static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 / floor,
              static_cast<double>(bytes) / 1e6 / ours);
  std::printf("text_vs_parse ratio=%.2f\n", ours / floor);

  // 3 MB of enclosed messages, each the whole body of the one around it, far deeper than any reader goes:
  // reading it costs what its bytes cost.
  std::string endless;
  while (endless.size() < (3u << 20)) endless += "From: a@example.test\r\nContent-Type: message/rfc822\r\n\r\n";
  // The innermost message ends the nesting. Every block before it declares the rest as
  // message/rfc822, repeated until the text reaches 3 MiB.
  endless += "Subject: inner\r\n\r\nend\r\n";
  double endless_floor = 1e300;
  double endless_ours = 1e300;
  for (int round = 0; round < kPairedRounds; ++round) {
    endless_floor = std::min(endless_floor, best_seconds([&] { parse_only(endless); }, 1));
    endless_ours = std::min(endless_ours, best_seconds([&] { text_and_preview(endless); }, 1));
  }
  std::printf("endless_enclosed_3mb_vs_parse ratio=%.2f\n", endless_ours / endless_floor);

  const std::string html_1mb = html_of(1u << 20, 3);
  // The same seed makes both documents start with the same paragraphs, so only their length
  // differs.
  const std::string html_10mb = html_of(10u << 20, 3);
  const double one = best_seconds([&] { sink += text::html_to_text(html_1mb).size(); });
  const double ten = best_seconds([&] { sink += text::html_to_text(html_10mb).size(); });
  // Each time is the best of kRounds runs, so 0.50 s against 0.05 s prints 10.00.
  std::printf("html_10mb_vs_1mb ratio=%.2f\n", ten / one);
  return sink == 0 ? 1 : 0;
}
