#pragma once
// Byte streams shared by IMAP, SMTP and HTTPS: a TCP connection with time-outs and a verifying TLS client
// over it. Every failure is a value with a text that says what failed; nothing here raises SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quenrift/mail/timeouts.hpp"

typedef struct ssl_ctx_st SSL_CTX;  // NOLINT: OpenSSL's own forward declaration

namespace quenrift_mail_core::net {

struct NetError {
  enum Kind : std::uint8_t {
    Resolve,               // the name did not resolve
    Connect,               // refused, unreachable, or not established in time
    TimedOut,              // no progress of a read or write in time
    Io,                    // any other socket failure
    Closed,                // the peer closed the connection
    TlsSetup,              // the TLS parameters could not be set up
    Tls,                   // the handshake or the TLS layer failed; text says why
    HandshakeInterrupted,  // the handshake stopped on a time-out
  };
  Kind kind;
  std::string text;
};

template <class T>
using NetResult = std::expected<T, NetError>;

// The overall limit of one operation (NetTimeouts::operation): its budget from the moment it was made;
// each byte moved since pushes it 1/floor_rate seconds further, but never more than `banked` past the
// moment the byte moved. Time a burst earned runs out when the bytes stop coming.
class Deadline {
public:
  // None when `timeouts` set no overall limit.
  static std::shared_ptr<Deadline> for_operation(const NetTimeouts& timeouts);
  Deadline(std::chrono::milliseconds budget, std::uint32_t floor_rate,
           std::chrono::milliseconds banked = std::chrono::milliseconds(60'000));

  void moved(std::size_t bytes);
  // Zero or less once it has passed.
  std::chrono::milliseconds left() const;

private:
  std::chrono::steady_clock::time_point until_;
  std::uint32_t floor_rate_;
  std::chrono::milliseconds banked_;
  std::uint64_t bytes_ = 0;
  std::int64_t credited_us_ = 0;  // what bytes_ has earned so far, in microseconds
};

class Stream {
public:
  virtual ~Stream() = default;
  // Some bytes (at least one), or an error; the end of the stream is NetError::Closed.
  virtual NetResult<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  virtual NetResult<void> write_all(std::string_view bytes) = 0;
  virtual int fd() const = 0;
  // From now on every read and write, a TLS layer's over this stream included, also ends as timed out
  // once `deadline` has passed, and counts the bytes it moves on it.
  virtual void set_deadline(std::shared_ptr<Deadline> deadline) = 0;
  virtual Deadline* deadline() const = 0;
};

// Resolves with the system resolver and tries each address in the resolver's order until one connects,
// all within timeouts.connect: each address gets an equal share of the time left, so that one that never
// answers leaves time for the next. Then sets the read and write time-outs to timeouts.io.
NetResult<std::unique_ptr<Stream>> connect_tcp(std::string_view host, std::uint16_t port,
                                               const NetTimeouts& timeouts);

// Client TLS settings: TLS 1.2 or newer, peer verified against the system's trusted roots.
class TlsClientConfig {
public:
  static NetResult<TlsClientConfig> create();
  SSL_CTX* context() const { return context_.get(); }

private:
  explicit TlsClientConfig(std::shared_ptr<SSL_CTX> context) : context_(std::move(context)) {}
  std::shared_ptr<SSL_CTX> context_;
};

// Runs the TLS handshake over `transport` (which the result then owns). The certificate must match `host`
// (a DNS name, or an IP address for an address literal); SNI carries `host` unless it is an address.
NetResult<std::unique_ptr<Stream>> tls_handshake(const TlsClientConfig& config, std::unique_ptr<Stream> transport,
                                                 std::string_view host);

}  // namespace quenrift_mail_core::net
