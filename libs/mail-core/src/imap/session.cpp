#include "imap/session.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap {
namespace {

using protocol::Response;
using protocol::Value;

constexpr char kLoginNeedsEncryption[] =
    "The server accepts the login only on an encrypted connection. Choose STARTTLS or TLS for incoming mail.";


std::optional<std::uint32_t> as_u32(const Value& value) {
  if (value.kind != Value::Number || value.number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value.number);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t number = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (status != std::errc() || end == text.data()) return std::nullopt;
  return number;
}

// A mailbox name: a string, or an atom (which may look like a number).
std::optional<std::string> name_text(const Value& value) {
  switch (value.kind) {
    case Value::String:
    case Value::Atom:
    case Value::Number:
      return value.text;
    default:
      return std::nullopt;
  }
}

std::string_view flag_word(Flag flag) { return flag == Flag::Seen ? "(\\Seen)" : "(\\Flagged)"; }
std::string_view search_word(SearchKey key) {
  switch (key) {
    case SearchKey::All:
      return "ALL";
    case SearchKey::Flagged:
      return "FLAGGED";
    case SearchKey::Deleted:
      break;
  }
  return "DELETED";
}

// "* n FETCH (name value name value …)"
std::optional<FetchAnswer> fetch_answer(const Response& response) {
  const auto& data = response.data;
  if (data.size() != 3 || !data[1].is_atom("FETCH")) return std::nullopt;
  auto sequence = as_u32(data[0]);
  if (!sequence || data[2].kind != Value::List || data[2].items.size() % 2 != 0) return std::nullopt;
  FetchAnswer answer{*sequence, {}};
  for (std::size_t i = 0; i < data[2].items.size(); i += 2) {
    const Value& name = data[2].items[i];
    if (name.kind != Value::Atom) return std::nullopt;
    std::string upper = name.text;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    answer.items.emplace_back(std::move(upper), data[2].items[i + 1]);
  }
  return answer;
}

// The FETCH answers among a command's untagged responses, in server order; none when one cannot be read.
std::optional<std::vector<FetchAnswer>> fetch_answers(const std::vector<Response>& responses) {
  std::vector<FetchAnswer> answers;
  for (const Response& response : responses) {
    if (response.kind != Response::UntaggedData || response.data.size() < 2 || !response.data[1].is_atom("FETCH"))
      continue;
    auto fetched = fetch_answer(response);
    if (!fetched) return std::nullopt;
    answers.push_back(std::move(*fetched));
  }
  return answers;
}

// "* LIST (attributes) delimiter name"; an entry that does not read is skipped by the caller.
std::optional<FolderEntry> folder_entry(const Response& response) {
  const auto& data = response.data;
  if (data.size() != 4 || !data[0].is_atom("LIST") || data[1].kind != Value::List) return std::nullopt;
  auto name = name_text(data[3]);
  if (!name) return std::nullopt;
  FolderEntry entry{std::move(*name), {}, data[2].kind == Value::String ? data[2].text : std::string()};
  for (const Value& attribute : data[1].items) {
    if (attribute.kind != Value::Atom) return std::nullopt;
    std::string lower = utf8::ascii_lower(attribute.text);
    if (lower == "\\noselect") entry.attributes.emplace_back("\\Noselect");
    else if (lower != "\\noinferiors" && lower != "\\marked" && lower != "\\unmarked")
      entry.attributes.push_back(attribute.text);
  }
  return entry;
}

// One namespace list of a NAMESPACE answer: NIL, or ((prefix delimiter [extensions]) …).
std::optional<std::vector<Namespace>> namespace_list(const Value& value) {
  std::vector<Namespace> spaces;
  if (value.kind == Value::Nil) return spaces;
  if (value.kind != Value::List) return std::nullopt;
  for (const Value& entry : value.items) {
    if (entry.kind != Value::List || entry.items.size() < 2 || entry.items[0].kind != Value::String ||
        (entry.items[1].kind != Value::String && entry.items[1].kind != Value::Nil))
      return std::nullopt;
    spaces.push_back(Namespace{entry.items[0].text, entry.items[1].text});
  }
  return spaces;
}

// "* NAMESPACE personal other-users shared"
std::optional<Namespaces> namespaces_of(const Response& response) {
  const auto& data = response.data;
  if (data.size() != 4 || !data[0].is_atom("NAMESPACE")) return std::nullopt;
  auto personal = namespace_list(data[1]);
  auto other_users = namespace_list(data[2]);
  auto shared = namespace_list(data[3]);
  if (!personal || !other_users || !shared) return std::nullopt;
  return Namespaces{std::move(*personal), std::move(*other_users), std::move(*shared)};
}

MailResult<std::unique_ptr<Connection>> authenticate(ImapClient client, const ImapSettings& settings,
                                                     const MailLogin& login) {
  SecretForms secret(settings, login);
  client.forget_capabilities();
  ClientResult<void> result;
  if (login.kind == MailLogin::Password) {
    auto answer = client.run(Command("LOGIN").quoted(settings.username).quoted(login.secret));
    if (!answer) result = std::unexpected(answer.error());
  } else {
    result = client.authenticate_xoauth2(xoauth2_response(settings.username, login.secret));
  }
  if (!result) return fail(map_login_refusal(result.error(), secret));
  return std::make_unique<Connection>(std::move(client), std::move(secret));
}

}  // namespace

