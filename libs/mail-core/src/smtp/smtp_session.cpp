#include "smtp/smtp_session.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/stream.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/codec.hpp"

namespace quenrift_mail_core::smtp {
namespace {

using Failed = std::unexpected<SendFailure>;

constexpr std::size_t max_line_bytes = 8192;
constexpr std::size_t max_reply_lines = 512;

Failed failure(std::string description) { return Failed(SendFailure{false, std::move(description), false}); }

Failed concluded(MailError verdict, std::string description) {
  Failed settled = failure(std::move(description));
  settled.error().verdict = std::move(verdict);
  return settled;
}

constexpr char kLoginNeedsEncryption[] =
    "The server offers login only on an encrypted connection. Choose STARTTLS or TLS for outgoing mail.";

std::string describe(const net::NetError& error) {
  switch (error.kind) {
    case net::NetError::Resolve:
      return "dns lookup failed: " + error.text;
    case net::NetError::Connect:
      return "connection failed: " + error.text;
    case net::NetError::TimedOut:
      return "connection timed out: " + error.text;
    case net::NetError::Io:
      return "network error: " + error.text;
    case net::NetError::Closed:
      return "connection closed by server";
    case net::NetError::TlsSetup:
      return "TLS setup failed: " + error.text;
    case net::NetError::Tls:
      return "TLS failed: " + error.text;
    case net::NetError::HandshakeInterrupted:
      return "TLS handshake timed out";
  }
  return "network error";
}

Failed net_failure(const net::NetError& error) {
  return Failed(SendFailure{error.kind == net::NetError::TlsSetup, describe(error), false});
}

// Once the handshake is done, a TLS-layer failure (typically a hang-up without close_notify) is a lost
// connection like any other.
Failed session_failure(const net::NetError& error) {
  if (error.kind == net::NetError::Tls) return failure("connection lost: " + error.text);
  return net_failure(error);
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code and its separator

  bool positive() const { return code >= 200 && code < 300; }
  std::string text() const {
    std::string joined = std::to_string(code);
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? " " : "\n") + lines[i];
    return joined;
  }
};

struct Capabilities {
  bool starttls = false;
  bool size = false;           // SIZE: the message size is declared in MAIL FROM
  std::uint64_t max_size = 0;  // its limit in bytes; 0 for none
  std::vector<std::string> auth;  // mechanism names, upper case
  bool offers(std::string_view mechanism) const {
    for (const std::string& name : auth)
      if (name == mechanism) return true;
    return false;
  }
};

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) found.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return found;
}

// The EHLO reply's lines after the first name the extensions: "STARTTLS", "AUTH PLAIN LOGIN" (or the old
// "AUTH=PLAIN LOGIN").
Capabilities read_capabilities(const Reply& ehlo) {
  Capabilities capabilities;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string line = ehlo.lines[i];
    for (char& c : line) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (line == "STARTTLS") capabilities.starttls = true;
    if (line == "SIZE" || line.starts_with("SIZE ")) {
      capabilities.size = true;
      std::string_view limit = utf8::trim(std::string_view(line).substr(4));
      std::uint64_t bytes = 0;
      auto [end, status] = std::from_chars(limit.data(), limit.data() + limit.size(), bytes);
      if (status == std::errc() && end == limit.data() + limit.size()) capabilities.max_size = bytes;
    }
    if (line.starts_with("AUTH ") || line.starts_with("AUTH=")) {
      for (std::string& mechanism : words(std::string_view(line).substr(5))) capabilities.auth.push_back(mechanism);
    }
  }
  return capabilities;
}

std::string local_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !account::validate_host(name)) return "localhost";
  return name;
}

