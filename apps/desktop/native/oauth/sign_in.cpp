#include "oauth/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include <quenrift/mail/json.hpp>
#include <quenrift/mail/utf8.hpp>

#include "oauth/form_encoding.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib::oauth {
namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;
using namespace std::chrono_literals;

// These are the total wait for the browser to connect, the pause between accept attempts on the
// non-blocking listener, and the time the connected browser gets to send its whole request. For
// example, 180 s at 200 ms per attempt is about 900 tries.
constexpr auto kWaitLimit = 180s;
constexpr auto kPollInterval = 200ms;
constexpr auto kRequestDeadline = 5s;
// This caps the request read; kLongestCode is the largest authorization code accepted from a
// callback.
constexpr std::size_t kRequestLimit = 8192;
constexpr std::size_t kLongestCode = 2048;

// Each entry names the provider, its authorization host and path, the scopes it asks for, two
// extra authorization parameters, and the userinfo host and path used when the ID token gives no
// address. It also carries the mail servers as host, port and security mode.
constexpr std::array<Provider, 2> kProviders{{
    {"google", "accounts.google.com", "/o/oauth2/v2/auth", "https://mail.google.com/ email profile",
     {{"access_type", "offline"}, {"prompt", "consent"}}, kGoogleApiHost, "/oauth2/v2/userinfo",
     {"imap.gmail.com", 993, "ssl"}, {"smtp.gmail.com", 465, "ssl"}, true},
    {"microsoft", "login.microsoftonline.com", "/common/oauth2/v2.0/authorize",
     "offline_access https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send openid "
     "profile email",
     {{"response_mode", "query"}, {"prompt", "select_account"}}, kMicrosoftGraphHost, "/oidc/userinfo",
     {"outlook.office365.com", 993, "ssl"}, {"smtp.office365.com", 587, "starttls"}, false},
}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url; a padding character or any other stray byte fails, and so do leftover bits.
std::optional<std::string> base64url_decode(std::string_view text) {
  // Each character carries 6 bits, so one character left over in a group of four can never
  // complete a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Whole bytes are taken from the top of the bit buffer as soon as 8 bits are there. For
    // example, 3 characters give 18 bits: 2 bytes, with 2 bits left that must be zero.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string base64url_encode(const unsigned char* bytes, std::size_t size) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  // Left-over bits are padded with zeros into one last character, and no '=' padding is written. A
  // 32-byte SHA-256 digest is 256 bits: 42 full characters plus 4 bits, so 43 characters.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

// Scope lists are split on commas as well as on any white space.
bool is_scope_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The query parameters of a request target or URL, values decoded; a later name replaces an earlier one.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Using <= lets a trailing '&' or an empty query yield one final empty piece. Only values are
  // percent-decoded, never names.
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(std::string(piece), std::string());
    } else {
      pairs.emplace_back(std::string(piece.substr(0, equals)), percent_decode(piece.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

struct Callback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  bool error = false;
};

// The browser's request, judged: the code when it is a callback for this sign-in.
std::optional<std::string> code_of(std::string_view request, std::string_view expected_state) {
  if (!utf8::valid(request)) return std::nullopt;
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  if (words.size() < 2) return std::nullopt;
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  // The target must start with "/callback" and carry a query, or the request is not a callback at
  // all.
  if (!target.starts_with("/callback") || question == std::string_view::npos) return std::nullopt;
  Callback callback;
  for (auto& [name, value] : query_pairs(target.substr(question + 1))) {
    if (name == "code") {
      // An oversized code is ignored rather than cut short, which leaves no code and fails the
      // callback. For a repeated parameter, the last occurrence wins.
      if (value.size() <= kLongestCode) callback.code = std::move(value);
    } else if (name == "state") {
      callback.state = std::move(value);
    } else if (name == "error") {
      callback.error = true;
    }
  }
  // An "error" parameter always fails, even when a code is present. The state must match exactly,
  // including when it is missing.
  if (callback.error || callback.state != expected_state || !callback.code || callback.code->empty()) {
    return std::nullopt;
  }
  return callback.code;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Everything the browser sends before one deadline for the whole request: a client trickling bytes cannot
// hold the sign-in longer than that.
std::string read_request(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[kRequestLimit];
  // Reading stops at the end of the headers, at kRequestLimit bytes, at the deadline, or on an
  // error or a close from the browser. Whatever arrived is returned for code_of to judge.
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < kRequestLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    // On EINTR the loop retries, and the remaining time is recomputed from the deadline rather
    // than restarted.
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

void answer_browser(int fd, bool success) {
  const std::string page = callback_page(success);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL keeps a browser that has already closed from raising SIGPIPE. Send failures are
    // ignored, since the page is only a courtesy.
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// A cancel, a newer sign-in or an unusable control all end this one.
bool superseded(const PendingAuth& pending) {
  auto control = pending.control->lock();
  // If the control cannot be locked, the sign-in is treated as superseded.
  return !control || (*control)->cancelled || (*control)->generation != pending.generation;
}

OAuthResult<int> accept_browser(PendingAuth& pending, const SignInSeams& seams) {
  // Time comes from the seams, so tests can move the 180-second limit, while supersession is
  // checked before every attempt.
  const auto deadline = seams.now() + kWaitLimit;
  for (;;) {
    if (superseded(pending)) return std::unexpected(OAuthError::Cancelled);
    if (seams.now() > deadline) return std::unexpected(OAuthError::Timeout);
    // The listener is non-blocking, so an empty queue gives EAGAIN or EWOULDBLOCK and a pause. Any
    // other accept error fails the sign-in.
    const int fd = ::accept4(pending.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(OAuthError::Failed);
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Unlike code_of, this returns the first occurrence of the name.
std::optional<std::string> url_parameter(std::string_view url, std::string_view name) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  for (auto& [key, value] : query_pairs(url.substr(question + 1))) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

OAuthResult<SignedIn> finish_sign_in(const PendingAuth& pending, const std::string& code, const SignInSeams& seams) {
  // The client id is read back from the authorization URL built by authorization_for, so it
  // matches what the browser was sent.
  auto client_id = url_parameter(pending.authorization_url, "client_id");
  if (!client_id) return std::unexpected(OAuthError::Failed);
  auto tokens = exchange(pending.provider, *client_id, pending.client_secret, pending.redirect_uri,
                         pending.code_verifier, code, std::nullopt, seams.endpoint);
  if (!tokens) return std::unexpected(tokens.error());
  // A sign-in without a refresh token fails, even when the code exchange itself succeeded.
  if (!tokens->refresh_token) return std::unexpected(OAuthError::Failed);
  auto profile = profile_from(*tokens, pending.provider, seams.endpoint);
  if (!profile) return std::unexpected(profile.error());
  return SignedIn{std::move(profile->first), std::move(profile->second), tokens->access_token, *tokens->refresh_token,
                  tokens->scope};
}

}  // namespace

const Provider* find_provider(std::string_view name) {
  for (const Provider& provider : kProviders) {
    if (provider.name == name) return &provider;
  }
  return nullptr;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // '+' becomes a space. A '%' not followed by two hex digits is kept as it is.
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // If the decoded bytes are not valid UTF-8, the result is the empty string.
  if (!utf8::valid(out)) return {};
  return out;
}

std::optional<std::string> jwt_claim(std::string_view token, const std::vector<std::string_view>& claims) {
  const std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  // Only the middle, payload segment is decoded and parsed as JSON.
  std::string_view payload = token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));
  auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  auto value = json::parse(*decoded);
  if (!value || !value->is_object()) return std::nullopt;
  // Claims are tried in the order given; the first non-empty string claim wins.
  for (std::string_view claim : claims) {
    auto found = value->find(std::string(claim));
    if (found != value->end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return std::nullopt;
}

bool grants_gmail(std::string_view scope) {
  std::string_view wanted = kGmailScope;
  while (wanted.ends_with('/')) wanted.remove_suffix(1);
  // Using <= runs once even on an empty scope, and each piece is trimmed before it is compared.
  for (std::size_t at = 0; at <= scope.size();) {
    std::size_t end = at;
    while (end < scope.size() && !is_scope_separator(scope[end])) ++end;
    std::string_view piece = utf8::trim(scope.substr(at, end - at));
    while (piece.ends_with('/')) piece.remove_suffix(1);
    if (piece == wanted) return true;
    at = end + 1;
  }
  return false;
}

OAuthResult<std::pair<std::string, std::string>> profile_from(const TokenResponse& tokens, std::string_view provider,
                                                              const std::optional<HttpsTarget>& target) {
  const Provider* known = find_provider(provider);
  if (known == nullptr) return std::unexpected(OAuthError::Failed);
  // An address taken from the ID token avoids the network request. The display name is optional
  // and defaults to empty.
  if (tokens.id_token) {
    if (auto email = jwt_claim(*tokens.id_token, {"email", "preferred_username", "upn"})) {
      return std::pair{std::move(*email), jwt_claim(*tokens.id_token, {"name"}).value_or("")};
    }
  }
  // The userinfo endpoint is called with the access token as a bearer token, through the same
  // fixed-host HTTPS client.
  auto body = https_request(known->userinfo_host, "GET", known->userinfo_path, std::nullopt, tokens.access_token,
                            target);
  if (!body) return std::unexpected(body.error());
  auto value = json::parse(*body);
  if (!value) return std::unexpected(OAuthError::Failed);
  auto record = json::Record::open_object(*value);
  if (!record) return std::unexpected(OAuthError::Failed);
  // A member given as null is the same as one left out.
  auto email = record->optional_text("email", json::Null::absent);
  auto name = record->optional_text("name", json::Null::absent);
  auto preferred = record->optional_text("preferred_username", json::Null::absent);
  if (!email || !name || !preferred) return std::unexpected(OAuthError::Failed);
  // "email" is preferred over "preferred_username". If neither is present, the sign-in fails.
  std::optional<std::string> address = *email ? *email : *preferred;
  if (!address) return std::unexpected(OAuthError::Failed);
  return std::pair{std::move(*address), name->value_or("")};
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // This is the S256 challenge: a SHA-256 hash of the verifier, base64url-encoded without padding
  // (43 characters).
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url_encode(digest, length);
}

OAuthResult<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
  // Close-on-exec, so a browser started from here does not inherit the port; address reuse only for
  // sockets lingering in TIME_WAIT, never port sharing with another live listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Every socket failure is reported as Busy, the kind also used when the port is taken.
  if (fd < 0) return std::unexpected(OAuthError::Busy);
  // The listener owns the descriptor from here on, so an early return after a failed bind or
  // listen still closes it.
  LoopbackListener listener(fd);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Binding to the loopback address only keeps other machines from reaching the callback port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    return std::unexpected(OAuthError::Busy);
  }
  return listener;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Authorization authorization_for(const Provider& provider, std::string_view client_id) {
  Authorization authorization;
  // The verifier is two random ids joined together, and the state is one more. The state ties the
  // callback to this sign-in, and the verifier is later proven against the challenge sent here.
  authorization.code_verifier = runtime::new_uuid_hex() + runtime::new_uuid_hex();
  authorization.state = runtime::new_uuid_hex();
  const FormFields fields{
      {"client_id", std::string(client_id)},
      {"redirect_uri", kRedirectUri},
      {"response_type", "code"},
      {"state", authorization.state},
      {"code_challenge", code_challenge(authorization.code_verifier)},
      {"code_challenge_method", "S256"},
      {"scope", std::string(provider.scope)},
      {std::string(provider.extras.first.first), std::string(provider.extras.first.second)},
      {std::string(provider.extras.second.first), std::string(provider.extras.second.second)},
  };
  authorization.url = "https://" + std::string(provider.authorization_host) + std::string(provider.authorization_path) +
                      "?" + form_encode(fields);
  return authorization;
}

std::string callback_page(bool success) {
  // The page is fixed text and carries nothing from the browser's request.
  return std::string(
             "<!doctype html><meta charset=\"utf-8\"><title>Quenrift</title><body "
             "style=\"font-family:-apple-system,sans-serif;background:#111;color:#eee;display:grid;place-items:center;"
             "height:100vh\"><p>") +
         (success ? "You can return to Quenrift."
                  : "Quenrift could not complete the sign-in. Return to the app and try again.") +
         "</p>";
}

OAuthResult<SignedIn> wait_for_callback(PendingAuth& pending, const SignInSeams& seams) {
  auto accepted = accept_browser(pending, seams);
  if (!accepted) {
    // The listener is closed on every path, so the port is freed once this call returns.
    pending.listener.close();
    return std::unexpected(accepted.error());
  }
  FdCloser connection{*accepted};
  // The first connection accepted decides the outcome: any request that is not a matching callback
  // ends in Denied.
  const std::string request = read_request(connection.fd, std::chrono::steady_clock::now() + kRequestDeadline);
  const std::optional<std::string> code = code_of(request, pending.state);
  // The browser always gets an answer, with a success page only when a valid code was found.
  answer_browser(connection.fd, code.has_value());
  ::close(std::exchange(connection.fd, -1));
  // Both sockets are closed before the token exchange, so the slower network calls never hold the
  // loopback port.
  pending.listener.close();
  if (!code) return std::unexpected(OAuthError::Denied);
  // The code is exchanged only after the browser connection is closed.
  return finish_sign_in(pending, *code, seams);
}

}  // namespace desktop_lib::oauth