// The message's own Content-Transfer-Encoding field beside its structure: a server reports a value it cannot
// parse ("quoted-printable;") as 7bit, and the list line must decode the body as the reader does.
const FetchItems FetchItems::Summary{
    "(UID FLAGS ENVELOPE INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (CONTENT-TRANSFER-ENCODING)] "
    "BODY.PEEK[TEXT]<0.8192>)"};

SequenceSet SequenceSet::from(std::uint32_t start) {
  SequenceSet set;
  set.text_ = std::to_string(start) + ":*";
  return set;
}

SequenceSet SequenceSet::of(std::span<const std::uint32_t> numbers) {
  SequenceSet set;
  for (std::uint32_t number : numbers) {
    if (!set.text_.empty()) set.text_ += ',';
    set.text_ += std::to_string(number);
  }
  return set;
}

const Value* FetchAnswer::find(std::string_view item) const {
  for (const auto& [name, value] : items)
    if (name == item) return &value;
  return nullptr;
}

// --- operations ------------------------------------------------------------------------------------------

std::unexpected<MailError> Connection::unreadable() {
  ClientError error{ClientError::MalformedStatus, {}};
  client_.give_up(error);
  return fail(mapped(error));
}

MailResult<std::vector<Response>> Connection::run(const Command& command) {
  auto answer = client_.run(command);
  if (!answer) return fail(mapped(answer.error()));
  return std::move(*answer);
}

MailResult<FolderStatus> Connection::select(std::string_view folder) {
  auto answer = run(Command("SELECT").quoted(folder));
  if (!answer) return std::unexpected(answer.error());
  FolderStatus status;
  for (const Response& response : *answer) {
    if (response.kind == Response::UntaggedData && response.data.size() == 2 && response.data[1].is_atom("EXISTS")) {
      auto exists = as_u32(response.data[0]);
      if (!exists) return unreadable();
      status.exists = *exists;
    } else if (response.kind == Response::UntaggedStatus && response.status_text.code == "UIDVALIDITY") {
      // UIDVALIDITY is never 0; a 0 counts as not reported.
      if (auto validity = parse_u32(response.status_text.code_args); validity && *validity != 0)
        status.uid_validity = *validity;
    }
  }
  return status;
}

MailResult<std::vector<FetchAnswer>> Connection::fetch_with(std::string_view verb_prefix, const SequenceSet& set,
                                                            FetchItems items) {
  if (set.empty()) return std::vector<FetchAnswer>{};
  Command command(verb_prefix);
  if (verb_prefix == "UID") command.word("FETCH");
  auto answer = run(command.word(set.text()).word(items.text()));
  if (!answer) return std::unexpected(answer.error());
  auto answers = fetch_answers(*answer);
  if (!answers) return unreadable();
  return std::move(*answers);
}

MailResult<std::vector<FetchAnswer>> Connection::fetch(const SequenceSet& set, FetchItems items) {
  return fetch_with("FETCH", set, items);
}

MailResult<std::vector<FetchAnswer>> Connection::uid_fetch(const SequenceSet& set, FetchItems items) {
  return fetch_with("UID", set, items);
}

