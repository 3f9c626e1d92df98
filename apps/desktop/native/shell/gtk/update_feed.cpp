/*
 * Fetches the update feed and release files with a small HTTP/1.1 GET over TLS, then reads the
 * feed's JSON. https_get parses the address, connects with timeouts cut to any deadline, and may
 * arm a DeadlineGuard thread and a pacing deadline on the socket. fetch_body then does the
 * handshake, sends the request and reads until the announced length or the close, checking the
 * status, headers and size caps. read_feed picks the entry for feed_platform() and returns its url
 * and signature with the version.
 */
#include "shell/gtk/update_feed.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "quenrift/mail/json.hpp"
#include "quenrift/mail/timeouts.hpp"
#include "net/stream.hpp"

namespace desktop_lib::shell::gtk {
namespace {

namespace net = quenrift_mail_core::net;
namespace json = quenrift_mail_core::json;

// Caps the response head, and is also the extra room allowed for chunk framing above max_bytes.
constexpr std::size_t kMaxHead = 64 * 1024;

struct HttpsAddress {
  std::string host;
  std::uint16_t port = 443;
  std::string path;
};

// The authority before the first '/' becomes host and port, and the rest becomes the path, query
// included ("/" when there is none). The port is the digits after the last ':', so ":8443" gives
// 8443; an empty, zero or non-digit port is refused.
std::expected<HttpsAddress, std::string> parse_address(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::unexpected("The update address is not an https address.");
  url.remove_prefix(scheme.size());
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  HttpsAddress address;
  address.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    // Digits beyond 65535 overflow uint16_t, so from_chars reports an error and the port is
    // refused.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address.port);
    if (error != std::errc{} || end != digits.data() + digits.size() || address.port == 0)
      return std::unexpected("The update address has an invalid port.");
    authority = authority.substr(0, colon);
  }
  // Control characters, spaces and '@' are refused in the host and the path, so neither can break
  // the request line or Host header or carry a user part.
  const auto unsafe = [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) || c == ' ' || c == '@'; };
  if (authority.empty() || std::ranges::any_of(authority, unsafe) ||
      std::ranges::any_of(address.path, unsafe))
    return std::unexpected("The update address is not valid.");
  address.host = authority;
  return address;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Head {
  std::optional<std::uint64_t> length;
  bool chunked = false;
};

std::expected<Head, std::string> read_head(std::string_view head) {
  // Only status 200 is success: "HTTP/1.1 200 OK" passes, while "HTTP/1.1 2000" fails on the
  // character after the code; redirects count as failures.
  const bool success = head.starts_with("HTTP/1.") && head.size() >= 12 && head.substr(8, 4) == " 200" &&
                       (head.size() == 12 || head[12] == ' ' || head[12] == '\r');
  if (!success)
    return std::unexpected("The update server did not answer with success.");
  Head result;
  std::size_t start = head.find("\r\n");
  // A head with only a status line has no length and is not chunked.
  if (start == std::string_view::npos) return result;
  for (start += 2; start < head.size();) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    // Whole lines are lowered, so header names and values compare case-insensitively.
    const std::string line = lower(head.substr(start, end - start));
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = std::string_view(line).substr(0, colon);
    // Any mention of "chunked" marks the body chunked, and a later Transfer-Encoding line
    // overrides an earlier one.
    if (name == "transfer-encoding") result.chunked = value.find("chunked") != std::string_view::npos;
    if (name == "content-length") {
      std::uint64_t length = 0;
      auto [end_of, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // After trimming, the value must be digits only; a repeated header keeps the last value.
      if (error != std::errc{} || end_of != value.data() + value.size())
        return std::unexpected("The update server sent an invalid length.");
      result.length = length;
    }
  }
  return result;
}

// Each chunk is a hex size line, the data, then two bytes; a zero size ends the body, and anything
// after it is ignored. "5\r\nhello\r\n0\r\n" gives "hello", and an extension after the size is
// skipped because parsing stops at the first non-hex character.
std::expected<std::string, std::string> decode_chunked(std::string_view body) {
  std::string out;
  while (true) {
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return std::unexpected("The update server's answer was cut short.");
    std::uint64_t size = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + line_end, size, 16);
    if (error != std::errc{} || end == body.data()) return std::unexpected("The update server's answer is garbled.");
    body.remove_prefix(line_end + 2);
    if (size == 0) return out;
    if (body.size() < size + 2) return std::unexpected("The update server's answer was cut short.");
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

// Ends a connection's exchange at a deadline: shutting the socket down wakes whatever read, write or
// handshake step is waiting on it, at whatever layer. It works on its own duplicate of the socket, so that
// it never touches a descriptor number the connection has given back.
class DeadlineGuard {
public:
  // If dup fails, no thread starts and passed() stays false.
  DeadlineGuard(int fd, std::chrono::steady_clock::time_point deadline) : fd_(::dup(fd)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this, deadline] {
      std::unique_lock lock(mutex_);
      // Returns without acting when the destructor sets done_ before the deadline; otherwise it
      // marks the deadline passed and shuts the socket down both ways.
      if (done_changed_.wait_until(lock, deadline, [this] { return done_; })) return;
      passed_ = true;
      ::shutdown(fd_, SHUT_RDWR);
    });
  }
  // Sets done_ under the lock, wakes and joins the thread, then closes the duplicate descriptor.
  ~DeadlineGuard() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      done_changed_.notify_all();
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

