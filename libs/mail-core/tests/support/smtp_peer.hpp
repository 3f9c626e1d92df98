#pragma once
// A real SMTP server for the submission tests (tests/peers/smtp-peer.py, run with the system's Python and
// its aiosmtpd), on free ports of 127.0.0.1 with the test_pki() server certificate:
//   starttls_port(): STARTTLS required, AUTH only after TLS;  tls_port(): implicit TLS;  plain_port(): no TLS;
//   login_port(): no TLS, AUTH LOGIN offered but not PLAIN;
//   tls_auth_port(): STARTTLS offered but not required, AUTH offered only after it;
//   size_port(): no TLS, messages of at most kSmtpSizeLimit bytes (advertised as SIZE); the other ports
//   advertise a SIZE of 32 MiB.
// Logins: AUTH PLAIN and LOGIN for kAlice/kAlicePassword, XOAUTH2 for kAlice/kAliceToken.
// Every accepted message is kept with its envelope. Failures to start throw std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenrift_test {

inline constexpr std::size_t kSmtpSizeLimit = 10240;

struct SmtpStoredMessage {
  std::string raw;  // the bytes the server received (dot-stuffing undone)
  std::string mail_from;
  std::vector<std::string> mail_options;  // the parameters of MAIL FROM ("SIZE=1234")
  std::vector<std::string> rcpt_tos;
  std::optional<std::string> auth_login;
  std::optional<std::string> auth_mechanism;  // "PLAIN", "LOGIN" or "XOAUTH2"
  bool tls = false;
};

class SmtpPeer {
public:
  // Started on first use; stopped (by its process id) when this process exits, and by itself within about a
  // second should this process die without exiting.
  static SmtpPeer& shared();

  std::uint16_t starttls_port() const { return starttls_port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  std::uint16_t plain_port() const { return plain_port_; }
  std::uint16_t login_port() const { return login_port_; }
  std::uint16_t tls_auth_port() const { return tls_auth_port_; }
  std::uint16_t size_port() const { return size_port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Every message accepted since start, oldest first.
  std::vector<SmtpStoredMessage> messages() const;

  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;
  ~SmtpPeer();

private:
  SmtpPeer();
  bool start(std::string& failure);
  void stop();

  int owner_pid_;
  int pid_ = -1;
  std::filesystem::path dir_;
  std::uint16_t starttls_port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::uint16_t plain_port_ = 0;
  std::uint16_t login_port_ = 0;
  std::uint16_t tls_auth_port_ = 0;
  std::uint16_t size_port_ = 0;
};

}  // namespace quenrift_test
