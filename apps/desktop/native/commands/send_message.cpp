/*
 * Turns the page's arguments into a send request and sends it. send_message first keeps the
 * request as a file in the data directory through PendingSend, then submit resolves the stored
 * account, its login and SMTP server, signs the bodies, decodes the attachments and parses the
 * recipients before handing the submission to the blocking pool. When the server accepts, the kept
 * file is removed and the recipients are remembered as contacts. When it fails, give_back reopens
 * the message in a composer on the window's thread and hands it the kept file.
 */
#include "commands/send_message.hpp"

#include <quenrift/mail/utf8.hpp>

#include <cstdio>

#include "commands/base64.hpp"
#include "commands/composer_states.hpp"
#include "commands/pending_sends.hpp"
#include "commands/folders.hpp"
#include "commands/mail_access.hpp"
#include "commands/message_commands.hpp"
#include "db/contacts.hpp"

namespace desktop_lib::commands {
namespace {

namespace smtp = quenrift_mail_core::smtp;
namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;
using quenrift_mail_core::MailError;
using quenrift_mail_core::MailLogin;

// Appended to the account id to name the separate SMTP secret, so account "a1" looks up "a1:smtp".
constexpr char kSmtpSecretSuffix[] = ":smtp";

// All three fields are required text; the complaint of the first field that fails is returned as
// it stands.
std::expected<SendAttachment, std::string> send_attachment(const json::Value& value) {
  auto record = json::Record::open(value, {"filename", "contentType", "data"}, 3);
  if (!record) return std::unexpected(record.error());
  auto filename = record->text("filename");
  if (!filename) return std::unexpected(filename.error());
  auto content_type = record->text("contentType");
  if (!content_type) return std::unexpected(content_type.error());
  auto data = record->text("data");
  if (!data) return std::unexpected(data.error());
  return SendAttachment{std::move(*filename), std::move(*content_type), std::move(*data)};
}

// When find yields no value the list is empty; a non-array is refused, and the first bad element
// stops the whole list with its complaint prefixed by "field `attachments`: ".
std::expected<std::vector<SendAttachment>, std::string> send_attachments(const json::Record& record) {
  auto found = record.find("attachments");
  if (!found) return std::unexpected(found.error());
  std::vector<SendAttachment> out;
  if (*found == nullptr) return out;
  if (!(*found)->is_array()) return std::unexpected("invalid type for field `attachments`");
  for (const json::Value& element : **found) {
    auto attachment = send_attachment(element);
    if (!attachment) return std::unexpected("field `attachments`: " + attachment.error());
    out.push_back(std::move(*attachment));
  }
  return out;
}

}  // namespace

// cc, bcc and html are read as optional text and become empty strings when absent, and
// appendSignature defaults to true; every complaint goes through args.request_error before it is
// returned.
std::expected<SendMessageRequest, std::string> send_message_request(const Arguments& args) {
  auto record = args.request(
      {"accountId", "to", "cc", "bcc", "subject", "body", "html", "attachments", "appendSignature"}, 6);
  if (!record) return std::unexpected(record.error());
  SendMessageRequest request;
  auto fail = [&args](const std::string& complaint) { return std::unexpected(args.request_error(complaint)); };
  auto account_id = record->text("accountId");
  if (!account_id) return fail(account_id.error());
  auto to = record->text("to");
  if (!to) return fail(to.error());
  auto cc = record->optional_text("cc");
  if (!cc) return fail(cc.error());
  auto bcc = record->optional_text("bcc");
  if (!bcc) return fail(bcc.error());
  auto subject = record->text("subject");
  if (!subject) return fail(subject.error());
  auto body = record->text("body");
  if (!body) return fail(body.error());
  auto html = record->optional_text("html");
  if (!html) return fail(html.error());
  auto attachments = send_attachments(*record);
  if (!attachments) return fail(attachments.error());
  auto append_signature = record->optional_boolean("appendSignature");
  if (!append_signature) return fail(append_signature.error());
  return SendMessageRequest{std::move(*account_id), std::move(*to),      cc->value_or(""),
                            bcc->value_or(""),      std::move(*subject), std::move(*body),
                            html->value_or(""),     std::move(*attachments), append_signature->value_or(true)};
}

// Starts from the SMTP server inferred from the IMAP settings and overrides only what is stored: a
// non-blank host, security or username and a non-zero port. A stored port of 587 with a blank host
// keeps the inferred host with port 587. Security text that does not parse gives InvalidSecurity,
// and the combined settings are validated as a whole.
std::expected<ImapSettings, CommandError> smtp_settings(const db::AccountRecord& account) {
  auto imap = imap_settings(account);
  if (!imap) return std::unexpected(imap.error());
  ImapSettings settings = smtp::inferred_smtp_settings(*imap);
  if (!utf8::is_blank(account.smtp_host)) settings.host = account.smtp_host;
  if (account.smtp_port != 0) settings.port = account.smtp_port;
  if (!utf8::is_blank(account.smtp_security)) {
    auto security = ImapSecurity::parse(account.smtp_security);
    if (!security) return std::unexpected(CommandError(MailError::InvalidSecurity));
    settings.security = *security;
  }
  if (!utf8::is_blank(account.smtp_username)) settings.username = account.smtp_username;
  if (auto valid = settings.validate(); !valid) return std::unexpected(CommandError(valid.error()));
  return settings;
}

MailLogin smtp_login(const db::AccountRecord& account, const MailLogin& account_login, secrets::SecretStore& secrets) {
  // Google and Microsoft accounts send with the account login itself; a failed or empty secret
  // read falls back to it without an error.
  if (account.auth_kind == "google" || account.auth_kind == "microsoft") return account_login;
  auto secret = secrets.get_password(account.id + kSmtpSecretSuffix);
  if (secret && !secret->empty()) return MailLogin::password(std::move(*secret));
  return account_login;
}

std::expected<std::vector<smtp::OutgoingAttachment>, CommandError> decode_attachments(
    const std::vector<SendAttachment>& attachments) {
  // Both limits are checked before any decoding: more than kMaxSentAttachments files, or a base64
  // total above kMaxAttachmentText counted before trimming, gives MessageTooLarge.
  if (attachments.size() > kMaxSentAttachments) return std::unexpected(CommandError(MailError::MessageTooLarge));
  std::size_t text_length = 0;
  for (const SendAttachment& attachment : attachments) text_length += attachment.data.size();
  if (text_length > kMaxAttachmentText) return std::unexpected(CommandError(MailError::MessageTooLarge));
  std::vector<smtp::OutgoingAttachment> decoded;
  decoded.reserve(attachments.size());
  for (const SendAttachment& attachment : attachments) {
    // Surrounding whitespace is trimmed before decoding, and one unreadable attachment fails the
    // whole send.
    auto bytes = base64_decode(utf8::trim(attachment.data));
    if (!bytes) return std::unexpected(CommandError::message(kAttachmentUnreadable));
    decoded.push_back(smtp::OutgoingAttachment{attachment.filename, attachment.content_type, std::move(*bytes)});
  }
  return decoded;
}

namespace {

// Account, login and SMTP settings are resolved before anything else, so a stored-data failure
// returns before the server is contacted.
std::expected<void, CommandError> submit(App& app, const SendMessageRequest& request) {
  auto account = stored_account(app.state, request.account_id);
  if (!account) return std::unexpected(account.error());
  auto login = mail_login(app, *account);
  if (!login) return std::unexpected(login.error());
  const MailLogin sending_login = smtp_login(*account, *login, app.secrets);
  auto settings = smtp_settings(*account);
  if (!settings) return std::unexpected(settings.error());

  // Sender name and address come from the stored account; the empty members are filled below.
  smtp::MailSubmission submission{account->display_name, account->email, {}, {}, {}, request.subject,
                                  request.body,          request.html,   {}};
  // with_signature replaces both bodies together, so text and HTML always carry the same
  // signature.
  if (request.append_signature) {
    auto signed_bodies = quenrift_mail_core::text::with_signature(request.body, request.html, account->signature_html);
    submission.text = std::move(signed_bodies.text);
    submission.html = std::move(signed_bodies.html);
  }
  auto attachments = decode_attachments(request.attachments);
  if (!attachments) return std::unexpected(attachments.error());
  submission.attachments = std::move(*attachments);
  auto to = smtp::parse_recipients(request.to);
  if (!to) return std::unexpected(CommandError(MailError::InvalidEmail));
  auto cc = smtp::parse_optional_recipients(request.cc);
  if (!cc) return std::unexpected(CommandError(MailError::InvalidEmail));
  auto bcc = smtp::parse_optional_recipients(request.bcc);
  if (!bcc) return std::unexpected(CommandError(MailError::InvalidEmail));
  // The combined list is copied before the parsed lists are moved into the submission; it is what
  // the contact list receives after the send.
  std::vector<std::string> recipients = *to;
  recipients.insert(recipients.end(), cc->begin(), cc->end());
  recipients.insert(recipients.end(), bcc->begin(), bcc->end());
  submission.to = std::move(*to);
  submission.cc = std::move(*cc);
  submission.bcc = std::move(*bcc);

  // run_blocking yields no value when the work was interrupted, which is reported as
  // kSendingInterrupted; otherwise the inner result is the server's answer.
  auto sent = app.runtime.run_blocking([&] { return smtp::submit_message(*settings, sending_login, submission); });
  if (!sent) return std::unexpected(CommandError::message(kSendingInterrupted));
  if (!*sent) return std::unexpected(CommandError(sent->error()));

  // The message has gone: a contact list that cannot be updated now is no reason to report a failure.
  if (auto db = lock_db(app.state)) (void)db::remember_contacts(**db, recipients);
  return {};
}

// The message back in a composer with the failure's text, on the window's thread; the kept file goes once
// the composer's page has it. When no composer can be opened, the file stays for the next start.
void give_back(App& app, const SendMessageRequest& request, const PendingSend& kept, const CommandError& failure) {
  // The lambda runs later on the main thread, so it captures the composer state and the file path
  // by value and only app by reference. When reopening fails, only a line goes to stderr and the
  // file stays.
  app.shell.post_to_main([&app, state = unsent_state(request, command_error_code(failure), std::nullopt),
                          file = kept.path()]() mutable {
    auto opened = reopen_in_composer(app, std::move(state), file);
    if (!opened) std::fprintf(stderr, "quenrift: an unsent message could not be shown again: %s\n", opened.error().c_str());
  });
}

}  // namespace

// If the data directory or the kept file cannot be had, nothing is sent. Success removes the kept
// file; a failure leaves it for give_back.
std::expected<void, CommandError> send_message(App& app, const SendMessageRequest& request) {
  // Kept before anything can go to the server, so that no end of this run loses it.
  auto data_dir = app.shell.app_data_dir();
  if (!data_dir) return std::unexpected(CommandError::message(kMessageNotKept + data_dir.error()));
  auto kept = PendingSend::keep(*data_dir, request);
  if (!kept) return std::unexpected(CommandError::message(kMessageNotKept + kept.error()));
  auto sent = submit(app, request);
  if (sent) {
    kept->remove();
  } else {
    give_back(app, request, *kept, sent.error());
  }
  return sent;
}

// Each stage's failure is wrapped as a CallFailure; a sent message returns a null result.
CallResult call_send_message(App& app, std::string_view command, std::string_view raw_args) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(CallFailure(args.error()));
  auto request = send_message_request(*args);
  if (!request) return std::unexpected(CallFailure(request.error()));
  auto sent = send_message(app, *request);
  if (!sent) return std::unexpected(CallFailure(sent.error()));
  return nullptr;
}

}  // namespace desktop_lib::commands
