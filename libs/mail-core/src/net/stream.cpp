/*
 * Provides the TCP and TLS streams and the operation deadline. connect_tcp resolves a name, tries
 * its addresses within one connect budget and yields a TcpStream. That stream's reads block in
 * recv up to the socket's time-out, and its writes are non-blocking sends that poll for room.
 * tls_handshake puts a TlsStream over that transport through a custom BIO working on the same fd,
 * so both layers charge one shared Deadline and report time-outs the same way. Deadline counts the
 * bytes either layer moves and pushes its end forward, within `banked`. Every failure is returned
 * as a NetError value.
 */
#include "net/stream.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quenrift_mail_core::net {
namespace {

std::unexpected<NetError> error(NetError::Kind kind, std::string text) {
  return std::unexpected(NetError{kind, std::move(text)});
}

// The returned pointer is copied into the std::string before `buffer` goes out of scope.
std::string errno_text(int number) {
  char buffer[256];
  return strerror_r(number, buffer, sizeof buffer);
}

// The socket's own time-out for `option` (SO_RCVTIMEO or SO_SNDTIMEO) in milliseconds; -1 when none is set.
int socket_timeout_ms(int fd, int option) {
  timeval limit{};
  socklen_t length = sizeof limit;
  if (::getsockopt(fd, SOL_SOCKET, option, &limit, &length) != 0 || (limit.tv_sec == 0 && limit.tv_usec == 0)) return -1;
  // Rounds microseconds up, so a sub-millisecond remainder still waits: 2 s and 1500 µs give 2000
  // + 2 = 2002 ms. Clamped because poll takes an int.
  return static_cast<int>(std::min<long long>(limit.tv_sec * 1000LL + (limit.tv_usec + 999) / 1000, INT_MAX));
}

// Waits until `fd` is ready for `events`, for at most the socket's own time-out for `option` and what is
// left of the operation's deadline. False when that time passed without it. Writes wait here instead of
// blocking in send(2): a blocking send that moves part of its bytes and then stalls returns only when the
// time-out has passed, and the next send waits the whole time-out again, so a peer that stopped reading
// would cost two time-outs instead of one.
bool ready_in_time(int fd, short events, int option, const Deadline* deadline) {
  // -1 (no socket time-out) leaves only the deadline, or nothing, to bound the wait; `until` is
  // then never read.
  const int timeout_ms = socket_timeout_ms(fd, option);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd waiting{fd, events, 0};
  for (;;) {
    std::optional<long long> wait_ms;  // none: as long as it takes
    if (timeout_ms >= 0)
      wait_ms = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // The shorter limit wins: a 5000 ms socket time-out with 1200 ms left on the deadline waits
    // 1200 ms.
    if (deadline != nullptr) {
      const long long left = deadline->left().count();
      wait_ms = wait_ms ? std::min(*wait_ms, left) : left;
    }
    if (wait_ms && *wait_ms <= 0) return false;
    int ready = ::poll(&waiting, 1, wait_ms ? static_cast<int>(std::min<long long>(*wait_ms, INT_MAX)) : -1);
    if (ready > 0) return true;  // ready, or an error that the next call reports
    if (ready == 0) return false;
    // EINTR loops and recomputes what is left; any other poll failure returns true, so the
    // following send or recv reports the error itself.
    if (errno != EINTR) return true;
  }
}

bool wait_writable(int fd, const Deadline* deadline) { return ready_in_time(fd, POLLOUT, SO_SNDTIMEO, deadline); }

// Reads wait in recv(2) itself for the socket's time-out; only an operation's deadline needs a wait first.
bool readable_before_deadline(int fd, const Deadline* deadline) {
  return deadline == nullptr || ready_in_time(fd, POLLIN, SO_RCVTIMEO, deadline);
}

// Move-only owner of a descriptor, where -1 means empty; moving leaves the source at -1, so each
// fd is closed once.
class Socket {
public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Reads rely on the SO_RCVTIMEO that connect_tcp sets, and writes poll between non-blocking sends.
// Both charge moved bytes to the optional deadline, which may extend it.
class TcpStream final : public Stream {
public:
  explicit TcpStream(Socket socket) : socket_(std::move(socket)) {}

