#pragma once
// A small blocking HTTP/1.1 server on 127.0.0.1 for the test harness: one thread per connection, one
// request per connection (every answer closes it), bodies by Content-Length only, and caps on the size of
// the head and the body. Written by hand because the harness needs nothing more, and because the server
// must be loopback-only and small enough to read in full; no library in the tree offers one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace desktop_lib::shell::harness {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;   // the target up to '?', still percent-encoded
  std::string query;  // after '?', still percent-encoded
  Headers headers;    // names in lower case, in the order sent
  std::string body;

  // The value of the header named `name` (lower case); none when absent or given more than once.
  std::optional<std::string_view> header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One accepted connection; closed when destroyed.
class HttpConnection {
public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // A whole answer with its Content-Length. False when the peer is gone.
  bool respond(int status, const Headers& headers, std::string_view body);
  // The head of an answer whose body follows in `write` calls until the connection ends.
  bool respond_streaming(int status, const Headers& headers);
  bool write(std::string_view bytes);

private:
  int fd_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

struct HttpLimits {
  std::size_t max_head = 16 * 1024;
  std::size_t max_headers = 100;
  std::size_t max_body = 32 * 1024 * 1024;
};

class HttpServer {
public:
  // Binds 127.0.0.1:`port` (0: a free port chosen by the system) and listens; serving starts with `serve`.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind_loopback(std::uint16_t port,
                                                                               HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Accepts connections on a thread of its own; each request goes to `handler` on the connection's thread.
  void serve(HttpHandler handler);

private:
  HttpServer(int fd, std::uint16_t port, HttpLimits limits) : fd_(fd), port_(port), limits_(limits) {}
  void accept_loop();

  int fd_;
  std::uint16_t port_;
  HttpLimits limits_;
  std::shared_ptr<HttpHandler> handler_;
  std::thread acceptor_;
};

// The reason phrase of the status codes the harness uses.
std::string_view status_text(int status);

}  // namespace desktop_lib::shell::harness