// Lines starting with "." get one more; every line ends in CR LF; the terminating "." line follows.
std::string dot_stuffed(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (line_start && c == '.') out.push_back('.');
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
    line_start = c == '\n';
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

class Session {
public:
  Session(std::unique_ptr<net::Stream> stream, std::vector<std::string> wire_secrets)
      : stream_(std::move(stream)), wire_secrets_(std::move(wire_secrets)) {}

  bool has_buffered_input() const { return !buffer_.empty(); }
  // After a network failure (a time-out among them) the connection is only closed; nothing more is said
  // on it.
  bool usable() const { return stream_ != nullptr && !network_failed_; }
  // Closes the connection now, without QUIT.
  void close() { stream_.reset(); }
  bool message_started() const { return message_started_; }
  void start_message() { message_started_ = true; }
  std::unique_ptr<net::Stream> release_stream() { return std::move(stream_); }
  void replace_stream(std::unique_ptr<net::Stream> stream) { stream_ = std::move(stream); }

  std::expected<void, SendFailure> send(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    return write(bytes);
  }

  std::expected<void, SendFailure> write(std::string_view bytes) {
    if (auto written = stream_->write_all(bytes); !written) {
      network_failed_ = true;
      return session_failure(written.error());
    }
    return {};
  }

  std::expected<Reply, SendFailure> read_reply() {
    Reply reply;
    for (;;) {
      auto line = read_line();
      if (!line) return Failed(line.error());
      std::string_view text = *line;
      bool digits = text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                    std::isdigit(static_cast<unsigned char>(text[1])) &&
                    std::isdigit(static_cast<unsigned char>(text[2]));
      if (!digits || (text.size() > 3 && text[3] != ' ' && text[3] != '-'))
        return failure("the server sent a malformed reply");
      int code = std::stoi(std::string(text.substr(0, 3)));
      // Every line of one reply carries the same code; a mixed reply cannot be read as either.
      if (!reply.lines.empty() && code != reply.code) return failure("the server sent a malformed reply");
      reply.code = code;
      reply.lines.emplace_back(text.size() > 4 ? text.substr(4) : std::string_view());
      if (text.size() <= 3 || text[3] == ' ') return reply;
      if (reply.lines.size() >= max_reply_lines) return failure("the server sent an over-long reply");
    }
  }

  std::expected<Reply, SendFailure> command(std::string_view line) {
    if (auto sent = send(line); !sent) return Failed(sent.error());
    return read_reply();
  }

  // The server's reply as a failure description. A reply that quotes the credentials as they were sent
  // loses them and counts as a refused login.
  Failed rejected(const Reply& reply, std::string_view context = {}) {
    std::string text = reply.text();
    bool echoed = false;
    for (const std::string& secret : wire_secrets_) {
      std::string cleaned = utf8::replace_all(text, secret, "");
      echoed = echoed || cleaned != text;
      text = std::move(cleaned);
    }
    if (echoed && context.empty()) context = "authentication failed: ";
    Failed refused = failure(std::string(context) + text);
    refused.error().server_reply = true;
    return refused;
  }

  // Polite goodbye after a refusal; the answer does not matter.
  void quit_quietly() {
    if (usable()) (void)send("QUIT");
  }

private:
  std::expected<std::string, SendFailure> read_line() {
    for (;;) {
      if (std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > max_line_bytes) return failure("the server sent an over-long reply");
      char chunk[4096];
      auto got = stream_->read_some(chunk, sizeof chunk);
      if (!got) {
        network_failed_ = true;
        return session_failure(got.error());
      }
      buffer_.append(chunk, *got);
    }
  }

  std::unique_ptr<net::Stream> stream_;
  std::vector<std::string> wire_secrets_;
  std::string buffer_;
  bool network_failed_ = false;
  bool message_started_ = false;
};

using text::codec::base64_encode;

std::string plain_response(const ImapSettings& settings, const MailLogin& login) {
  return base64_encode(std::string(1, '\0') + settings.username + std::string(1, '\0') + login.secret);
}

std::string xoauth2_response(const ImapSettings& settings, const MailLogin& login) {
  return base64_encode("user=" + settings.username + "\x01" + "auth=Bearer " + login.secret + "\x01\x01");
}

// The credentials in the encoded forms they take on the wire; a server may quote any of them back. The
// secret as typed is removed by the failure classifier.
std::vector<std::string> wire_secrets(const ImapSettings& settings, const MailLogin& login) {
  return {plain_response(settings, login), xoauth2_response(settings, login), base64_encode(login.secret)};
}

std::expected<Capabilities, SendFailure> greet(Session& session, const std::string& host_name) {
  auto ehlo = session.command("EHLO " + host_name);
  if (!ehlo) return Failed(ehlo.error());
  if (!ehlo->positive()) return session.rejected(*ehlo);
  return read_capabilities(*ehlo);
}

std::expected<void, SendFailure> finish_auth(Session& session, std::expected<Reply, SendFailure> reply) {
  if (!reply) return Failed(reply.error());
  if (reply->code == 235) return {};
  return session.rejected(*reply, "authentication failed: ");
}

// No login the client can use: on a plaintext connection to a server that offers STARTTLS, the login is
// only hidden until the connection is encrypted; otherwise sending without it would hide a misconfigured
// server, so the submission fails as a refused login.
Failed no_usable_login(const Capabilities& capabilities, bool encrypted, std::string_view wanted) {
  if (!encrypted && capabilities.starttls)
    return concluded(MailError::other(kLoginNeedsEncryption), kLoginNeedsEncryption);
  return concluded(MailError::Authentication, "the server offers no " + std::string(wanted) + " login");
}

std::expected<void, SendFailure> authenticate(Session& session, const Capabilities& capabilities, bool encrypted,
                                              const ImapSettings& settings, const MailLogin& login) {
  if (login.kind == MailLogin::OAuth) {
    if (!capabilities.offers("XOAUTH2")) return no_usable_login(capabilities, encrypted, "XOAUTH2");
    auto reply = session.command("AUTH XOAUTH2 " + xoauth2_response(settings, login));
    // A refused token comes back as a 334 error challenge; an empty line ends the exchange.
    if (reply && reply->code == 334) reply = session.command("");
    return finish_auth(session, std::move(reply));
  }
  if (capabilities.offers("PLAIN")) {
    std::string response = plain_response(settings, login);
    auto reply = session.command("AUTH PLAIN " + response);
    if (reply && reply->code == 334) reply = session.command(response);
    return finish_auth(session, std::move(reply));
  }
  if (capabilities.offers("LOGIN")) {
    auto reply = session.command("AUTH LOGIN");
    if (reply && reply->code == 334) reply = session.command(base64_encode(settings.username));
    if (reply && reply->code == 334) reply = session.command(base64_encode(login.secret));
    return finish_auth(session, std::move(reply));
  }
  return no_usable_login(capabilities, encrypted, "PLAIN or LOGIN");
}

std::expected<void, SendFailure> expect_positive(Session& session, std::string_view line) {
  auto reply = session.command(line);
  if (!reply) return Failed(reply.error());
  if (!reply->positive()) return session.rejected(*reply);
  return {};
}

std::expected<void, SendFailure> transfer(Session& session, const Capabilities& capabilities,
                                          const Envelope& envelope, const std::string& raw) {
  std::string mail_from = "MAIL FROM:<" + envelope.from + ">";
  if (capabilities.size) {
    // The server would take every byte before refusing them: a message over its limit never goes out.
    if (capabilities.max_size != 0 && raw.size() > capabilities.max_size)
      return concluded(MailError::MessageTooLarge, "the message is larger than the server takes");
    mail_from += " SIZE=" + std::to_string(raw.size());
  }
  if (auto from = expect_positive(session, mail_from); !from) return from;
  for (const std::string& recipient : envelope.recipients)
    if (auto to = expect_positive(session, "RCPT TO:<" + recipient + ">"); !to) return to;
  auto data = session.command("DATA");
  if (!data) return Failed(data.error());
  if (data->code != 354) return session.rejected(*data);
  session.start_message();
  if (auto written = session.write(dot_stuffed(raw)); !written) return written;
  auto accepted = session.read_reply();
  if (!accepted) {
    // The message went out and no readable answer came back: the server may hold it.
    SendFailure unanswered = accepted.error();
    unanswered.reply_unread = true;
    return Failed(std::move(unanswered));
  }
  if (!accepted->positive()) return session.rejected(*accepted);
  return {};
}

std::expected<void, SendFailure> upgrade_to_tls(Session& session, const net::TlsClientConfig& tls,
                                                const std::string& host) {
  auto reply = session.command("STARTTLS");
  if (!reply) return Failed(reply.error());
  if (reply->code != 220) return session.rejected(*reply, "STARTTLS rejected: ");
  // Bytes sent before the handshake would be read as if they came over TLS.
  if (session.has_buffered_input()) return failure("the server sent data ahead of the TLS handshake");
  auto secured = net::tls_handshake(tls, session.release_stream(), host);
  if (!secured) return net_failure(secured.error());
  session.replace_stream(std::move(*secured));
  return {};
}

std::expected<void, SendFailure> converse(Session& session, const std::optional<net::TlsClientConfig>& tls,
                                          const ImapSettings& settings, const MailLogin& login,
                                          const Envelope& envelope, const std::string& raw) {
  auto greeting = session.read_reply();
  if (!greeting) return Failed(greeting.error());
  if (greeting->code != 220) return session.rejected(*greeting);
  std::string host_name = local_host_name();
  auto capabilities = greet(session, host_name);
  if (!capabilities) return Failed(capabilities.error());
  if (settings.security == ImapSecurity::StartTls) {
    if (!capabilities->starttls) return failure("the server does not offer STARTTLS");
    // Once STARTTLS was asked for, nothing more goes out in plaintext: a failed upgrade only closes.
    if (auto upgraded = upgrade_to_tls(session, *tls, settings.host); !upgraded) {
      session.close();
      return upgraded;
    }
    capabilities = greet(session, host_name);
    if (!capabilities) return Failed(capabilities.error());
  }
  bool encrypted = settings.security != ImapSecurity::Plain;
  if (auto authenticated = authenticate(session, *capabilities, encrypted, settings, login); !authenticated)
    return authenticated;
  if (auto sent = transfer(session, *capabilities, envelope, raw); !sent) return sent;
  if (session.send("QUIT")) (void)session.read_reply();
  return {};
}

}  // namespace

