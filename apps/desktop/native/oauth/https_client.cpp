/*
 * Sends one request over a fresh TLS connection and returns the body of a 200 answer.
 * https_request first checks the host against a fixed list. It then opens TCP and TLS through the
 * shared net layer, writes a request asking the server to close, and reads until the close.
 * Finally it hands the whole response to http_json.
 */
#include "oauth/https_client.hpp"

#include <openssl/ssl.h>

#include <array>
#include <chrono>

#include <quenrift/mail/utf8.hpp>

#include "net/stream.hpp"

namespace desktop_lib::oauth {

namespace {

namespace net = quenrift_mail_core::net;

constexpr std::uint16_t kHttpsPort = 443;

// Read and write limits as asked; the connect gets the same bound so that a dead address cannot
// hold a sign-in or a mail operation for minutes.
constexpr net::NetTimeouts kTimeouts{std::chrono::seconds(20), std::chrono::seconds(20)};

// Every request is checked against this list by host name, before any test target can redirect the
// connection.
constexpr std::array<std::string_view, 4> kAllowedHosts = {kGoogleTokenHost, kGoogleApiHost, kMicrosoftLoginHost,
                                                           kMicrosoftGraphHost};

bool is_allowed_host(std::string_view host) {
  for (std::string_view allowed : kAllowedHosts) {
    if (host == allowed) return true;
  }
  return false;
}

std::string request_text(std::string_view host, std::string_view method, std::string_view path,
                         const std::optional<std::string>& body, const std::optional<std::string>& bearer_token) {
  std::string request;
  // The request says "Connection: close", so the server ends the stream after one response.
  // read_to_end depends on that close to know where the response ends.
  request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("Connection: close\r\n");
  request.append("Accept: application/json\r\n");
  // The token is written into the header as given, with no encoding.
  if (bearer_token) request.append("Authorization: Bearer ").append(*bearer_token).append("\r\n");
  if (body) {
    request.append("Content-Type: application/x-www-form-urlencoded\r\n");
    request.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  }
  request.append("\r\n");
  if (body) request.append(*body);
  return request;
}

OAuthResult<std::unique_ptr<net::Stream>> open_tls(const HttpsTarget& target) {
  auto config = net::TlsClientConfig::create();
  if (!config) return std::unexpected(OAuthError::Failed);
  // Providers may close without a TLS close_notify; the end of the response is the end of the
  // connection either way, and a cut-off body still fails as JSON or as a missing last chunk.
  SSL_CTX_set_options(config->context(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  auto connected = net::connect_tcp(target.host, target.port, kTimeouts);
  if (!connected) return std::unexpected(OAuthError::Failed);
  // Certificate checking and SNI use tls_name when a test target sets it, and otherwise the host
  // actually connected to.
  auto secured =
      net::tls_handshake(*config, std::move(*connected), target.tls_name.empty() ? target.host : target.tls_name);
  if (!secured) return std::unexpected(OAuthError::Failed);
  return std::move(*secured);
}

OAuthResult<std::string> read_to_end(net::Stream& stream) {
  std::string response;
  std::array<char, 16384> buffer{};
  for (;;) {
    auto n = stream.read_some(buffer.data(), buffer.size());
    if (!n) {
      // A closed stream is the normal end of the response. Any other read error discards what was
      // read.
      if (n.error().kind == net::NetError::Closed) return response;
      return std::unexpected(OAuthError::Failed);
    }
    response.append(buffer.data(), *n);
  }
}

}  // namespace

OAuthResult<std::string> https_request(std::string_view host, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& bearer_token,
                                       const std::optional<HttpsTarget>& target) {
  if (!is_allowed_host(host)) return std::unexpected(OAuthError::Failed);
  // Without a target, the request goes to the named host on port 443.
  auto stream = open_tls(target.value_or(HttpsTarget{std::string(host), kHttpsPort}));
  if (!stream) return std::unexpected(stream.error());
  if (!(*stream)->write_all(request_text(host, method, path, body, bearer_token))) {
    return std::unexpected(OAuthError::Failed);
  }
  auto response = read_to_end(**stream);
  // A response that is not valid UTF-8 as a whole is refused before its status line is even looked
  // at.
  if (!response || !quenrift_mail_core::utf8::valid(*response)) return std::unexpected(OAuthError::Failed);
  return http_json(*response);
}

}  // namespace desktop_lib::oauth