  // True only once the thread has shut the socket down at the deadline.
  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool passed_ = false;
  std::thread thread_;
};

constexpr char kTooSlow[] = "The update server did not answer in time.";

// The GET itself, over a connection made: the handshake, the request, and the answer read whole.
std::expected<std::string, std::string> fetch_body(std::unique_ptr<net::Stream> tcp, const net::TlsClientConfig& config,
                                                   const HttpsAddress& address, std::uint64_t max_bytes,
                                                   const DownloadProgress& progress);

}  // namespace

// Strips the query and fragment, then keeps what follows the last '/':
// ".../quenrift-0.2.0-linux-x86_64?x=1" gives "quenrift-0.2.0-linux-x86_64". With no '/', the
// whole text is kept.
std::string release_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::expected<std::string, std::string> https_get(std::string_view url, std::uint64_t max_bytes,
                                                  const DownloadProgress& progress,
                                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                                  std::optional<PaceLimit> pace) {
  auto address = parse_address(url);
  if (!address) return std::unexpected(address.error());
  const auto failed = [](const net::NetError& error) { return "The update server could not be reached: " + error.text; };
  auto config = net::TlsClientConfig::create();
  if (!config) return std::unexpected(failed(config.error()));
  quenrift_mail_core::net::NetTimeouts timeouts;
  // The connect and I/O timeouts never exceed the time left, and are at least 1 ms, so a deadline
  // that has already passed still yields a positive timeout.
  if (deadline) {
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(1));
    timeouts.connect = std::min(timeouts.connect, left);
    timeouts.io = std::min(timeouts.io, left);
  }
  auto tcp = net::connect_tcp(address->host, address->port, timeouts);
  if (!tcp) return std::unexpected(failed(tcp.error()));
  std::optional<DeadlineGuard> guard;
  // The guard lives until https_get returns, so its thread covers the handshake, the request and
  // the whole read in fetch_body.
  if (deadline) guard.emplace((*tcp)->fd(), *deadline);
  std::shared_ptr<net::Deadline> paced;
  if (pace) {
    // Held here as well as by the stream, so its time left can still be read after fetch_body has
    // finished with the connection.
    paced = std::make_shared<net::Deadline>(pace->grace, pace->floor_rate);
    (*tcp)->set_deadline(paced);
  }
  auto fetched = fetch_body(std::move(*tcp), *config, *address, max_bytes, progress);
  // Whatever came before the deadline is not the answer: a body read up to a shut-down socket looks whole.
  if (guard && guard->passed()) return std::unexpected(kTooSlow);
  // A failed fetch with no pacing time left is reported as too slow rather than with the
  // connection's error.
  if (!fetched && paced && paced->left().count() <= 0) return std::unexpected(kTooSlow);
  return fetched;
}

