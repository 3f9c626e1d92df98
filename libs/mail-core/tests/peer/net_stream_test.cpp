// The stream layer against peers on loopback: one that stops reading, and addresses that never answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "net/stream.hpp"
#include "peers.hpp"
#include "test_hosts.hpp"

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

const NetTimeouts kFrozen{std::chrono::seconds(2), std::chrono::milliseconds(2000)};

using Clock = std::chrono::steady_clock;

// Watches a socket's send queue from another thread and notes when it last changed: the last moment the
// write moved bytes (or the peer took some). Noted late when this thread runs late, never early.
class SendQueueWatch {
public:
  explicit SendQueueWatch(int fd) : fd_(fd), last_change_(Clock::now()) {
    thread_ = std::thread([this] {
      int last = -1;
      while (!stop_.load()) {
        int queued = 0;
        if (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued != last) {
          last = queued;
          std::lock_guard lock(mutex_);
          last_change_ = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SendQueueWatch() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point last_change() {
    std::lock_guard lock(mutex_);
    return last_change_;
  }

private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Clock::time_point last_change_;
  std::thread thread_;
};

// Writes far more than the buffers on both sides hold to a peer that reads nothing: the write moves
// part of its bytes, then stalls, and must fail one time-out after its last progress, not two. However
// long a busy machine takes to fill the buffers, the end is measured from the last progress seen, and
// half a time-out is left for a busy machine to wake the writer.
void expect_one_time_out(Stream& stream) {
  const std::string bytes(64u << 20, 'x');
  SendQueueWatch watch(stream.fd());
  auto started = Clock::now();
  auto written = stream.write_all(bytes);
  auto ended = Clock::now();
  watch.stop();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, NetError::TimedOut) << written.error().text;
  EXPECT_GE(ended - started, kFrozen.io);
  EXPECT_LT(ended - watch.last_change(), kFrozen.io * 3 / 2) << "one time-out after the last progress, not two";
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
  quenrift_test::ScriptedServer peer("!deaf", tls);  // the handshake, then nothing is read until the client gives up
  auto config = TlsClientConfig::create();
  ASSERT_TRUE(config.has_value()) << config.error().text;
  auto tcp = connect_tcp("127.0.0.1", peer.port(), kFrozen);
  ASSERT_TRUE(tcp.has_value()) << tcp.error().text;
  auto secured = tls_handshake(*config, std::move(*tcp), "127.0.0.1");
  ASSERT_TRUE(secured.has_value()) << secured.error().text;
  expect_one_time_out(**secured);
}

// A port on a loopback address where a connection is never answered: the listener's queue is full, so the
// kernel drops every further request and a client's connect waits until it gives up.
class SilentAddress {
public:
  SilentAddress(const char* address, std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    auto* raw = reinterpret_cast<sockaddr*>(&at);
    if (listener_ < 0 || filler_ < 0 || ::bind(listener_, raw, sizeof at) != 0 || ::listen(listener_, 0) != 0 ||
        ::connect(filler_, raw, sizeof at) != 0)
      throw std::runtime_error(std::string("cannot make a silent address at ") + address);
  }
  ~SilentAddress() {
    ::close(filler_);
    ::close(listener_);
  }
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;

private:
  int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

const NetTimeouts kConnect{std::chrono::seconds(4), std::chrono::seconds(4)};

// A name that resolves to ::1 first and 127.0.0.1 second, with the server on IPv4 only: the second
// address answers.
TEST(NetStream, ConnectTriesEachResolvedAddressInTurn) {
  quenrift_test::ScriptedServer server("S: hello");
  quenrift_test::TestHostName name("dual-stack.test", {"::1", "127.0.0.1"});
  auto stream = connect_tcp(name.name(), server.port(), kConnect);
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  char buffer[16];
  auto read = (*stream)->read_some(buffer, sizeof buffer);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(std::string(buffer, *read).substr(0, 5), "hello");
}

// An address that never answers takes only its share of the connect time-out: the next one is still
// tried, and when none answers the connect ends after one time-out, not one per address.
TEST(NetStream, ASilentAddressLeavesTimeForTheNext) {
  quenrift_test::ScriptedServer server("S: hello");
  SilentAddress silent("127.0.0.2", server.port());
  quenrift_test::TestHostName name("silent-first.test", {"127.0.0.2", "127.0.0.1"});
  auto stream = connect_tcp(name.name(), server.port(), kConnect);
  ASSERT_TRUE(stream.has_value()) << stream.error().text;

  SilentAddress other("127.0.0.3", server.port());
  quenrift_test::TestHostName both("silent-both.test", {"127.0.0.2", "127.0.0.3"});
  auto started = Clock::now();
  auto none = connect_tcp(both.name(), server.port(), kConnect);
  auto took = Clock::now() - started;
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, NetError::Connect) << none.error().text;
  EXPECT_GE(took, kConnect.connect * 9 / 10);
  EXPECT_LT(took, kConnect.connect * 3 / 2) << "one connect time-out in all, not one per address";
}

}  // namespace
}  // namespace quenrift_mail_core::net
