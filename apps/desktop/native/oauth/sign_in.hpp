#pragma once
// The browser sign-in of Google and Microsoft accounts: an authorization-code flow with PKCE whose answer
// comes back to a listener on 127.0.0.1:43824. The listener is bound before the browser opens (so a
// squatter on the port makes the sign-in "busy" rather than receiving the code), it is close-on-exec and
// never shares its port, and the whole browser request must arrive within one 5-second deadline. State and
// verifier come from the system's cryptographic generator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_state.hpp"
#include "oauth/https_client.hpp"
#include "oauth/token_exchange.hpp"

namespace desktop_lib::oauth {

inline constexpr std::uint16_t kLoopbackPort = 43824;
inline constexpr char kRedirectUri[] = "http://127.0.0.1:43824/callback";
inline constexpr char kGmailScope[] = "https://mail.google.com/";

// A mail server of a provider; the texts are static.
struct ServerSettings {
  std::string_view host;
  std::uint16_t port;
  std::string_view security;
};

struct Provider {
  std::string_view name;  // "google" or "microsoft"
  std::string_view authorization_host;
  std::string_view authorization_path;
  std::string_view scope;
  std::pair<std::pair<std::string_view, std::string_view>, std::pair<std::string_view, std::string_view>> extras;
  std::string_view userinfo_host;
  std::string_view userinfo_path;
  ServerSettings imap;
  ServerSettings smtp;
  bool checks_granted_scope;
};

// The provider of that exact name, or none.
const Provider* find_provider(std::string_view name);

// "+" is a space, "%" and two hex digits a byte, anything else as it is; invalid UTF-8 gives "".
std::string percent_decode(std::string_view text);
// The first of `claims` that is a non-empty string in the token's payload (the signature is not checked:
// the token came straight from the provider's verified token endpoint).
std::optional<std::string> jwt_claim(std::string_view token, const std::vector<std::string_view>& claims);
bool grants_gmail(std::string_view scope);
// The signed-in address and name: from the id token when it names an address, else from the provider's
// user-information endpoint.
OAuthResult<std::pair<std::string, std::string>> profile_from(const TokenResponse& tokens, std::string_view provider,
                                                              const std::optional<HttpsTarget>& target = std::nullopt);

// The PKCE challenge of a verifier: base64url (no padding) of its SHA-256 digest.
std::string code_challenge(std::string_view verifier);

// The listening socket: bound to 127.0.0.1, non-blocking, closed when it goes.
class LoopbackListener {
public:
  static OAuthResult<LoopbackListener> open(std::uint16_t port = kLoopbackPort);
  LoopbackListener(LoopbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();
  int fd() const { return fd_; }
  void close();

private:
  explicit LoopbackListener(int fd) : fd_(fd) {}
  int fd_;
};

struct SignedIn {
  std::string email;
  std::string name;
  std::string access_token;
  std::string refresh_token;
  std::string scope;
};

using SignInControlHandle = std::shared_ptr<Poisonable<commands::SignInControl>>;

// Where tests reach: the provider endpoints (token and user information) and the clock of the wait.
struct SignInSeams {
  std::optional<HttpsTarget> endpoint;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct PendingAuth {
  std::string authorization_url;
  std::string code_verifier;
  std::string state;
  std::string redirect_uri;
  std::string provider;
  std::string client_secret;
  LoopbackListener listener;
  std::uint64_t generation = 0;
  SignInControlHandle control;
};

// The authorization URL for a fresh sign-in; also gives the verifier and state it carries.
struct Authorization {
  std::string url;
  std::string code_verifier;
  std::string state;
};
Authorization authorization_for(const Provider& provider, std::string_view client_id);

// Waits (up to 180 seconds, polling every 200 ms for cancellation) for the browser's one request, answers
// it, and on a valid callback exchanges the code and reads the profile.
OAuthResult<SignedIn> wait_for_callback(PendingAuth& pending, const SignInSeams& seams = {});

// The answer the browser gets, whatever happened.
std::string callback_page(bool success);

}  // namespace desktop_lib::oauth