std::expected<void, SendFailure> send_over_smtp(const ImapSettings& settings, const MailLogin& login,
                                                const Envelope& envelope, const std::string& raw_message,
                                                const net::NetTimeouts& timeouts) {
  std::optional<net::TlsClientConfig> tls;
  if (settings.security != ImapSecurity::Plain) {
    auto config = net::TlsClientConfig::create();
    if (!config) return Failed(SendFailure{true, describe(config.error()), false});
    tls = std::move(*config);
  }
  // The whole submission ends by its deadline, however the server paces its replies.
  auto deadline = net::Deadline::for_operation(timeouts);
  auto stream = net::connect_tcp(settings.host, settings.port, timeouts);
  if (!stream) return net_failure(stream.error());
  (*stream)->set_deadline(std::move(deadline));
  if (settings.security == ImapSecurity::Ssl || settings.security == ImapSecurity::Tls) {
    stream = net::tls_handshake(*tls, std::move(*stream), settings.host);
    if (!stream) return net_failure(stream.error());
  }
  Session session(std::move(*stream), wire_secrets(settings, login));
  auto result = converse(session, tls, settings, login, envelope, raw_message);
  if (!result) {
    session.quit_quietly();
    result.error().message_started = session.message_started();
  }
  return result;
}

}  // namespace quenrift_mail_core::smtp
