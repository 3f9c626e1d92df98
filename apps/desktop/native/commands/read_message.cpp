/*
 * Answers the reader's request for one message body: from the local cache when a complete copy
 * exists, otherwise from the IMAP server. `read_message` resolves the account and mailbox and then
 * takes one of two paths. `answer_from_cache` marks the row seen, records a pending seen mark and
 * sends the flag to the server in the background. `download` fetches the body, keeps the raw
 * message when it has files, caches the body and records the seen flag the server reported.
 * `mark_seen_on_server` drops the pending mark once `seen_mark_settled` judges the server's answer
 * final, and `to_json` shapes the reply for the page.
 */
#include "commands/read_message.hpp"

#include <limits>

#include <quenrift/mail/imap.hpp>

#include "commands/folders.hpp"
#include "commands/mail_access.hpp"
#include "commands/message_commands.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/seen_marks.hpp"

namespace desktop_lib::commands {
namespace {

namespace imap = quenrift_mail_core::imap;
using quenrift_mail_core::MailError;
using quenrift_mail_core::text::MailFile;

constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// There are three outcomes: an error (lock or store), no row, or a row that may be incomplete.
// Callers decide by `complete()`.
std::expected<std::optional<db::CachedBody>, CommandError> cached_body(AppState& state, const ReadMessageRequest& request,
                                                                      const std::string& mailbox) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto cached = db::cached_message_body(**db, request.account_id, mailbox, request.uid_validity, request.uid);
  if (!cached) return store_error(cached.error());
  return std::move(*cached);
}

// `marked_seen` tells the page whether this read turned the message to seen; a stored file list
// that cannot be read gives no files.
MessageBody from_cache(const db::CachedBody& cached, bool marked_seen) {
  return MessageBody{cached.text_body, cached.html_body, marked_seen,      cached.reply_to,
                     cached.mail_to,   cached.mail_cc,   stored_files(cached.attachments)};
}

// The local row turns read now; the server follows in the background when a login and settings are at hand.
// Until the server has it, the mark is kept in the store and goes out before the account's next refresh.
std::expected<MessageBody, CommandError> answer_from_cache(App& app, const db::AccountRecord& account,
                                                           const ReadMessageRequest& request,
                                                           const std::string& mailbox, const db::CachedBody& cached) {
  bool changed = false;
  {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    auto transaction = db::Transaction::begin(**db);
    if (!transaction) return store_error(transaction.error());
    // The local seen flag and the pending mark share one transaction, which is committed only
    // after both succeed.
    auto marked = db::mark_seen_if_unread(**db, request.account_id, mailbox, request.uid_validity, request.uid);
    if (!marked) return store_error(marked.error());
    changed = *marked;
    // Only a row that actually turned read gets a pending mark; a message already read sends
    // nothing.
    if (changed) {
      if (auto kept = db::keep_seen_mark(**db, request.account_id, mailbox, request.uid_validity, request.uid);
          !kept)
        return store_error(kept.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_error(committed.error());
  }
  if (changed) {
    auto login = mail_login(app, account);
    auto settings = imap_settings(account);
    // A missing login or missing settings is not an error here: the cached body is still returned
    // and the pending mark stays in the store.
    if (login && settings)
      mark_seen_on_server(app, request.account_id, std::move(*login), std::move(*settings), mailbox,
                          request.uid_validity, request.uid);
  }
  return from_cache(cached, changed);
}

std::expected<void, CommandError> store_download(AppState& state, const ReadMessageRequest& request,
                                                 const std::string& mailbox, const imap::MessageText& fetched) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  db::BodyToCache body{fetched.text, fetched.html, fetched.reply_to, fetched.to, fetched.cc,
                       quenrift_mail_core::text::files_json(fetched.files)};
  if (auto cached = db::cache_message_body(**db, request.account_id, mailbox, request.uid_validity, request.uid, body);
      !cached)
    return store_error(cached.error());
  return {};
}

std::expected<void, CommandError> store_seen(AppState& state, const ReadMessageRequest& request,
                                             const std::string& mailbox) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  if (auto marked = db::mark_seen(**db, request.account_id, mailbox, request.uid_validity, request.uid); !marked)
    return store_error(marked.error());
  return {};
}

std::expected<MessageBody, CommandError> download(App& app, const db::AccountRecord& account,
                                                  const ReadMessageRequest& request, const std::string& mailbox) {
  auto login = mail_login(app, account);
  if (!login) return std::unexpected(login.error());
  auto settings = imap_settings(account);
  if (!settings) return std::unexpected(settings.error());
  std::string raw;
  // `raw` receives the whole fetched message through the pointer, for the kept copy below.
  auto fetched = server_call(
      app,
      [&] {
        return imap::fetch_body(*settings, *login, mailbox, request.uid_validity, request.uid, app.imap_timeouts,
                                &raw);
      },
      kOpeningInterrupted);
  if (!fetched) {
    const auto& mail = fetched.error().mail();
    // Only Unavailable falls back to the cache; authentication and other errors go straight to the
    // page.
    if (!mail || *mail != MailError::Unavailable) return std::unexpected(fetched.error());
    // The server cannot be reached: whatever copy there is, even an old incomplete one, beats nothing.
    auto cached = cached_body(app.state, request, mailbox);
    if (!cached) return std::unexpected(cached.error());
    // With no copy at all, the server's error is returned rather than a store error.
    if (!*cached) return std::unexpected(fetched.error());
    // Nothing was marked, because the server was not reached.
    return from_cache(**cached, false);
  }
  // The reader may preview and open its files next: they come from this download.
  if (!fetched->files.empty())
    (void)app.state.kept_messages->keep(
        kept_message_key(account.id, *settings, mailbox, request.uid_validity, request.uid), std::move(raw));
  // A failed store fails the read, even though the body was already fetched.
  if (auto stored = store_download(app.state, request, mailbox, *fetched); !stored) return std::unexpected(stored.error());
  // The server already set the flag during the fetch, so only the local row is marked and no
  // pending mark is kept.
  if (fetched->seen_marked) {
    if (auto seen = store_seen(app.state, request, mailbox); !seen) return std::unexpected(seen.error());
  }
  return MessageBody{std::move(fetched->text), std::move(fetched->html), fetched->seen_marked,
                     std::move(fetched->reply_to), std::move(fetched->to), std::move(fetched->cc),
                     std::move(fetched->files)};
}

json::Value strings(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

std::optional<MailFile> stored_file(const json::Value& element) {
  // All three fields are required; any other shape makes the element unreadable.
  auto record = json::Record::open(element, {"filename", "contentType", "size"}, 3);
  if (!record) return std::nullopt;
  auto filename = record->text("filename");
  auto content_type = record->text("contentType");
  auto size = record->integer("size");
  if (!filename || !content_type || !size) return std::nullopt;
  return MailFile{std::move(*filename), std::move(*content_type), *size};
}

}  // namespace

std::vector<MailFile> stored_files(std::string_view text) {
  auto parsed = json::parse_records(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<MailFile> files;
  for (const json::Value& element : *parsed) {
    auto file = stored_file(element);
    // One unreadable element drops the whole list, so the page sees no files rather than some of
    // them.
    if (!file) return {};
    files.push_back(std::move(*file));
  }
  return files;
}

bool seen_mark_settled(const quenrift_mail_core::MailResult<void>& sent) {
  if (sent) return true;
  switch (sent.error().kind()) {
    case MailError::Unavailable:
    case MailError::Authentication:
    case MailError::Cancelled:
      return false;  // the server did not answer for the message; the next refresh tries again
    default:
      return true;  // the server answered that this message takes no flag: changed folder, message gone
  }
}

namespace {

void forget_seen_mark(AppState& state, std::string_view account_id, const std::string& mailbox,
                      std::uint32_t uid_validity, std::uint32_t uid) {
  auto db = lock_db(state);
  // Lock and drop failures are ignored; a mark left in place is only sent again later.
  if (!db) return;
  (void)db::drop_seen_mark(**db, account_id, mailbox, uid_validity, uid);
}

}  // namespace

void mark_seen_on_server(App& app, std::string account_id, quenrift_mail_core::MailLogin login,
                         quenrift_mail_core::ImapSettings settings, std::string mailbox, std::uint32_t uid_validity,
                         std::uint32_t uid) {
  // Runtime and state are captured by reference, so they must outlive the task. Everything else is
  // moved or copied into it.
  runtime::Runtime& runtime = app.runtime;
  AppState& state = app.state;
  const quenrift_mail_core::net::NetTimeouts timeouts = app.imap_timeouts;
  runtime.spawn([&runtime, &state, timeouts, account_id = std::move(account_id), login = std::move(login),
                 settings = std::move(settings), mailbox = std::move(mailbox), uid_validity, uid] {
    // When `run_blocking` itself yields no result, the mark is kept.
    auto sent = runtime.run_blocking([&] {
      auto first = imap::flag_seen(settings, login, mailbox, uid_validity, uid, timeouts);
      // There is one retry, and only for Unavailable. For example, if the first try is Unavailable
      // and the second fails on authentication, the result is not settled and the mark stays.
      if (!first && first.error() == MailError::Unavailable)
        return imap::flag_seen(settings, login, mailbox, uid_validity, uid, timeouts);
      return first;
    });
    if (sent && seen_mark_settled(*sent)) forget_seen_mark(state, account_id, mailbox, uid_validity, uid);
  });
}

std::expected<ReadMessageRequest, std::string> read_message_request(const Arguments& args) {
  // Account, uid and validity are required; a missing mailbox becomes blank and is resolved later.
  auto record = args.request({"accountId", "uid", "uidValidity", "mailbox"}, 3);
  if (!record) return std::unexpected(record.error());
  auto account_id = record->text("accountId");
  if (!account_id) return std::unexpected(args.request_error(account_id.error()));
  // The bound keeps the uint32_t casts below lossless.
  auto uid = record->integer("uid", kU32);
  if (!uid) return std::unexpected(args.request_error(uid.error()));
  auto uid_validity = record->integer("uidValidity", kU32);
  if (!uid_validity) return std::unexpected(args.request_error(uid_validity.error()));
  auto mailbox = record->optional_text("mailbox");
  if (!mailbox) return std::unexpected(args.request_error(mailbox.error()));
  return ReadMessageRequest{std::move(*account_id), static_cast<std::uint32_t>(*uid),
                            static_cast<std::uint32_t>(*uid_validity), mailbox->value_or("")};
}

json::Value to_json(const MessageBody& body) {
  json::Value files = json::Value::array();
  for (const MailFile& file : body.attachments) {
    json::Value entry = json::Value::object();
    entry["filename"] = file.filename;
    entry["contentType"] = file.content_type;
    entry["size"] = file.size;
    files.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["text"] = body.text;
  out["html"] = body.html;
  out["markedSeen"] = body.marked_seen;
  out["replyTo"] = strings(body.reply_to);
  out["to"] = strings(body.to);
  out["cc"] = strings(body.cc);
  out["attachments"] = std::move(files);
  return out;
}

std::expected<MessageBody, CommandError> read_message(App& app, const ReadMessageRequest& request) {
  auto account = stored_account(app.state, request.account_id);
  if (!account) return std::unexpected(account.error());
  const std::string mailbox = effective_mailbox(request.mailbox);
  auto cached = cached_body(app.state, request, mailbox);
  if (!cached) return std::unexpected(cached.error());
  // Only a complete cached copy avoids the server; an incomplete one is used only when `download`
  // cannot reach the server.
  if (*cached && (*cached)->complete()) return answer_from_cache(app, *account, request, mailbox, **cached);
  return download(app, *account, request, mailbox);
}

CallResult call_read_message(App& app, std::string_view command, std::string_view raw_args) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(CallFailure(args.error()));
  auto request = read_message_request(*args);
  if (!request) return std::unexpected(CallFailure(request.error()));
  auto body = read_message(app, *request);
  if (!body) return std::unexpected(CallFailure(body.error()));
  return to_json(*body);
}

}  // namespace desktop_lib::commands
