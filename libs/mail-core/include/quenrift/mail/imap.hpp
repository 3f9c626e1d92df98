#pragma once
// IMAP as the rest of the program sees it. One fresh connection per operation, always logged out; the mail
// core never retries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include "quenrift/mail/account.hpp"
#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/timeouts.hpp"

namespace quenrift_mail_core::imap {

// True when a server text names an authentication problem (ASCII-case-blind keywords).
bool authentication_failure(std::string_view text);

// The text fit to show: the secret masked as "••••", line breaks turned into spaces, at most 240 characters.
std::string sanitize(std::string_view text, std::string_view secret);

// One message of a folder view.
struct MessageSummary {
  std::string subject;
  std::string sender_address;
  std::string date;  // RFC 3339 with the message's own offset, or empty
  std::string preview;
  std::optional<std::string> sender_name;
  std::optional<std::string> message_id;
  std::uint32_t uid = 0;
  bool unread = false;
  bool flagged = false;
  bool has_attachments = false;

  friend bool operator==(const MessageSummary&, const MessageSummary&) = default;
};

// Our own copy of one FETCH answer.
struct OwnedFetch {
  std::string subject;
  std::string sender_address;
  std::string date;
  std::string preview;
  std::optional<std::string> sender_name;
  std::optional<std::string> message_id;
  std::optional<std::uint32_t> uid;
  bool seen = false;
  bool flagged = false;
  bool deleted = false;
  bool has_attachments = false;

  friend bool operator==(const OwnedFetch&, const OwnedFetch&) = default;
};

// What one refresh brings back.
struct FolderSnapshot {
  std::string mailbox;                  // the server folder read; empty when no folder has the role
  std::vector<MessageSummary> messages;  // the newest, in the server's answer order
  std::vector<std::uint32_t> uids;       // every UID of the folder, ascending
  std::vector<std::pair<std::string, std::string>> folders;  // (role, server name), ascending by role
  std::uint32_t uid_validity = 0;
  // False when LIST failed: `folders` then says nothing, and stored special-folder names should be kept.
  bool folders_listed = true;
};

std::vector<MessageSummary> present_messages(std::vector<OwnedFetch> fetched);

// The folder a key names ("inbox", "unread", "starred", "sent", "drafts", "archive", "junk", "trash").
MailResult<FolderSnapshot> fetch_folder(const ImapSettings& settings, const MailLogin& login, std::string_view key,
                                        const net::NetTimeouts& timeouts = {});

// One message read whole.
struct MessageText {
  std::string text;
  std::string html;  // sanitised; empty when the message has no HTML
  std::vector<std::string> reply_to;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<text::MailFile> files;
  bool seen_marked = false;  // \Seen was stored on the server by this read
};

// One message read ahead; reading ahead never changes flags.
struct PrefetchedBody {
  std::string text;
  std::string html;
  std::vector<std::string> reply_to;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<text::MailFile> files;
  std::uint32_t uid = 0;
};

// Operations on one message, named by its folder (empty or blank means "INBOX"), the UIDVALIDITY stored
// with it and its UID. Each opens its own connection and checks the UIDVALIDITY first.
MailResult<void> check_login(const ImapSettings& settings, const MailLogin& login,
                             const net::NetTimeouts& timeouts = {});
// `raw`, when given, receives the message as the server sent it, so that its files can be taken from it
// later without reading it again (see file_in_message).
MailResult<MessageText> fetch_body(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                   std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts = {},
                                   std::string* raw = nullptr);
// Up to eight of the UIDs (zeros dropped), in order, while `keep_going` says the work is still wanted.
MailResult<std::vector<PrefetchedBody>> prefetch_bodies(const ImapSettings& settings, const MailLogin& login,
                                                        std::string_view folder, std::uint32_t uid_validity,
                                                        std::vector<std::uint32_t> uids,
                                                        const std::function<bool()>& keep_going,
                                                        const net::NetTimeouts& timeouts = {});
// The decoded bytes of the file listed under `name`; `size` 0 accepts any size.
MailResult<std::string> fetch_file(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                   std::uint32_t uid_validity, std::uint32_t uid, std::string_view name,
                                   std::uint64_t size, const net::NetTimeouts& timeouts = {});
// fetch_file in two steps: the whole message as the server sent it, and the file taken from it.
MailResult<std::string> fetch_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                      std::uint32_t uid_validity, std::uint32_t uid,
                                      const net::NetTimeouts& timeouts = {});
MailResult<std::string> file_in_message(std::string_view raw, std::string_view name, std::uint64_t size);
MailResult<void> flag_seen(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                           std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts = {});
// `flag` is "Seen" or "Flagged", exactly.
MailResult<void> set_message_flag(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                  std::uint32_t uid_validity, std::uint32_t uid, std::string_view flag, bool add,
                                  const net::NetTimeouts& timeouts = {});
MailResult<void> move_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                              std::uint32_t uid_validity, std::uint32_t uid, std::string_view target,
                              const net::NetTimeouts& timeouts = {});

}  // namespace quenrift_mail_core::imap
