#pragma once
// The program's own small HTTPS client for the OAuth providers: one HTTP/1.1 request per fresh TLS
// connection, to one of four fixed provider hosts only. There is no general HTTP library behind it,
// so nothing else on the native side can reach the network over HTTPS.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth_error.hpp"

namespace desktop_lib::oauth {

template <class T>
using OAuthResult = std::expected<T, OAuthError>;

inline constexpr char kGoogleTokenHost[] = "oauth2.googleapis.com";
inline constexpr char kGoogleApiHost[] = "www.googleapis.com";
inline constexpr char kMicrosoftLoginHost[] = "login.microsoftonline.com";
inline constexpr char kMicrosoftGraphHost[] = "graph.microsoft.com";

// Where a request for a provider host is really sent. The program never sets one: it always connects
// to the provider host on port 443. Tests use it to reach a local server, whose certificate must then
// match `tls_name`, or `host` when that is empty.
struct HttpsTarget {
  std::string host;
  std::uint16_t port;
  std::string tls_name = {};
};

// The response body of a 200 answer; Failed for a host not on the list and for every network, TLS or
// HTTP failure. TLS 1.2 or newer, certificate and host name verified, 20-second read and write limits.
OAuthResult<std::string> https_request(std::string_view host, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body,
                                       const std::optional<std::string>& bearer_token,
                                       const std::optional<HttpsTarget>& target = std::nullopt);

// The body of a whole HTTP response: the status line must say 200; chunked bodies are decoded,
// others trimmed of white space.
OAuthResult<std::string> http_json(std::string_view response);

}  // namespace desktop_lib::oauth
