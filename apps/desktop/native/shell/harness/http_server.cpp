/*
 * Serves HTTP/1.1 on 127.0.0.1. bind_loopback opens and listens on the socket, and serve starts
 * the acceptor thread. Each accepted socket gets a detached thread: read_request reads the head
 * and then a Content-Length body, the shared handler gets the request, and the HttpConnection
 * destructor closes the socket. A request that cannot be parsed is answered with its refusal
 * status, or dropped without an answer when the peer went quiet or away. Every head carries
 * "Connection: close", so a connection carries exactly one exchange.
 */
#include "shell/harness/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

namespace desktop_lib::shell::harness {
namespace {

// A client that sends nothing for this long loses its connection (and its thread).
constexpr int kIdleSeconds = 30;

// Header names go through this so that stored names are lower case; the unsigned char cast keeps
// bytes above 127 valid for std::tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces and tabs are stripped, the optional whitespace around a header value.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The characters accepted in a method or a header name.
bool is_token_char(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// Once 30 seconds pass without progress, recv and send fail, so read_request refuses with 0 and a
// stalled writer's send returns false. The setsockopt results are not checked.
void set_timeouts(int fd) {
  timeval limit{.tv_sec = kIdleSeconds, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A request that cannot be served: the status to answer with, or 0 to close without answering.
using Refusal = int;

// The request line is split at its first and last space. For example, "GET /a?b=1 HTTP/1.1" gives
// method GET, target "/a?b=1" and version "HTTP/1.1". A line with a single space gives equal
// positions and is refused.
std::expected<void, Refusal> parse_head(std::string_view head, const HttpLimits& limits, HttpRequest& request) {
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::unexpected(400);
  request.method = std::string(line.substr(0, first_space));
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = line.substr(last_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected(400);
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char))
    return std::unexpected(400);
  // Origin form only: absolute targets and "*" are not for this server.
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos)
    return std::unexpected(400);
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  // A '#' is cut from the query only; the path keeps whatever precedes '?'.
  auto fragment = request.query.find('#');
  if (fragment != std::string::npos) request.query.resize(fragment);

  // The head passed in excludes the blank line, so the last field has no trailing CRLF and the
  // loop ends when rest is empty.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (field.empty()) continue;
    auto colon = field.find(':');
    // Folded lines and nameless fields are refused rather than guessed at.
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
    std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
      return std::unexpected(400);
    // The check comes before adding, so with the default of 100 the 101st field is refused with
    // 431.
    if (request.headers.size() == limits.max_headers) return std::unexpected(431);
    // Repeated names are all kept, in order, so header() can see duplicates.
    request.headers.emplace_back(lower(name), std::string(trim(field.substr(colon + 1))));
  }
  return {};
}

// Only Content-Length bodies are read, so any Transfer-Encoding is refused with 501. A request
// without a length has an empty body.
std::expected<std::size_t, Refusal> body_length(const HttpRequest& request, const HttpLimits& limits) {
  if (request.has_header("transfer-encoding")) return std::unexpected(501);
  if (!request.has_header("content-length")) return 0;
  auto text = request.header("content-length");
  if (!text || text->empty()) return std::unexpected(400);  // given twice, or empty
  std::size_t length = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size())
    return std::unexpected(error == std::errc() ? 400 : 413);
  if (length > limits.max_body) return std::unexpected(413);
  return length;
}

// The buffer grows in 4096-byte reads until the CRLFCRLF terminator appears. The size check runs
// before each read, so the buffer can pass max_head by up to one chunk; the check after the loop
// refuses a terminator found beyond max_head. A closed peer, an error or a timeout ends the read
// with refusal 0.
std::expected<HttpRequest, Refusal> read_request(int fd, const HttpLimits& limits) {
  std::string buffer;
  std::size_t head_end = std::string::npos;
  char chunk[4096];
  while (head_end == std::string::npos) {
    if (buffer.size() > limits.max_head) return std::unexpected(431);
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return std::unexpected(0);
    buffer.append(chunk, static_cast<std::size_t>(got));
    head_end = buffer.find("\r\n\r\n");
  }
  if (head_end > limits.max_head) return std::unexpected(431);

  HttpRequest request;
  if (auto parsed = parse_head(std::string_view(buffer).substr(0, head_end), limits, request); !parsed)
    return std::unexpected(parsed.error());
  auto length = body_length(request, limits);
  if (!length) return std::unexpected(length.error());

  // Bytes received after the head are the start of the body. More bytes than Content-Length means
  // extra data followed the request.
  request.body = buffer.substr(head_end + 4);
  if (request.body.size() > *length) return std::unexpected(400);  // no pipelining: one request per connection
  request.body.reserve(*length);
  while (request.body.size() < *length) {
    // Each read asks only for the bytes still missing, so nothing beyond the declared body is
    // taken from the socket.
    ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, *length - request.body.size()), 0);
    if (got <= 0) return std::unexpected(0);
    request.body.append(chunk, static_cast<std::size_t>(got));
  }
  return request;
}

// The result stops before the blank line; respond adds Content-Length first, and respond_streaming
// adds only the blank line.
std::string head_text(int status, const Headers& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n";
  return head;
}

}  // namespace

// Absent and repeated names both give none, which is why body_length calls has_header first to
// tell them apart.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : headers) {
    if (key != name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return field.first == name; });
}

HttpConnection::~HttpConnection() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
}

// send may write only part of the buffer, so the loop continues from where it stopped. EINTR is
// retried, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Anything else, including a
// send timeout, returns false.
bool HttpConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HttpConnection::respond(int status, const Headers& headers, std::string_view body) {
  std::string message = head_text(status, headers);
  message += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  message += body;
  return write(message);
}

// No Content-Length is sent, so the client reads the body until the connection closes.
bool HttpConnection::respond_streaming(int status, const Headers& headers) {
  return write(head_text(status, headers) + "\r\n");
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind_loopback(std::uint16_t port,
                                                                                  HttpLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it is still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    // The message is built before close so that errno still holds the bind or listen error.
    std::string reason = std::string("bind 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  // Reads back the port actually bound, which is how a request for port 0 learns the port the
  // system chose.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return std::unique_ptr<HttpServer>(new HttpServer(fd, ntohs(address.sin_port), limits));
}

HttpServer::~HttpServer() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
  if (acceptor_.joinable()) acceptor_.join();
  ::close(fd_);
}

// The handler is shared so each detached connection thread keeps it alive even after the server is
// gone. Call this once: assigning to a still-joinable std::thread calls std::terminate.
void HttpServer::serve(HttpHandler handler) {
  handler_ = std::make_shared<HttpHandler>(std::move(handler));
  acceptor_ = std::thread([this] { accept_loop(); });
}

void HttpServer::accept_loop() {
  for (;;) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // These failures concern one connection or a momentary lack of descriptors, so accepting
      // goes on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;  // the listening socket was shut down
    }
    set_timeouts(client);
    // Connection threads are detached: an event stream lives as long as its page, and the harness ends
    // its process without waiting for them.
    std::thread([client, handler = handler_, limits = limits_] {
      HttpConnection connection(client);
      auto request = read_request(client, limits);
      if (!request) {
        // A refusal of 0 closes silently; any other code is answered with its reason phrase as a
        // plain-text body.
        if (request.error() != 0)
          connection.respond(request.error(), {{"Content-Type", "text/plain; charset=utf-8"}},
                             status_text(request.error()));
        return;
      }
      (*handler)(*request, connection);
    }).detach();
  }
}

// Unlisted codes give "Unknown".
std::string_view status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    default:
      return "Unknown";
  }
}

}  // namespace desktop_lib::shell::harness