namespace {

std::expected<std::string, std::string> fetch_body(std::unique_ptr<net::Stream> tcp, const net::TlsClientConfig& config,
                                                   const HttpsAddress& address, std::uint64_t max_bytes,
                                                   const DownloadProgress& progress) {
  const auto failed = [](const net::NetError& error) { return "The update server could not be reached: " + error.text; };
  auto stream = net::tls_handshake(config, std::move(tcp), address.host);
  if (!stream) return std::unexpected(failed(stream.error()));
  const std::string request = "GET " + address.path + " HTTP/1.1\r\nHost: " + address.host +
                              "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (auto sent = (*stream)->write_all(request); !sent) return std::unexpected(failed(sent.error()));

  std::string received;
  std::optional<std::size_t> body_start;
  Head head;
  char buffer[16384];
  while (true) {
    // Stops once a Content-Length body is complete, without waiting for the server to close.
    if (body_start && head.length && !head.chunked && received.size() - *body_start >= *head.length) break;
    auto count = (*stream)->read_some(buffer, sizeof buffer);
    if (!count) {
      // A close ends the read normally; whether the body is whole is checked after the loop.
      if (count.error().kind == net::NetError::Closed) break;
      return std::unexpected(failed(count.error()));
    }
    received.append(buffer, *count);
    if (!body_start) {
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) {
        // More than kMaxHead bytes without the blank line that ends the head are refused.
        if (received.size() > kMaxHead) return std::unexpected("The update server's answer is garbled.");
        continue;
      }
      auto parsed = read_head(std::string_view(received).substr(0, end));
      if (!parsed) return std::unexpected(parsed.error());
      head = *parsed;
      body_start = end + 4;
    }
    const std::uint64_t body_bytes = received.size() - *body_start;
    // Chunked bodies are measured with their framing, hence the kMaxHead of slack; the decoded
    // size is checked against max_bytes at the end.
    if (body_bytes > max_bytes + (head.chunked ? kMaxHead : 0))
      return std::unexpected("The update server sent more than expected.");
    // Reports the raw body bytes read so far, and a total only when Content-Length is known and
    // the body is not chunked.
    if (progress) progress(body_bytes, head.chunked ? std::nullopt : head.length);
  }
  if (!body_start) return std::unexpected("The update server's answer was cut short.");
  std::string body = received.substr(*body_start);
  if (head.chunked) {
    auto decoded = decode_chunked(body);
    if (!decoded) return decoded;
    body = std::move(*decoded);
  } else if (head.length && body.size() != *head.length) {
    if (body.size() < *head.length) return std::unexpected("The update server's answer was cut short.");
    // Bytes beyond the announced length are dropped.
    body.resize(*head.length);
  }
  if (body.size() > max_bytes) return std::unexpected("The update server sent more than expected.");
  return body;
}

}  // namespace

// Expects an object with a text "version", optional "notes" and "pub_date" (missing ones become
// empty), and "platforms": an object keyed by platform name, whose entry must have a text "url"
// and "signature".
std::expected<FeedRelease, std::string> read_feed(std::string_view document, std::string_view platform) {
  const auto invalid = [](const std::string& why) { return std::unexpected("The update feed is not valid: " + why); };
  auto value = json::parse(document);
  if (!value) return invalid(value.error());
  auto record = json::Record::open_object(*value);
  if (!record) return invalid(record.error());
  FeedRelease release;
  auto version = record->text("version");
  auto notes = record->optional_text("notes", json::Null::absent);
  auto date = record->optional_text("pub_date", json::Null::absent);
  auto platforms = record->find("platforms");
  if (!version) return invalid(version.error());
  if (!notes) return invalid(notes.error());
  if (!date) return invalid(date.error());
  if (!platforms) return invalid(platforms.error());
  // A null result from find stands for a missing field, so a missing or non-object "platforms" is
  // refused here.
  if (*platforms == nullptr || !(*platforms)->is_object()) return invalid("field `platforms` is not an object");
  auto platforms_record = json::Record::open_object(**platforms);
  if (!platforms_record) return invalid(platforms_record.error());
  auto entry = platforms_record->find(platform);
  if (!entry) return invalid(entry.error());
  // A feed that lacks this platform gets its own message, apart from the one for a malformed feed.
  if (*entry == nullptr) return std::unexpected("The update feed has no release for this system.");
  auto entry_record = json::Record::open_object(**entry);
  if (!entry_record) return invalid(entry_record.error());
  auto url = entry_record->text("url");
  auto signature = entry_record->text("signature");
  if (!url) return invalid(url.error());
  if (!signature) return invalid(signature.error());
  release.version = std::move(*version);
  release.notes = notes->value_or("");
  release.date = date->value_or("");
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

// Chosen at compile time from the target architecture; any other architecture gets
// "linux-unknown".
std::string_view feed_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

}  // namespace desktop_lib::shell::gtk