MailResult<std::optional<std::string>> Connection::uid_fetch_body(std::uint32_t uid) {
  auto answer = run(Command("UID").word("FETCH").number(uid).word("BODY.PEEK[]"));
  if (!answer) return std::unexpected(answer.error());
  auto answers = fetch_answers(*answer);
  if (!answers) return unreadable();
  // The body shown is that of the message the server named by this UID (one message's items may come in
  // several answers); a body in an answer about another message, or about one whose UID was never said,
  // is never shown as this one.
  std::set<std::uint32_t> named;  // sequence numbers answered with this UID
  for (const FetchAnswer& fetched : *answers)
    if (const Value* answered = fetched.find("UID"); answered != nullptr && as_u32(*answered) == uid)
      named.insert(fetched.sequence);
  for (const FetchAnswer& fetched : *answers) {
    if (!named.contains(fetched.sequence)) continue;
    if (const Value* answered = fetched.find("UID"); answered != nullptr && as_u32(*answered) != uid) continue;
    for (std::string_view item : {"BODY[]", "RFC822"}) {
      const Value* body = fetched.find(item);
      if (body != nullptr && body->kind == Value::String) return std::optional<std::string>(body->text);
    }
  }
  return std::optional<std::string>();
}

MailResult<void> Connection::uid_store_flag(std::uint32_t uid, Flag flag, bool add) {
  auto answer = run(Command("UID").word("STORE").number(uid).word(add ? "+FLAGS" : "-FLAGS").word(flag_word(flag)));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

MailResult<void> Connection::uid_mark_seen(std::uint32_t uid) { return uid_store_flag(uid, Flag::Seen, true); }

MailResult<void> Connection::uid_move_to(std::uint32_t uid, std::string_view target) {
  // Commands of an extension go out only where the server announced it (RFC 6851, RFC 4315).
  if (auto known = client_.learn_capabilities(); !known) return fail(mapped(known.error()));
  if (client_.has_capability("MOVE")) {
    auto moved = run(Command("UID").word("MOVE").number(uid).quoted(target));
    if (moved) return {};
    // A coded failure (a lost connection, an authentication problem) ends here; a refusal in the server's
    // own words means it cannot move after all, so copy instead.
    if (!moved.error().is_other()) return std::unexpected(moved.error());
  }
  if (auto copied = run(Command("UID").word("COPY").number(uid).quoted(target)); !copied)
    return std::unexpected(copied.error());
  // The message is in the target now. Reporting a failure from here on would have the user (or the
  // caller's retry) move it again and leave a second copy; an original that could not be hidden or
  // removed shows in its folder again at the next refresh instead.
  remove_original(uid);
  return {};
}

void Connection::remove_original(std::uint32_t uid) {
  if (!run(Command("UID").word("STORE").number(uid).word("+FLAGS").word("(\\Deleted)"))) return;
  if (client_.has_capability("UIDPLUS")) {
    (void)run(Command("UID").word("EXPUNGE").number(uid));
    return;
  }
  // A plain EXPUNGE removes every message flagged deleted in the folder, also those another client
  // flagged and means to keep until it expunges them itself: expunge only when the original is the only
  // one. Otherwise it stays flagged deleted, which hides it from the folder view.
  auto deleted = uid_search(SearchKey::Deleted);
  if (deleted && deleted->size() == 1 && deleted->front() == uid) (void)run(Command("EXPUNGE"));
}

MailResult<std::vector<FolderEntry>> Connection::list_names() {
  auto answer = run(Command("LIST").quoted("").word("*"));
  if (!answer) return std::unexpected(answer.error());
  std::vector<FolderEntry> entries;
  for (const Response& response : *answer)
    if (response.kind == Response::UntaggedData)
      if (auto entry = folder_entry(response)) entries.push_back(std::move(*entry));
  return entries;
}

MailResult<std::optional<Namespaces>> Connection::namespaces() {
  if (auto known = client_.learn_capabilities(); !known) return fail(mapped(known.error()));
  if (!client_.has_capability("NAMESPACE")) return std::optional<Namespaces>();
  auto answer = run(Command("NAMESPACE"));
  if (!answer) return std::unexpected(answer.error());
  for (const Response& response : *answer)
    if (response.kind == Response::UntaggedData)
      if (auto spaces = namespaces_of(response)) return spaces;
  return std::optional<Namespaces>();
}

MailResult<std::vector<std::uint32_t>> Connection::uid_search(SearchKey key) {
  auto answer = run(Command("UID").word("SEARCH").word(search_word(key)));
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::uint32_t> uids;
  for (const Response& response : *answer) {
    if (response.kind != Response::UntaggedData || response.data.empty() || !response.data[0].is_atom("SEARCH"))
      continue;
    for (std::uint32_t uid : response.numbers)
      if (uid != 0) uids.push_back(uid);  // no message has UID 0
    for (std::size_t i = 1; i < response.data.size(); ++i) {
      auto uid = as_u32(response.data[i]);
      if (!uid) return unreadable();
      if (*uid != 0) uids.push_back(*uid);  // no message has UID 0
    }
  }
  return uids;
}

void Connection::logout() {
  if (client_.usable()) (void)client_.run(Command("LOGOUT"));
}

// --- opening ---------------------------------------------------------------------------------------------

MailResult<std::unique_ptr<net::Stream>> tcp_stream(std::string_view host, std::uint16_t port,
                                                    const NetTimeouts& timeouts) {
  // The operation starts here; whatever it does on this connection ends by its deadline.
  auto deadline = net::Deadline::for_operation(timeouts);
  auto stream = net::connect_tcp(host, port, timeouts);
  if (!stream) return fail(MailError::Unavailable);
  (*stream)->set_deadline(std::move(deadline));
  return std::move(*stream);
}

MailResult<std::unique_ptr<Connection>> login_plain(const ImapSettings& settings, const MailLogin& login,
                                                    const NetTimeouts& timeouts) {
  auto stream = tcp_stream(settings.host, settings.port, timeouts);
  if (!stream) return std::unexpected(stream.error());
  ImapClient client(std::move(*stream));
  SecretForms secret(settings, login);
  if (auto greeting = client.read_greeting(); !greeting) return fail(map_before_login(greeting.error(), secret));
  // A server that announces LOGINDISABLED takes no secret in plaintext: none is sent.
  if (auto known = client.learn_capabilities(); !known) return fail(map_before_login(known.error(), secret));
  if (client.has_capability("LOGINDISABLED")) return fail(MailError::other(kLoginNeedsEncryption));
  return authenticate(std::move(client), settings, login);
}

MailResult<std::unique_ptr<Connection>> login_tls(const ImapSettings& settings, const MailLogin& login,
                                                  const NetTimeouts& timeouts) {
  SecretForms secret(settings, login);
  auto config = net::TlsClientConfig::create();
  if (!config) return fail(MailError::other(sanitize(config.error().text, secret)));
  auto stream = tcp_stream(settings.host, settings.port, timeouts);
  if (!stream) return std::unexpected(stream.error());

  if (settings.security == ImapSecurity::StartTls) {
    ImapClient client(std::move(*stream));
    auto greeting = client.read_greeting();
    if (!greeting) return fail(map_before_login(greeting.error(), secret));
    // A server that pre-authenticates cannot be upgraded: never go on in plaintext.
    if (greeting->kind == Response::UntaggedStatus && greeting->status == protocol::Status::Preauth)
      return fail(map_before_login(ClientError{ClientError::Unexpected, {}}, secret));
    if (auto started = client.run(Command("STARTTLS")); !started) return fail(map_before_login(started.error(), secret));
    auto upgraded = net::tls_handshake(*config, client.take_stream_for_upgrade(), settings.host);
    if (!upgraded) return fail(MailError::Unavailable);
    client.put_upgraded_stream(std::move(*upgraded));
    return authenticate(std::move(client), settings, login);
  }

  auto secured = net::tls_handshake(*config, std::move(*stream), settings.host);
  // A server that stays silent in the handshake is as unreachable as one that stays silent after it.
  if (!secured && secured.error().kind == net::NetError::HandshakeInterrupted) return fail(MailError::Unavailable);
  if (!secured) return fail(MailError::other(sanitize(secured.error().text, secret)));
  ImapClient client(std::move(*secured));
  if (auto greeting = client.read_greeting(); !greeting) return fail(map_before_login(greeting.error(), secret));
  return authenticate(std::move(client), settings, login);
}

MailResult<std::unique_ptr<Connection>> login(const ImapSettings& settings, const MailLogin& credentials,
                                              const NetTimeouts& timeouts) {
  return settings.security == ImapSecurity::Plain ? login_plain(settings, credentials, timeouts)
                                                  : login_tls(settings, credentials, timeouts);
}

}  // namespace quenrift_mail_core::imap