  NetResult<std::size_t> read_some(char* buffer, std::size_t size) override {
    for (;;) {
      // With no deadline this returns at once, and recv alone waits up to the socket's time-out.
      if (!readable_before_deadline(socket_.get(), deadline_.get()))
        return error(NetError::TimedOut, "the read timed out");
      ssize_t n = ::recv(socket_.get(), buffer, size, 0);
      if (n > 0) {
        if (deadline_) deadline_->moved(static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      if (n == 0) return error(NetError::Closed, "the connection was closed by the server");
      if (errno == EINTR) continue;
      // recv fails with EAGAIN when SO_RCVTIMEO expires with nothing received.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return error(NetError::TimedOut, "the read timed out");
      return error(NetError::Io, errno_text(errno));
    }
  }

  NetResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal; MSG_DONTWAIT sends only
      // what fits now, and the loop continues with the rest.
      ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        if (deadline_) deadline_->moved(static_cast<std::size_t>(n));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (wait_writable(socket_.get(), deadline_.get())) continue;
        return error(NetError::TimedOut, "the write timed out");
      }
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
        return error(NetError::Closed, "the connection was closed by the server");
      // A zero-byte send on non-empty input sets no errno, so it is reported as EIO.
      return error(NetError::Io, errno_text(n < 0 ? errno : EIO));
    }
    return {};
  }

  int fd() const override { return socket_.get(); }
  // Shared ownership here keeps the raw pointer held in a TlsStream's BIO valid.
  void set_deadline(std::shared_ptr<Deadline> deadline) override { deadline_ = std::move(deadline); }
  Deadline* deadline() const override { return deadline_.get(); }

private:
  Socket socket_;
  std::shared_ptr<Deadline> deadline_;
};

// At least 1 ms, because a zero timeval means no time-out at all for SO_RCVTIMEO and SO_SNDTIMEO;
// 2500 ms gives 2 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds duration) {
  auto ms = std::max<long long>(duration.count(), 1);
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Switches to non-blocking so the connect wait can be bounded by `limit`, and restores the flags
// on success. On failure the caller drops the socket.
NetResult<void> connect_within(int fd, const addrinfo& address, std::chrono::milliseconds limit) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return error(NetError::Connect, errno_text(errno));
  if (::connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
    if (errno != EINPROGRESS) return error(NetError::Connect, errno_text(errno));
    pollfd waiting{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return error(NetError::Connect, "the connection timed out");
      // Writability after EINPROGRESS means the attempt finished, not that it succeeded; SO_ERROR
      // below tells which.
      int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready == 0) return error(NetError::Connect, "the connection timed out");
      if (errno != EINTR) return error(NetError::Connect, errno_text(errno));
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) < 0) failure = errno;
    if (failure != 0) return error(NetError::Connect, errno_text(failure));
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return error(NetError::Connect, errno_text(errno));
  return {};
}

// --- TLS -------------------------------------------------------------------------------------------------

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a closed connection. This one
// uses send(2) with MSG_NOSIGNAL and reports a time-out (the socket's, or the operation's deadline kept
// in the BIO's data) as "retry", which SSL_get_error turns into WANT_*.
int bio_write(BIO* bio, const char* data, int size) {
  // Cleared first so a retry flag left from an earlier call can't turn a hard failure into
  // WANT_WRITE.
  BIO_clear_retry_flags(bio);
  int fd = BIO_get_fd(bio, nullptr);
  auto* deadline = static_cast<Deadline*>(BIO_get_data(bio));
  for (;;) {
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (deadline != nullptr) deadline->moved(static_cast<std::size_t>(n));
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // If the fd did not become writable in time, the retry flag makes OpenSSL report WANT_WRITE,
      // which callers map to a time-out.
      if (wait_writable(fd, deadline)) continue;
      BIO_set_retry_write(bio);
    }
    return -1;
  }
}

int bio_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = BIO_get_fd(bio, nullptr);
  auto* deadline = static_cast<Deadline*>(BIO_get_data(bio));
  for (;;) {
    // An expired deadline is reported as a retry, so SSL_read ends with WANT_READ rather than a
    // hard error.
    if (!readable_before_deadline(fd, deadline)) {
      BIO_set_retry_read(bio);
      return -1;
    }
    ssize_t n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    if (n >= 0) {
      if (deadline != nullptr) deadline->moved(static_cast<std::size_t>(n));
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

long bio_ctrl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      // Setting the fd clears the deadline pointer, so BIO_set_data must follow BIO_set_fd.
      // BIO_NOCLOSE leaves closing to the TcpStream's Socket.
      BIO_set_data(bio, nullptr);
      BIO_set_init(bio, 1);
      BIO_set_shutdown(bio, BIO_NOCLOSE);
      // The fd is kept in the BIO's number through the generic socket BIO control below.
      return BIO_meth_get_ctrl(BIO_s_socket())(bio, command, number, pointer);
    case BIO_C_GET_FD:
    case BIO_CTRL_GET_CLOSE:
    case BIO_CTRL_SET_CLOSE:
      return BIO_meth_get_ctrl(BIO_s_socket())(bio, command, number, pointer);
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

const BIO_METHOD* nosignal_socket_method() {
  // Built once on first use (function-local static initialisation is thread-safe) and kept for the
  // process, since BIOs made from it refer to it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "quenrift socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_puts(m, bio_puts);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 0);
      return 1;
    });
    // Nothing to release: the BIO owns neither the fd nor the Deadline in its data.
    BIO_meth_set_destroy(m, [](BIO*) { return 1; });
    return m;
  }();
  return method;
}

