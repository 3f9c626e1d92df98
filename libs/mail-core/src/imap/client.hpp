#pragma once
// The IMAP client: writes tagged commands and reads responses over one stream, and the failures it reports.
// Words that go on the wire unquoted (verbs, flags, search keys, fetch items) are constants of this module;
// outside text only ever travels as a quoted string.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imap/protocol.hpp"
#include "net/stream.hpp"
#include "quenrift/mail/account.hpp"

namespace quenrift_mail_core::imap {

// A failure of the IMAP client, before it becomes a MailError.
struct ClientError {
  enum Kind : std::uint8_t {
    Io,                // socket, TLS, time-out, or the server closed the connection
    No,                // tagged NO; text is the server's text
    Bad,               // tagged BAD; text is the server's text
    MalformedStatus,   // a response that does not parse
    Unexpected,        // a response that parses but does not belong here
    AuthChallenge,     // an authentication exchange that does not end
    NotUtf8,           // a status text that is not UTF-8
    InvalidCharacter,  // a command argument holding CR, LF or NUL; text is that character
    Append,
    Unknown,
  };
  Kind kind;
  std::string text;
  std::string code = {};  // No and Bad: the response code's atom in upper case, empty when none

  // The client's own fixed description (for every kind but No and Bad, whose text is the server's).
  std::string description() const;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// The forms in which a secret went on the wire; any of them in a server text is masked and means the
// server echoed the secret.
class SecretForms {
public:
  SecretForms() = default;
  explicit SecretForms(std::string_view secret);
  SecretForms(const ImapSettings& settings, const MailLogin& login);
  const std::vector<std::string>& forms() const { return forms_; }
  bool found_in(std::string_view text) const;
  std::string mask(std::string_view text) const;

private:
  void add(std::string form);
  std::vector<std::string> forms_;  // longest first
};

// After login: a refusal naming an authentication problem in its text is `Authentication`, any other the
// server's text with the secret masked; the client's fixed texts are shown as they are (masking a word
// of them would only point at the password). The secret never decides the kind: a short or common
// password ("status", "failed", "busy") may stand in any text by chance.
MailError map_imap(const ClientError& error, const SecretForms& secret);
MailError map_imap_after_login(const ClientError& error, const SecretForms& secret);
// Before the login (greeting, CAPABILITY, STARTTLS): nothing was refused by its words, since nothing
// asked for a login yet; a refusal shows the server's text, the secret masked.
MailError map_before_login(const ClientError& error, const SecretForms& secret);
// The answer to LOGIN or AUTHENTICATE, read from the protocol (RFC 3501 6.2.2, 6.2.3): a tagged NO is the
// refused login, unless its response code says the server is unavailable for now (RFC 5530 UNAVAILABLE,
// SERVERBUG, INUSE, LIMIT) or names another cause (PRIVACYREQUIRED, CONTACTADMIN, …: the server's text).
// A BAD, an exchange given up or a lost connection is what it is before the login.
MailError map_login_refusal(const ClientError& error, const SecretForms& secret);
// `sanitize` over every wire form of the secret.
std::string sanitize(std::string_view text, const SecretForms& secret);
// The same with a plain secret text (its wire forms not known).
MailError map_imap(const ClientError& error, std::string_view secret);

// One command line after its tag, assembled from constants and quoted strings.
class Command {
public:
  explicit Command(std::string_view verb) : line_(verb) {}
  Command& word(std::string_view constant);  // an atom, number or set: never outside text
  Command& number(std::uint64_t value);
  Command& quoted(std::string_view text);    // "…" with \ and " escaped; CR, LF and NUL refused
  ClientResult<std::string> text() const;

private:
  std::string line_;
  std::string refused_;  // the first refused character, if any
};

std::string xoauth2_response(std::string_view username, std::string_view token);  // Base64, padded
std::string base64(std::string_view bytes);

class ImapClient {
public:
  explicit ImapClient(std::unique_ptr<net::Stream> stream, protocol::Limits limits = {});

  // Reads the greeting: "* OK" or "* PREAUTH"; "* BYE" fails as a NO with the server's text, anything
  // else as an unexpected response.
  ClientResult<protocol::Response> read_greeting();
  // Whether the connection may carry another command. After a failure that leaves the exchange at an
  // unknown point (a response that does not parse or does not belong, a time-out, a lost connection, an
  // authentication exchange given up) the socket is closed at once, nothing more is sent (no LOGOUT),
  // and every later command fails with that same failure.
  bool usable() const { return !broken_; }
  // Gives the connection up in that way, for a failure found by the caller in an answer that did parse.
  void give_up(const ClientError& error) { (void)abandon(error); }
  // Sends the command under a fresh tag and reads until its tagged answer. The untagged responses come
  // back when the answer is OK; NO and BAD become errors with the server's text.
  ClientResult<std::vector<protocol::Response>> run(const Command& command);
  // AUTHENTICATE XOAUTH2: every continuation request gets `answer`, at most `max_answers` times.
  ClientResult<void> authenticate_xoauth2(std::string_view answer, int max_answers = 3);

  // The capabilities the server announced last (a CAPABILITY code in the greeting or a tagged OK, or a
  // CAPABILITY answer), compared ignoring ASCII case. They are forgotten when the connection is upgraded to
  // TLS and when a login begins: the ones in force after it come with its answer or have to be asked for.
  bool has_capability(std::string_view name) const;
  // Asks CAPABILITY when the server has not announced them since they were last forgotten.
  ClientResult<void> learn_capabilities();
  void forget_capabilities() { capabilities_.reset(); }

  // For STARTTLS: bytes that arrived in plaintext after the server's OK are dropped, never read as TLS data.
  std::unique_ptr<net::Stream> take_stream_for_upgrade();
  void put_upgraded_stream(std::unique_ptr<net::Stream> stream);

private:
  // `values_left`, `numbers_left`: what the command's answer may still keep; one response is parsed no
  // further than that.
  ClientResult<protocol::Response> read_response(std::size_t values_left = SIZE_MAX,
                                                 std::size_t numbers_left = SIZE_MAX);
  ClientResult<std::string> send(const Command& command);  // returns the tag used
  ClientResult<void> tagged_result(const protocol::Response& response);
  std::unexpected<ClientError> abandon(ClientError error);
  void note_capabilities(const protocol::Response& response);

  std::unique_ptr<net::Stream> stream_;
  protocol::Limits limits_;
  protocol::Framer framer_;
  unsigned next_tag_ = 1;
  std::size_t last_response_bytes_ = 0;  // of the response read last, lines and literals
  std::optional<ClientError> broken_;
  std::optional<std::vector<std::string>> capabilities_;
};

}  // namespace quenrift_mail_core::imap
