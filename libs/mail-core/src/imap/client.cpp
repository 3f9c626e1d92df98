/*
 * Sends tagged command lines over one stream, reads framed and parsed responses back until the
 * matching tagged answer, and maps the resulting ClientError values to MailError with the secret
 * masked in any server text. Command collects atoms and quoted strings and reports a refused
 * character only when its text is taken. ImapClient::send tags it; run and authenticate_xoauth2
 * drive read_response, which feeds the Framer from the stream and notes announced capabilities on
 * the way. All calls share broken_, which abandon sets once and after which every read and send
 * returns that failure, along with the tag counter and the capability list. For STARTTLS,
 * take_stream_for_upgrade must be followed by put_upgraded_stream before anything else is read or
 * sent.
 */
#include "imap/client.hpp"

#include <algorithm>
#include <openssl/evp.h>

#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap {
namespace {

using protocol::Response;

// Wraps a kind and a text as a failed result; the response code is left empty.
std::unexpected<ClientError> client_error(ClientError::Kind kind, std::string text = {}) {
  return std::unexpected(ClientError{kind, std::move(text)});
}

// Builds an IMAP quoted string: a backslash goes before each double quote and backslash and
// nothing else changes, so the text a"b becomes "a\"b". CR, LF and NUL pass through here;
// Command::quoted is what refuses them.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// The order matters. The secret forms are masked on the raw text, before CR and LF become spaces
// and before the lossy UTF-8 step could change the bytes they must match. The cut to 240
// characters comes last, so a secret that straddles the cut is already masked instead of half
// shown.
std::string sanitize(std::string_view text, const SecretForms& secret) {
  std::string masked = secret.mask(text);
  std::replace(masked.begin(), masked.end(), '\r', ' ');
  std::replace(masked.begin(), masked.end(), '\n', ' ');
  std::string readable = utf8::to_lossy(masked);
  return std::string(utf8::take_chars(readable, 240));
}

// Io, No and Bad return the stored text as it is. Every other kind gets a fixed phrase, and
// InvalidCharacter puts its refused character inside that phrase. Unknown, or any value outside
// the enum, falls through to "Unknown".
std::string ClientError::description() const {
  switch (kind) {
    case Io:
    case No:
    case Bad:
      return text;
    case MalformedStatus:
      return "Unable to parse status response";
    case Unexpected:
      return "Encountered unexpected parse response";
    case AuthChallenge:
      return "Unable to parse authentication response";
    case NotUtf8:
      return "Unable to parse data as UTF-8 text";
    case InvalidCharacter:
      return "Invalid character in input: '" + text + "'";
    case Append:
      return "Could not append mail to mailbox";
    case Unknown:
      break;
  }
  return "Unknown";
}

// --- secrets ---------------------------------------------------------------------------------------------

SecretForms::SecretForms(std::string_view secret) {
  // A secret is known in two forms: as given, and as it travels inside a quoted string, taken from
  // quote() without the outer quotes. For pa"ss the second form is pa\"ss. With no quote or
  // backslash in the secret, both forms are equal and add keeps one; an empty secret adds nothing.
  add(std::string(secret));
  std::string quoted = quote(secret);
  add(quoted.substr(1, quoted.size() - 2));
}

// For an OAuth login, the Base64 XOAUTH2 answer is also a wire form, because it is what
// authenticate_xoauth2 writes; an empty token adds no form.
SecretForms::SecretForms(const ImapSettings& settings, const MailLogin& login) : SecretForms(login.secret) {
  if (login.kind == MailLogin::OAuth && !login.secret.empty())
    add(xoauth2_response(settings.username, login.secret));
}

// Empty and repeated forms are dropped, so an empty string, which find would match everywhere,
// never enters the list. The list is kept longest first because mask replaces in list order. If
// one form contains another, replacing the shorter one first would break up the longer one and
// leave the rest of it readable.
void SecretForms::add(std::string form) {
  if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  forms_.push_back(std::move(form));
  std::stable_sort(forms_.begin(), forms_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

// True when any form occurs as a substring; with no forms it is always false.
bool SecretForms::found_in(std::string_view text) const {
  return std::any_of(forms_.begin(), forms_.end(),
                     [&](const std::string& form) { return text.find(form) != std::string_view::npos; });
}

// Each form becomes four bullets (U+2022) whatever its length, so the mask does not give away how
// long the secret is.
std::string SecretForms::mask(std::string_view text) const {
  std::string out(text);
  for (const std::string& form : forms_) out = utf8::replace_all(out, form, "\u2022\u2022\u2022\u2022");
  return out;
}

// Tests for a few phrases as substrings, ignoring ASCII case, so "AUTHENTICATIONFAILED" or "Too
// many login attempts" count; empty text never does.
bool authentication_failure(std::string_view text) {
  if (text.empty()) return false;
  std::string lower = utf8::ascii_lower(text);
  for (std::string_view word : {"authentication", "invalid credentials", "login failed", "authenticate", "too many"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Only the given and quote-escaped forms of this bare secret are masked, not an XOAUTH2 encoding
// of it.
std::string sanitize(std::string_view text, std::string_view secret) {
  return sanitize(text, SecretForms(secret));
}

// Io always becomes Unavailable. A No or Bad becomes Authentication only by its text. Every other
// kind is shown through its fixed description with an empty SecretForms, so nothing in that text
// is masked.
MailError map_imap(const ClientError& error, const SecretForms& secret) {
  switch (error.kind) {
    case ClientError::Io:
      return MailError::Unavailable;
    case ClientError::No:
    case ClientError::Bad:
      if (authentication_failure(error.text)) return MailError::Authentication;
      return MailError::other(sanitize(error.text, secret));
    default:
      return MailError::other(sanitize(error.description(), SecretForms()));
  }
}

MailError map_imap(const ClientError& error, std::string_view secret) { return map_imap(error, SecretForms(secret)); }

// Gives exactly what map_imap gives for the same forms.
MailError map_imap_after_login(const ClientError& error, const SecretForms& secret) { return map_imap(error, secret); }

// Unlike map_imap, this never reads a No or Bad as Authentication, whatever its text. Io and the
// client's own kinds go on to map_imap, which gives Unavailable or the fixed description.
MailError map_before_login(const ClientError& error, const SecretForms& secret) {
  if (error.kind == ClientError::No || error.kind == ClientError::Bad)
    return MailError::other(sanitize(error.text, secret));
  return map_imap(error, secret);
}

// Only a tagged NO is read as a login answer here; a BAD, Io, AuthChallenge or Unexpected takes
// the before-login path.
MailError map_login_refusal(const ClientError& error, const SecretForms& secret) {
  if (error.kind != ClientError::No) return map_before_login(error, secret);
  // RFC 5530 response codes; any other code, or none, leaves the NO what RFC 3501 says it is.
  for (std::string_view code : {"UNAVAILABLE", "SERVERBUG", "INUSE", "LIMIT"})
    if (error.code == code) return MailError::Unavailable;
  // These codes are compared exactly, so they rely on code being kept in upper case. A match shows
  // the server's text with the secret masked.
  for (std::string_view code : {"PRIVACYREQUIRED", "CONTACTADMIN", "NOPERM", "CLIENTBUG", "CANNOT", "CORRUPTION",
                                "OVERQUOTA", "ALREADYEXISTS", "NONEXISTENT", "EXPUNGEISSUED"})
    if (error.code == code) return MailError::other(sanitize(error.text, secret));
  // A NO with no code, or with a code not listed above, is the refused login.
  return MailError::Authentication;
}

// --- commands --------------------------------------------------------------------------------------------

Command& Command::word(std::string_view constant) {
  // Appends a space and the text with no check and no quoting. This is the one path onto the wire
  // without escaping, so it must only get module constants or numbers.
  line_ += ' ';
  line_ += constant;
  return *this;
}

// A decimal atom sent through word; digits need no quoting.
Command& Command::number(std::uint64_t value) { return word(std::to_string(value)); }

// Only the first refused character is recorded, in escaped form: a backslash followed by r, n or
// 0. The argument is still appended so the chain goes on, and the refusal surfaces only when
// text() is called.
Command& Command::quoted(std::string_view text) {
  if (refused_.empty()) {
    if (text.find('\r') != std::string_view::npos) refused_ = "\\r";
    else if (text.find('\n') != std::string_view::npos) refused_ = "\\n";
    else if (text.find('\0') != std::string_view::npos) refused_ = "\\0";
  }
  line_ += ' ';
  line_ += quote(text);
  return *this;
}

// A command with a refused argument never yields a line, so send fails before a tag is used or a
// byte is written. The error text is that escaped character.
ClientResult<std::string> Command::text() const {
  if (!refused_.empty()) return client_error(ClientError::InvalidCharacter, refused_);
  return line_;
}

// The buffer is sized for padded output, 4 characters per started group of 3 bytes: 5 bytes give 4
// * ((5 + 2) / 3) = 8. The string is cut to the count EVP_EncodeBlock reports, and an empty input
// gives an empty string.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// The SASL XOAUTH2 initial response is user=name, then auth=Bearer token, each followed by the
// byte 0x01, with one more 0x01 at the end. The whole of it is Base64-encoded.
std::string xoauth2_response(std::string_view username, std::string_view token) {
  std::string raw = "user=";
  raw += username;
  raw += "\x01" "auth=Bearer ";
  raw += token;
  raw += "\x01\x01";
  return base64(raw);
}

// --- client ----------------------------------------------------------------------------------------------

ImapClient::ImapClient(std::unique_ptr<net::Stream> stream, protocol::Limits limits)
    : stream_(std::move(stream)), limits_(limits), framer_(limits) {}

// Only the first failure is kept in broken_, so later calls keep reporting the cause that broke
// the connection, while this call still returns the error it was given. Dropping the stream closes
// it with no LOGOUT.
std::unexpected<ClientError> ImapClient::abandon(ClientError error) {
  if (!broken_) broken_ = error;
  stream_.reset();  // closes the socket without a word
  return std::unexpected(std::move(error));
}

// The budgets narrow the configured limits for this one response, so a response is never parsed
// past what run may still keep. Framing is tried before each read, so the stream is read only when
// no complete response is buffered. A framing or parse failure abandons the connection, because
// the exchange is then at an unknown point.
ClientResult<Response> ImapClient::read_response(std::size_t values_left, std::size_t numbers_left) {
  if (broken_) return std::unexpected(*broken_);
  protocol::Limits limits = limits_;
  limits.max_values = std::min(limits.max_values, values_left);
  limits.max_numbers = std::min(limits.max_numbers, numbers_left);
  for (;;) {
    auto framed = framer_.next();
    if (!framed) return abandon(ClientError{ClientError::MalformedStatus, {}});
    if (*framed) {
      // Recorded for run, which caps the bytes of a whole answer.
      last_response_bytes_ = (*framed)->size();
      auto parsed = protocol::parse_response(**framed, limits);
      if (parsed) {
        // Every parsed response passes here, so a CAPABILITY code or answer is noted whichever
        // method read it.
        note_capabilities(*parsed);
        return std::move(*parsed);
      }
      return abandon(ClientError{ClientError::MalformedStatus, {}});
    }
    // Each pass reads up to 64 KiB, then loops back to try framing again.
    char buffer[64 * 1024];
    auto received = stream_->read_some(buffer, sizeof buffer);
    if (!received) return abandon(ClientError{ClientError::Io, received.error().text});
    framer_.feed(std::string_view(buffer, *received));
  }
}

ClientResult<Response> ImapClient::read_greeting() {
  auto greeting = read_response();
  if (!greeting) return greeting;
  // Only "* OK" and "* PREAUTH" open a session; "* BYE" refuses it in the server's words, and nothing
  // is sent after it (not even the login).
  if (greeting->kind == Response::UntaggedStatus && greeting->status == protocol::Status::Bye)
    return abandon(ClientError{ClientError::No, greeting->status_text.text});
  // A tagged line, a continuation or untagged data as the first response is abandoned as
  // Unexpected.
  if (greeting->kind != Response::UntaggedStatus ||
      (greeting->status != protocol::Status::Ok && greeting->status != protocol::Status::Preauth))
    return abandon(ClientError{ClientError::Unexpected, {}});
  return greeting;
}

// Tags run A1, A2 and on from next_tag_. A refused argument returns InvalidCharacter without
// abandoning and without using up a tag, so the connection stays usable. A failed write abandons
// it.
ClientResult<std::string> ImapClient::send(const Command& command) {
  if (broken_) return std::unexpected(*broken_);
  auto line = command.text();
  if (!line) return std::unexpected(line.error());
  std::string tag = "A" + std::to_string(next_tag_++);
  auto written = stream_->write_all(tag + " " + *line + "\r\n");
  if (!written) return abandon(ClientError{ClientError::Io, written.error().text});
  return tag;
}

// NO and BAD keep the server's text and response code for the mappers and do not abandon, since
// the exchange ended where expected. Any other tagged status is Unexpected, also without
// abandoning.
ClientResult<void> ImapClient::tagged_result(const Response& response) {
  switch (response.status) {
    case protocol::Status::Ok:
      return {};
    case protocol::Status::No:
      return std::unexpected(ClientError{ClientError::No, response.status_text.text, response.status_text.code});
    case protocol::Status::Bad:
      return std::unexpected(ClientError{ClientError::Bad, response.status_text.text, response.status_text.code});
    default:
      return client_error(ClientError::Unexpected);
  }
}

ClientResult<std::vector<Response>> ImapClient::run(const Command& command) {
  auto tag = send(command);
  if (!tag) return std::unexpected(tag.error());
  std::vector<Response> untagged;
  std::size_t answer_bytes = 0;
  std::size_t kept_values = 0;
  std::size_t kept_numbers = 0;
  for (;;) {
    // kept_values and kept_numbers count what the untagged responses have kept so far. The min
    // stops the subtraction from wrapping below zero.
    auto response = read_response(limits_.max_values - std::min(kept_values, limits_.max_values),
                                  limits_.max_numbers - std::min(kept_numbers, limits_.max_numbers));
    if (!response) return std::unexpected(response.error());
    // The whole answer to one command is capped like one response: a server that keeps sending untagged
    // lines must not grow it without end, in bytes read nor in what is kept of them.
    answer_bytes += last_response_bytes_;
    // Unknown untagged lines count toward the byte cap but keep nothing, so they do not use up the
    // value and number budgets.
    if (response->kind != Response::UntaggedUnknown) {
      kept_values += response->values;
      kept_numbers += response->numbers.size();
    }
    if (answer_bytes > limits_.max_response || kept_values > limits_.max_values ||
        kept_numbers > limits_.max_numbers)
      return abandon(ClientError{ClientError::MalformedStatus, {}});
    switch (response->kind) {
      case Response::Tagged:
        // A tagged line with another tag means the exchange is out of step.
        if (response->tag != *tag) return abandon(ClientError{ClientError::Unexpected, {}});
        // On NO or BAD the untagged responses collected so far are dropped, and only the error is
        // returned.
        if (auto result = tagged_result(*response); !result) return std::unexpected(result.error());
        return untagged;
      case Response::Continuation:
        return abandon(ClientError{ClientError::Unexpected, {}});
      case Response::UntaggedUnknown:
        break;  // nothing we use
      default:
        untagged.push_back(std::move(*response));
    }
  }
}

// After each continuation the token is written as a bare line with no tag. With max_answers = 3
// the first three continuations are answered and a fourth abandons; with 0 the first one does.
// Untagged lines are skipped, though read_response still notes any capabilities in them.
ClientResult<void> ImapClient::authenticate_xoauth2(std::string_view answer, int max_answers) {
  auto tag = send(Command("AUTHENTICATE").word("XOAUTH2"));
  if (!tag) return std::unexpected(tag.error());
  int answered = 0;
  for (;;) {
    auto response = read_response();
    if (!response) return std::unexpected(response.error());
    switch (response->kind) {
      case Response::Continuation: {
        // A server that keeps asking would otherwise keep the token on the wire forever.
        if (answered == max_answers) return abandon(ClientError{ClientError::AuthChallenge, {}});
        ++answered;
        auto written = stream_->write_all(std::string(answer) + "\r\n");
        if (!written) return abandon(ClientError{ClientError::Io, written.error().text});
        break;
      }
      case Response::Tagged:
        if (response->tag != *tag) return abandon(ClientError{ClientError::Unexpected, {}});
        return tagged_result(*response);
      default:
        break;  // untagged lines before the answer are skipped
    }
  }
}

// A CAPABILITY code or an untagged CAPABILITY answer replaces the whole list, lowercased; any
// other response leaves the list as it is. In the untagged form, values that are not atoms are
// skipped.
void ImapClient::note_capabilities(const Response& response) {
  std::vector<std::string> names;
  if ((response.kind == Response::Tagged || response.kind == Response::UntaggedStatus) &&
      response.status_text.code == "CAPABILITY") {
    std::string_view rest = response.status_text.code_args;
    while (!rest.empty()) {
      // Code arguments split on single spaces, and empty pieces are skipped, so "IMAP4rev1
      // STARTTLS" gives imap4rev1 and starttls. For the last piece find returns npos, which min
      // turns into its end.
      std::size_t end = std::min(rest.find(' '), rest.size());
      if (end > 0) names.push_back(utf8::ascii_lower(rest.substr(0, end)));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  } else if (response.kind == Response::UntaggedData && !response.data.empty() &&
             response.data[0].is_atom("CAPABILITY")) {
    for (std::size_t i = 1; i < response.data.size(); ++i)
      if (response.data[i].kind == protocol::Value::Atom) names.push_back(utf8::ascii_lower(response.data[i].text));
  } else {
    return;
  }
  capabilities_ = std::move(names);
}

// False while the list is unknown, as well as for names that were not announced.
bool ImapClient::has_capability(std::string_view name) const {
  std::string lower = utf8::ascii_lower(name);
  return capabilities_ && std::find(capabilities_->begin(), capabilities_->end(), lower) != capabilities_->end();
}

// run passes the answer through read_response, which already notes a CAPABILITY reply. If none
// came, the emplace leaves an empty list, so the server is not asked again until the list is
// forgotten. A NO or BAD is taken the same way; other failures are returned.
ClientResult<void> ImapClient::learn_capabilities() {
  if (capabilities_) return {};
  auto answer = run(Command("CAPABILITY"));
  // A server that refuses to name them, or names none, announces none we use.
  if (!answer && answer.error().kind != ClientError::No && answer.error().kind != ClientError::Bad)
    return std::unexpected(answer.error());
  if (!capabilities_) capabilities_.emplace();
  return {};
}

std::unique_ptr<net::Stream> ImapClient::take_stream_for_upgrade() {
  // What the server said in plaintext may have been forged; it says it again over TLS when asked.
  forget_capabilities();
  // Leaves stream_ empty until put_upgraded_stream gives the TLS stream back.
  framer_.discard_buffered();
  return std::move(stream_);
}

void ImapClient::put_upgraded_stream(std::unique_ptr<net::Stream> stream) { stream_ = std::move(stream); }

}  // namespace quenrift_mail_core::imap
