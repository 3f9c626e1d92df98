// The stream layer against a peer on 127.0.0.1 that stops reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/stream.hpp"

namespace quenrift_mail_core::net {
namespace {

// A listening socket whose connections are never accepted: the kernel takes the connection and fills
// its buffers, then nothing more moves.
class DeafListener {
public:
  DeafListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~DeafListener() { ::close(fd_); }
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;
  std::uint16_t port() const { return port_; }

private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(NetStream, AStalledWriteFailsOneTimeOutAfterItsLastProgress) {
  // A write that moved part of its bytes and then stalled must not wait a second time-out.
  const NetTimeouts timeouts{std::chrono::seconds(2), std::chrono::milliseconds(1000)};
  DeafListener peer;
  auto stream = connect_tcp("127.0.0.1", peer.port(), timeouts);
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  const std::string bytes(64u << 20, 'x');  // far more than the buffers on both sides hold
  auto started = std::chrono::steady_clock::now();
  auto written = (*stream)->write_all(bytes);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, NetError::TimedOut);
  EXPECT_GE(waited, timeouts.io);
  EXPECT_LT(waited, 2 * timeouts.io) << "one time-out, not two";
}

}  // namespace
}  // namespace quenrift_mail_core::net
