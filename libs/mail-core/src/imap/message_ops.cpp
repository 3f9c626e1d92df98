/*
 * Carries out actions on a single message over IMAP: reading a body, prefetching a few bodies,
 * fetching raw bytes or one attachment, setting flags and moving the message. Every entry point
 * that talks to the server makes its own connection through with_connection. Inside that
 * connection, confirm_mailbox runs before any UID command, so a UID is used only while the
 * folder's UIDVALIDITY still matches the value the caller stored. whole_message and read_message
 * are shared by the body readers. fetch_file is built on fetch_message followed by
 * file_in_message, which works on bytes already in memory.
 */
#include "imap/message_ops.hpp"

#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/render.hpp"
#include "quenrift/mail/utf8.hpp"
#include "text/files.hpp"
#include "text/mime.hpp"

namespace quenrift_mail_core::imap {
namespace {

MailError sentence(const char* text) { return MailError::other(text); }

// prefetch_bodies keeps at most this many UIDs, taken from the front after zeros are removed. For
// example, 12 UIDs containing two zeros leave 10, and the first 8 of those are fetched.
constexpr std::size_t kMaxPrefetch = 8;

// What the reader shows of a raw message: bodies, parties and files.
struct ReadMessage {
  text::RenderedBody body;
  text::MessageParties parties;
  std::vector<text::MailFile> files;
};

// Rendering and MIME parsing run separately, so a message whose MIME tree does not parse still
// shows its body and parties, with an empty file list.
ReadMessage read_message(std::string_view raw) {
  ReadMessage out{text::render_body(raw), text::message_parties(raw), {}};
  if (auto parsed = text::mime::parse(raw)) text::collect_files(*parsed, out.files);
  return out;
}

// UID FETCH BODY.PEEK[]; a missing body is the message having gone.
MailResult<std::string> whole_message(ImapOps& ops, std::uint32_t uid) {
  // The outer error is a connection or protocol failure and is passed on unchanged; an empty inner
  // value means the server returned no body for that UID.
  auto raw = ops.uid_fetch_body(uid);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return fail(sentence("That message is no longer in the inbox."));
  return std::move(**raw);
}

// Validates, logs in, confirms the folder, runs `work`, logs out.
template <class Work>
MailResult<void> on_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                            std::uint32_t uid_validity, const net::NetTimeouts& timeouts, Work&& work) {
  if (auto valid = settings.validate(); !valid) return valid;
  std::string mailbox = folder_or_inbox(folder);
  // work runs on the same connection only after the folder is confirmed; a failed confirmation is
  // returned and work never runs.
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) -> MailResult<void> {
    if (auto confirmed = confirm_mailbox(ops, mailbox, uid_validity); !confirmed) return confirmed;
    return work(ops);
  });
}

}  // namespace

std::string folder_or_inbox(std::string_view folder) {
  return utf8::is_blank(folder) ? std::string("INBOX") : std::string(folder);
}

MailResult<void> confirm_mailbox(ImapOps& ops, std::string_view folder, std::uint32_t uid_validity) {
  // SELECT comes first because every later UID command acts on the selected folder.
  auto status = ops.select(folder);
  if (!status) return std::unexpected(status.error());
  if (!status->uid_validity) return fail(sentence("The server did not report UIDVALIDITY."));
  // A different UIDVALIDITY means the stored UIDs may now name other messages, so the caller gets
  // MailboxChanged rather than a fetch of the wrong message.
  if (uid_validity == 0 || *status->uid_validity != uid_validity) return fail(MailError::MailboxChanged);
  return {};
}

MailResult<void> check_login(const ImapSettings& settings, const MailLogin& login, const net::NetTimeouts& timeouts) {
  if (auto valid = settings.validate(); !valid) return valid;
  // The body does nothing, so success means only that with_connection logged in and came back
  // without an error.
  return with_connection(settings, login, timeouts, [](ImapOps&) -> MailResult<void> { return {}; });
}

MailResult<MessageText> fetch_body(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                   std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts,
                                   std::string* raw_out) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  // UID 0 is refused before any connection is opened.
  if (uid == 0) return fail(sentence("That message has no IMAP UID."));
  std::string mailbox = folder_or_inbox(folder);
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) -> MailResult<MessageText> {
    if (auto confirmed = confirm_mailbox(ops, mailbox, uid_validity); !confirmed) return std::unexpected(confirmed.error());
    auto raw = whole_message(ops, uid);
    if (!raw) return std::unexpected(raw.error());
    ReadMessage read = read_message(*raw);
    // A folder that refuses the flag (read-only) still shows the message.
    bool seen_marked = ops.uid_mark_seen(uid).has_value();
    // The raw bytes are moved into raw_out only after read_message has finished reading them.
    if (raw_out != nullptr) *raw_out = std::move(*raw);
    return MessageText{std::move(read.body.text), std::move(read.body.html), std::move(read.parties.reply_to),
                       std::move(read.parties.to), std::move(read.parties.cc), std::move(read.files), seen_marked};
  });
}