// Code 0 yields an empty text, which callers test before appending ": reason".
std::string library_reason(unsigned long code) {
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// What failed, in words: the library's reason and, for a refused certificate, the verification result.
std::string tls_failure_text(SSL* ssl, int result, int saved_errno) {
  std::string text;
  unsigned long code = ERR_peek_last_error();
  if (code != 0) text = library_reason(code);
  long verify = SSL_get_verify_result(ssl);
  // Only an actual verification refusal adds detail, giving "reason: detail".
  if (verify != X509_V_OK) {
    std::string detail = X509_verify_cert_error_string(verify);
    text = text.empty() ? detail : text + ": " + detail;
  }
  // A syscall failure with no library reason: errno 0, saved before later calls, means the peer
  // closed mid-handshake.
  if (text.empty() && SSL_get_error(ssl, result) == SSL_ERROR_SYSCALL) {
    text = saved_errno != 0 ? "TLS connection failed: " + errno_text(saved_errno)
                            : "the connection was closed during the TLS handshake";
  }
  if (text.empty()) text = "TLS handshake failed";
  return text;
}

// inet_pton needs a NUL-terminated string, hence the copy.
bool is_address_literal(std::string_view host) {
  std::string copy(host);
  in_addr v4;
  in6_addr v6;
  return ::inet_pton(AF_INET, copy.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, copy.c_str(), &v6) == 1;
}

class TlsStream final : public Stream {
public:
  TlsStream(std::unique_ptr<Stream> transport, std::unique_ptr<SSL, SslFree> ssl)
      : transport_(std::move(transport)), ssl_(std::move(ssl)) {}

  NetResult<std::size_t> read_some(char* buffer, std::size_t size) override {
    ERR_clear_error();
    // Capped at 2^30 to fit SSL_read's int size; a partial read suits read_some.
    int n = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) return static_cast<std::size_t>(n);
    return failure(n, "the read timed out");
  }

  NetResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      if (n <= 0) return std::unexpected(failure(n, "the write timed out").error());
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd() const override { return transport_->fd(); }
  void set_deadline(std::shared_ptr<Deadline> deadline) override {
    // One BIO serves reads and writes, so the read BIO's data covers both.
    BIO_set_data(SSL_get_rbio(ssl_.get()), deadline.get());
    transport_->set_deadline(std::move(deadline));  // which keeps it alive
  }
  Deadline* deadline() const override { return transport_->deadline(); }

private:
  NetResult<std::size_t> failure(int result, const char* timeout_text) {
    // Captured before SSL_get_error so no later call can overwrite the cause of a SYSCALL failure.
    int saved_errno = errno;
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_ZERO_RETURN:
        return error(NetError::Closed, "the connection was closed by the server");
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return error(NetError::TimedOut, timeout_text);
      case SSL_ERROR_SYSCALL:
        // An empty error queue means a plain socket failure: no errno, EPIPE or ECONNRESET count
        // as the peer closing. A queued error falls through to the TLS text.
        if (ERR_peek_last_error() == 0)
          return saved_errno == 0 || saved_errno == EPIPE || saved_errno == ECONNRESET
                     ? error(NetError::Closed, "the connection was closed by the server")
                     : error(NetError::Io, errno_text(saved_errno));
        [[fallthrough]];
      default:
        return error(NetError::Tls, tls_failure_text(ssl_.get(), result, saved_errno));
    }
  }

  std::unique_ptr<Stream> transport_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

std::shared_ptr<Deadline> Deadline::for_operation(const NetTimeouts& timeouts) {
  // A non-positive limit means none, and the streams then skip the deadline checks.
  if (timeouts.operation.count() <= 0) return nullptr;
  return std::make_shared<Deadline>(timeouts.operation, timeouts.floor_rate, timeouts.banked);
}

Deadline::Deadline(std::chrono::milliseconds budget, std::uint32_t floor_rate, std::chrono::milliseconds banked)
    : until_(std::chrono::steady_clock::now() + budget),
      floor_rate_(std::max<std::uint32_t>(floor_rate, 1)),
      banked_(banked) {}

