// The stream layer against a peer on 127.0.0.1 that stops reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/stream.hpp"
#include "peers.hpp"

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

const NetTimeouts kFrozen{std::chrono::seconds(2), std::chrono::milliseconds(1000)};

// Writes far more than the buffers on both sides hold to a peer that reads nothing: the write moves
// part of its bytes, then stalls, and must fail one time-out later, not two.
void expect_one_time_out(Stream& stream) {
  const std::string bytes(64u << 20, 'x');
  auto started = std::chrono::steady_clock::now();
  auto written = stream.write_all(bytes);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, NetError::TimedOut);
  EXPECT_GE(waited, kFrozen.io);
  EXPECT_LT(waited, 2 * kFrozen.io) << "one time-out, not two";
}

TEST(NetStream, AStalledWriteFailsOneTimeOutAfterItsLastProgress) {
  DeafListener peer;
  auto stream = connect_tcp("127.0.0.1", peer.port(), kFrozen);
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  expect_one_time_out(**stream);
}

TEST(NetStream, AStalledTlsWriteFailsOneTimeOutAfterItsLastProgress) {
  quenrift_test::test_pki();
  quenrift_test::ScriptedServer::Options tls;
  tls.implicit_tls = true;
  quenrift_test::ScriptedServer peer("!sleep 3000\n!close", tls);  // the handshake, then nothing is read
  auto config = TlsClientConfig::create();
  ASSERT_TRUE(config.has_value()) << config.error().text;
  auto tcp = connect_tcp("127.0.0.1", peer.port(), kFrozen);
  ASSERT_TRUE(tcp.has_value()) << tcp.error().text;
  auto secured = tls_handshake(*config, std::move(*tcp), "127.0.0.1");
  ASSERT_TRUE(secured.has_value()) << secured.error().text;
  expect_one_time_out(**secured);
}

}  // namespace
}  // namespace quenrift_mail_core::net
