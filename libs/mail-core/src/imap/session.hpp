#pragma once
// One logged-in IMAP connection and the operations every later routine is written against (`ImapOps`), so
// that a routine does not care whether plain TCP or TLS lies below.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imap/client.hpp"
#include "imap/protocol.hpp"
#include "net/stream.hpp"
#include "quenrift/mail/account.hpp"

namespace quenrift_mail_core::imap {

using net::NetTimeouts;

// The answer to SELECT that we use.
struct FolderStatus {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uid_validity;
};

// One LIST entry: the name exactly as the server sent it, and its attributes ("\Noselect" normalised;
// \Noinferiors, \Marked and \Unmarked left out; all others as written), and the hierarchy delimiter
// (empty for a flat one).
struct FolderEntry {
  std::string name;
  std::vector<std::string> attributes;
  std::string delimiter;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// The answer to NAMESPACE: the prefixes of the user's own folders, of other users' folders and of shared
// folders, each with its hierarchy delimiter (empty for a flat one).
struct Namespace {
  std::string prefix;
  std::string delimiter;

  friend bool operator==(const Namespace&, const Namespace&) = default;
};
struct Namespaces {
  std::vector<Namespace> personal;
  std::vector<Namespace> other_users;
  std::vector<Namespace> shared;
};

// One FETCH response: its sequence number and its item/value pairs in server order.
struct FetchAnswer {
  std::uint32_t sequence = 0;
  std::vector<std::pair<std::string, protocol::Value>> items;  // item names upper-cased

  const protocol::Value* find(std::string_view item) const;
};

// The flags a caller may set or clear.
enum class Flag : std::uint8_t { Seen, Flagged };
// The search keys we send.
enum class SearchKey : std::uint8_t { All, Flagged, Deleted };

// The fetch item lists we send.
class FetchItems {
public:
  static const FetchItems Summary;  // the newest-messages summary of a folder view
  std::string_view text() const { return text_; }

private:
  constexpr explicit FetchItems(std::string_view text) : text_(text) {}
  std::string_view text_;
};

// A sequence or UID set written from numbers only.
class SequenceSet {
public:
  static SequenceSet from(std::uint32_t start);                  // "start:*"
  static SequenceSet of(std::span<const std::uint32_t> numbers);  // "a,b,c" in the given order
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

class ImapOps {
public:
  virtual ~ImapOps() = default;
  virtual MailResult<FolderStatus> select(std::string_view folder) = 0;
  virtual MailResult<std::vector<FetchAnswer>> fetch(const SequenceSet& set, FetchItems items) = 0;
  // The raw message of the first FETCH answer that carries a whole-message body.
  virtual MailResult<std::optional<std::string>> uid_fetch_body(std::uint32_t uid) = 0;
  virtual MailResult<void> uid_mark_seen(std::uint32_t uid) = 0;
  virtual MailResult<void> uid_store_flag(std::uint32_t uid, Flag flag, bool add) = 0;
  // UID MOVE where the server announces MOVE; else, or when it refuses MOVE with a text of its own, UID
  // COPY, then STORE \Deleted and the removal of that one message where that can be done safely. Once
  // the copy exists the move has happened: nothing after it is reported as a failure.
  virtual MailResult<void> uid_move_to(std::uint32_t uid, std::string_view target) = 0;
  virtual MailResult<std::vector<FolderEntry>> list_names() = 0;
  // NAMESPACE where the server has it; none where it has not, or when its answer does not read.
  virtual MailResult<std::optional<Namespaces>> namespaces() = 0;
  // The UIDs found, in no particular order.
  virtual MailResult<std::vector<std::uint32_t>> uid_search(SearchKey key) = 0;
  virtual MailResult<std::vector<FetchAnswer>> uid_fetch(const SequenceSet& set, FetchItems items) = 0;
};

// A logged-in connection over plain TCP or TLS. Dropping it closes the socket without LOGOUT.
class Connection final : public ImapOps {
public:
  // `secret`: the forms in which the login's secret went out; a later server text quoting one of them
  // never shows it, and never becomes an authentication failure by it.
  explicit Connection(ImapClient client, SecretForms secret = {})
      : client_(std::move(client)), secret_(std::move(secret)) {}

  MailResult<FolderStatus> select(std::string_view folder) override;
  MailResult<std::vector<FetchAnswer>> fetch(const SequenceSet& set, FetchItems items) override;
  MailResult<std::optional<std::string>> uid_fetch_body(std::uint32_t uid) override;
  MailResult<void> uid_mark_seen(std::uint32_t uid) override;
  MailResult<void> uid_store_flag(std::uint32_t uid, Flag flag, bool add) override;
  MailResult<void> uid_move_to(std::uint32_t uid, std::string_view target) override;
  MailResult<std::vector<FolderEntry>> list_names() override;
  MailResult<std::optional<Namespaces>> namespaces() override;
  MailResult<std::vector<std::uint32_t>> uid_search(SearchKey key) override;
  MailResult<std::vector<FetchAnswer>> uid_fetch(const SequenceSet& set, FetchItems items) override;

  // Sends LOGOUT and ignores its answer and any failure; a connection given up after a failure is only
  // closed.
  void logout();

private:
  MailResult<std::vector<protocol::Response>> run(const Command& command);
  // An answer whose shape we cannot read: the connection is given up like after an unparseable response.
  std::unexpected<MailError> unreadable();
  // The original of a message copied elsewhere: flagged deleted, and removed where that touches nothing
  // else.
  void remove_original(std::uint32_t uid);
  MailResult<std::vector<FetchAnswer>> fetch_with(std::string_view verb_prefix, const SequenceSet& set,
                                                  FetchItems items);
  MailError mapped(const ClientError& error) const { return map_imap_after_login(error, secret_); }
  ImapClient client_;
  SecretForms secret_;
};

MailResult<std::unique_ptr<net::Stream>> tcp_stream(std::string_view host, std::uint16_t port,
                                                    const NetTimeouts& timeouts = {});
MailResult<std::unique_ptr<Connection>> login_plain(const ImapSettings& settings, const MailLogin& login,
                                                    const NetTimeouts& timeouts = {});
MailResult<std::unique_ptr<Connection>> login_tls(const ImapSettings& settings, const MailLogin& login,
                                                  const NetTimeouts& timeouts = {});
// login_plain for plain security, login_tls for every other.
MailResult<std::unique_ptr<Connection>> login(const ImapSettings& settings, const MailLogin& login,
                                              const NetTimeouts& timeouts = {});

// Logs in, runs `work` on the connection, then logs out whatever `work` returned (unless the connection
// was given up after a failure: then it is only closed), and returns that.
template <class Work>
auto with_connection(const ImapSettings& settings, const MailLogin& credentials, const NetTimeouts& timeouts,
                     Work&& work) -> decltype(work(std::declval<ImapOps&>())) {
  auto connection = login(settings, credentials, timeouts);
  if (!connection) return std::unexpected(connection.error());
  auto result = work(static_cast<ImapOps&>(**connection));
  (*connection)->logout();
  return result;
}

}  // namespace quenrift_mail_core::imap
