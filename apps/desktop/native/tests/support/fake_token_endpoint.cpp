#include "fake_token_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "peers.hpp"

namespace desktop_test {

namespace {

// Deleters that let `unique_ptr` release OpenSSL objects through their own free functions.
struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Throws when the context or the certificate chain and key cannot be loaded, so a test fails at
// construction instead of at the handshake.
std::unique_ptr<SSL_CTX, SslCtxFree> server_context() {
  const quenrift_test::TestPki& pki = quenrift_test::test_pki();
  std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), pki.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the fake token endpoint could not load its certificate");
  }
  return context;
}

std::size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of `"\r\ncontent-length:"`. The number is parsed from the original head, and
  // `stoul` skips leading spaces. `"...\r\nContent-Length: 42\r\n"` gives 42. A head without the
  // header gives 0.
  return std::stoul(head.substr(at + 17));
}

// The request as sent: the head and as many body bytes as Content-Length announced.
std::string read_request(SSL* ssl) {
  std::string request;
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = request.find("\r\n\r\n");
    // Stops once the head is complete and the body is as long as announced. With the blank line at
    // offset 40 and Content-Length 10, that point is reached at 54 bytes.
    if (head_end != std::string::npos && request.size() >= head_end + 4 + content_length(request.substr(0, head_end)))
      return request;
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    // On a read error, a close, or the 5-second receive timeout, whatever arrived so far is
    // returned.
    if (n <= 0) return request;
    request.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The thread holds a raw pointer to this state. This holds because the destructor joins the thread
// before `state_` is destroyed.
struct FakeTokenEndpoint::State {
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<std::string> responses;
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::unique_ptr<SSL_CTX, SslCtxFree> context;
  std::thread thread;
  bool close_notify = true;

  void serve() {
    for (const std::string& response : responses) {
      pollfd ready{listener, POLLIN, 0};
      // Waits up to 10 seconds for each connection. A timeout or a shut-down listener ends
      // serving, and any remaining responses are never sent.
      if (::poll(&ready, 1, 10'000) != 1) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Bounds how long `read_request` can block on a client that stops sending.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
      SSL_set_fd(ssl.get(), fd);
      // A failed handshake records no request, but its response still counts as used.
      if (SSL_accept(ssl.get()) == 1) {
        std::string request = read_request(ssl.get());
        {
          std::lock_guard lock(mutex);
          requests.push_back(std::move(request));
        }
        SSL_write(ssl.get(), response.data(), static_cast<int>(response.size()));
        // With `close_notify` false, the TCP connection closes without a TLS shutdown alert.
        if (close_notify) SSL_shutdown(ssl.get());
      }
      // The SSL object is freed before the socket it was reading is closed.
      ssl.reset();
      ::close(fd);
    }
  }
};

namespace {

// A listening socket on 127.0.0.1 and its port.
std::pair<int, std::uint16_t> listen_on_loopback() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves port 0, so the kernel picks a free port, and `getsockname` reads
  // back the one it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("the fake endpoint could not listen");
  }
  return {listener, ntohs(address.sin_port)};
}

}  // namespace

FakeTokenEndpoint::FakeTokenEndpoint(std::vector<std::string> responses, bool close_notify)
    : state_(std::make_unique<State>()) {
  state_->close_notify = close_notify;
  state_->context = server_context();
  state_->responses = std::move(responses);
  std::tie(state_->listener, state_->port) = listen_on_loopback();
  // Started last, once every field `serve` reads is set.
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

FakeTokenEndpoint::~FakeTokenEndpoint() {
  ::shutdown(state_->listener, SHUT_RDWR);  // wakes a poll that waits for a connection never made
  state_->thread.join();
  ::close(state_->listener);
}

std::uint16_t FakeTokenEndpoint::port() const { return state_->port; }

std::vector<std::string> FakeTokenEndpoint::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

struct TricklingEndpoint::State {
  int listener = -1;
  std::uint16_t port = 0;
  std::string head;
  std::chrono::milliseconds every{};
  std::chrono::milliseconds for_at_most{};
  std::unique_ptr<SSL_CTX, SslCtxFree> context;
  std::mutex mutex;
  std::condition_variable stopping;
  bool stop = false;
  std::atomic<int> trickled{0};
  std::thread thread;

  void serve() {
    // A client that hangs up while we write must not raise SIGPIPE in the test process; blocked in this
    // thread only.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    pollfd ready{listener, POLLIN, 0};
    // Only one connection is served. After it, or after 10 seconds without one, the thread ends.
    if (::poll(&ready, 1, 10'000) != 1) return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
      (void)read_request(ssl.get());
      // Trickling starts only if the head was written.
      if (SSL_write(ssl.get(), head.data(), static_cast<int>(head.size())) > 0) trickle(ssl.get(), fd);
    }
    ssl.reset();
    ::close(fd);
  }

  void trickle(SSL* ssl, int fd) {
    const auto until = std::chrono::steady_clock::now() + for_at_most;
    std::unique_lock lock(mutex);
    // The wait returns true once `stop` is set, which ends the loop. Otherwise one byte goes out
    // per `every` until `for_at_most` passes. With 100 ms and 1 s that is about 10 bytes.
    while (!stopping.wait_for(lock, every, [this] { return stop; }) && std::chrono::steady_clock::now() < until) {
      char peek = 0;
      // A non-blocking peek that returns 0 means an orderly close by the client. Returning -1
      // because no data is waiting is not a hang-up, and the loop goes on.
      if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // the client hung up
      if (SSL_write(ssl, "x", 1) != 1) return;
      // Atomic so that `trickled()` can read the count from the test thread without the mutex.
      ++trickled;
    }
  }
};

TricklingEndpoint::TricklingEndpoint(std::string head, std::chrono::milliseconds every,
                                     std::chrono::milliseconds for_at_most)
    : state_(std::make_unique<State>()) {
  state_->head = std::move(head);
  state_->every = every;
  state_->for_at_most = for_at_most;
  state_->context = server_context();
  std::tie(state_->listener, state_->port) = listen_on_loopback();
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

TricklingEndpoint::~TricklingEndpoint() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that the predicate in `trickle` cannot miss it between its check and
    // its wait.
    state_->stop = true;
  }
  state_->stopping.notify_all();
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->thread.join();
  ::close(state_->listener);
}

std::uint16_t TricklingEndpoint::port() const { return state_->port; }

int TricklingEndpoint::trickled() const { return state_->trickled.load(); }

std::string json_response(const std::string& body) {
  // Content-Length is the body's byte count.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string chunked_json_response(const std::string& body, std::size_t chunk) {
  // Each chunk is its hex length, CRLF, the bytes, then CRLF, and a zero-size chunk ends the body.
  // A 10-byte body with chunk 4 gives sizes 4, 4, 2, then 0.
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string piece = body.substr(at, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    response += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return response + "0\r\n\r\n";
}

}  // namespace desktop_test