MailResult<std::vector<PrefetchedBody>> prefetch_bodies(const ImapSettings& settings, const MailLogin& login,
                                                        std::string_view folder, std::uint32_t uid_validity,
                                                        std::vector<std::uint32_t> uids,
                                                        const std::function<bool()>& keep_going,
                                                        const net::NetTimeouts& timeouts) {
  // Zeros are removed before the cap is applied, so all 8 slots go to real UIDs. An empty list
  // returns an empty result without validating settings or connecting.
  std::erase(uids, 0u);
  if (uids.size() > kMaxPrefetch) uids.resize(kMaxPrefetch);
  if (uids.empty()) return std::vector<PrefetchedBody>{};
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  std::string mailbox = folder_or_inbox(folder);
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) -> MailResult<std::vector<PrefetchedBody>> {
    if (auto confirmed = confirm_mailbox(ops, mailbox, uid_validity); !confirmed) return std::unexpected(confirmed.error());
    std::vector<PrefetchedBody> bodies;
    for (std::uint32_t uid : uids) {
      // keep_going is checked before each fetch; stopping returns the bodies read so far as a
      // success.
      if (!keep_going()) break;
      auto raw = ops.uid_fetch_body(uid);
      if (!raw) {
        // Only a failure on the first fetch fails the whole call.
        if (bodies.empty()) return std::unexpected(raw.error());
        break;  // keep what was read
      }
      // A UID with no body is skipped, so the result can be shorter than uids and is matched to
      // messages by its uid field.
      if (!*raw) continue;
      ReadMessage read = read_message(**raw);
      bodies.push_back(PrefetchedBody{std::move(read.body.text), std::move(read.body.html),
                                      std::move(read.parties.reply_to), std::move(read.parties.to),
                                      std::move(read.parties.cc), std::move(read.files), uid});
    }
    return bodies;
  });
}

MailResult<std::string> fetch_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                      std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  if (uid == 0) return fail(sentence("That message has no IMAP UID."));
  std::string mailbox = folder_or_inbox(folder);
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) -> MailResult<std::string> {
    if (auto confirmed = confirm_mailbox(ops, mailbox, uid_validity); !confirmed) return std::unexpected(confirmed.error());
    return whole_message(ops, uid);
  });
}

MailResult<std::string> file_in_message(std::string_view raw, std::string_view name, std::uint64_t size) {
  // No connection is involved: the attachment is found in raw bytes the caller already has.
  const MailError gone = sentence("That attachment is no longer on the message.");
  auto parsed = text::mime::parse(raw);
  // The requested name is normalised before the search; a name that normalises to empty is
  // reported as gone without searching.
  std::string wanted = text::file_name(name);
  if (!parsed || wanted.empty()) return fail(gone);
  std::optional<std::string> bytes;
  bool too_large = false;
  // too_large separates an attachment that was found but exceeds a limit from one that is absent,
  // so the user sees the matching sentence.
  text::find_file_bytes(*parsed, wanted, size, bytes, &too_large);
  if (!bytes) return fail(too_large ? sentence("That attachment is too large to open.") : gone);
  return std::move(*bytes);
}

MailResult<std::string> fetch_file(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                   std::uint32_t uid_validity, std::uint32_t uid, std::string_view name,
                                   std::uint64_t size, const net::NetTimeouts& timeouts) {
  // The whole message is downloaded and the attachment is picked out locally.
  auto raw = fetch_message(settings, login, folder, uid_validity, uid, timeouts);
  if (!raw) return std::unexpected(raw.error());
  return file_in_message(*raw, name, size);
}

MailResult<void> flag_seen(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                           std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts) {
  if (uid == 0) return fail(sentence("That message has no IMAP UID."));
  // Unlike the seen mark in fetch_body, a refused store here is returned to the caller as an
  // error.
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_store_flag(uid, Flag::Seen, true); });
}

MailResult<void> set_message_flag(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                  std::uint32_t uid_validity, std::uint32_t uid, std::string_view flag, bool add,
                                  const net::NetTimeouts& timeouts) {
  // Only the exact strings "Seen" and "Flagged" are accepted; "seen" or "\\Seen" is refused before
  // connecting.
  if (uid == 0 || (flag != "Seen" && flag != "Flagged")) return fail(sentence("That message flag is not available."));
  Flag which = flag == "Seen" ? Flag::Seen : Flag::Flagged;
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_store_flag(uid, which, add); });
}

MailResult<void> move_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                              std::uint32_t uid_validity, std::uint32_t uid, std::string_view target,
                              const net::NetTimeouts& timeouts) {
  std::string_view trimmed = utf8::trim(target);
  if (uid == 0 || trimmed.empty()) return fail(sentence("That message cannot be moved."));
  if (auto valid = settings.validate(); !valid) return valid;
  // The comparison is exact and uses the trimmed target. For example, folder "" and target " INBOX
  // " both become "INBOX" and succeed without connecting, while target "inbox" still goes to the
  // server.
  if (folder_or_inbox(folder) == trimmed) return {};  // already there
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_move_to(uid, trimmed); });
}

}  // namespace quenrift_mail_core::imap