void Deadline::moved(std::size_t bytes) {
  using std::chrono::microseconds;
  const auto now = std::chrono::steady_clock::now();
  bytes_ += bytes;
  // Computed from the running total so integer division loses no fraction across calls: at 1000
  // bytes/s, 1500 bytes in all earn 1,500,000 µs, and with 1,000,000 credited before, this call
  // adds 500 ms.
  const auto earned_in_all = static_cast<std::int64_t>(bytes_ * 1'000'000 / floor_rate_);
  const microseconds earned(earned_in_all - credited_us_);
  credited_us_ = earned_in_all;
  // A deadline already passed is not revived: the operation it belonged to has been told it ended.
  if (until_ <= now) return;
  // The cap now + banked limits the extension; the outer max keeps a cap below the current end
  // from pulling it earlier.
  until_ = std::max(until_, std::min(until_ + earned, now + banked_));
}

std::chrono::milliseconds Deadline::left() const {
  // Rounded up, so 0.3 ms left reads as 1 ms and has not yet passed.
  return std::chrono::ceil<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
}

NetResult<std::unique_ptr<Stream>> connect_tcp(std::string_view host, std::uint16_t port,
                                               const NetTimeouts& timeouts) {
  // Resolution is charged to the connect budget too, since every share is measured against this
  // instant.
  const auto deadline = std::chrono::steady_clock::now() + timeouts.connect;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (status != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    return error(NetError::Resolve, status != 0 ? ::gai_strerror(status) : "the name has no address");
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  std::size_t untried = 0;
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) ++untried;

  NetError last{NetError::Connect, "no address could be reached"};
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next, --untried) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // 9000 ms left over three addresses gives the first 3000 ms; if it fails after 100 ms, the
    // second gets 8900 / 2 = 4450 ms.
    auto share = left / static_cast<std::chrono::milliseconds::rep>(untried);
    Socket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (socket.get() < 0) {
      last = NetError{NetError::Connect, errno_text(errno)};
    } else if (auto connected = connect_within(socket.get(), *address, share); !connected) {
      last = connected.error();
    } else {
      timeval io = to_timeval(timeouts.io);
      if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io) < 0 ||
          ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io) < 0)
        return error(NetError::Connect, errno_text(errno));
      return std::make_unique<TcpStream>(std::move(socket));
    }
  }
  // The last address's error, or the default text when the budget ran out before any attempt.
  return std::unexpected(last);
}

NetResult<TlsClientConfig> TlsClientConfig::create() {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return error(NetError::TlsSetup, "TLS could not be set up: " + library_reason(ERR_get_error()));
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context.get()) != 1) {
    std::string reason = library_reason(ERR_get_error());
    return error(NetError::TlsSetup, "TLS could not be set up" + (reason.empty() ? "" : ": " + reason));
  }
  // With no callback, a failed verification aborts the handshake.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
  return TlsClientConfig(std::move(context));
}

NetResult<std::unique_ptr<Stream>> tls_handshake(const TlsClientConfig& config, std::unique_ptr<Stream> transport,
                                                 std::string_view host) {
  ERR_clear_error();
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(config.context()));
  if (!ssl) return error(NetError::TlsSetup, "TLS could not be set up: " + library_reason(ERR_get_error()));

  std::string name(host);
  bool parameters_set = true;
  // An address literal is matched against the certificate's IP entries without SNI; a name is sent
  // as SNI and checked as a host name.
  if (is_address_literal(name)) {
    parameters_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) == 1;
  } else {
    parameters_set = SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1 && SSL_set1_host(ssl.get(), name.c_str()) == 1;
  }
  BIO* bio = BIO_new(nosignal_socket_method());
  if (!parameters_set || bio == nullptr) {
    // Freed only here: once SSL_set_bio runs, the SSL owns the BIO.
    if (bio != nullptr) BIO_free(bio);
    std::string reason = library_reason(ERR_get_error());
    return error(NetError::TlsSetup, "TLS could not be set up" + (reason.empty() ? "" : ": " + reason));
  }
  BIO_set_fd(bio, transport->fd(), BIO_NOCLOSE);
  BIO_set_data(bio, transport->deadline());  // the operation's deadline holds for the handshake too
  SSL_set_bio(ssl.get(), bio, bio);

  // Zeroed so a SYSCALL failure with errno still 0 reads as the peer closing.
  errno = 0;
  int result = SSL_connect(ssl.get());
  if (result != 1) {
    int saved_errno = errno;
    int reason = SSL_get_error(ssl.get(), result);
    // A BIO retry here means a time-out passed; on every error return the transport is destroyed
    // and its socket closed.
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
      return error(NetError::HandshakeInterrupted, "the handshake process was interrupted");
    return error(NetError::Tls, tls_failure_text(ssl.get(), result, saved_errno));
  }
  return std::make_unique<TlsStream>(std::move(transport), std::move(ssl));
}

}  // namespace quenrift_mail_core::net
