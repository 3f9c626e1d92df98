// One outgoing message from the composer to the server: every limit is checked before a connection is
// made, then the message is built and handed over once.

#include <string>
#include <vector>

#include "quenrift/mail/parties.hpp"
#include "quenrift/mail/smtp.hpp"
#include "quenrift/mail/utf8.hpp"
#include "smtp/mailbox.hpp"
#include "smtp/smtp_session.hpp"

namespace quenrift_mail_core::smtp {

// Compilation stops if the limit on total attachment bytes is ever raised above the largest file
// the text layer will open.
static_assert(text::max_file_bytes >= max_attachment_bytes, "every file the program sends can be opened again");

namespace {

struct Recipients {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
};

// The lists are checked in order To, Cc, Bcc, and the first normalization error is returned as it
// is. The recipient cap counts all three lists together. An empty To list fails even when Cc or
// Bcc has addresses: no To and three Cc gives InvalidEmail.
MailResult<Recipients> checked_recipients(const MailSubmission& message) {
  auto to = normalize_list(message.to);
  if (!to) return fail(to.error());
  auto cc = normalize_list(message.cc);
  if (!cc) return fail(cc.error());
  auto bcc = normalize_list(message.bcc);
  if (!bcc) return fail(bcc.error());
  if (to->empty() || to->size() + cc->size() + bcc->size() > max_recipients) return fail(MailError::InvalidEmail);
  return Recipients{std::move(*to), std::move(*cc), std::move(*bcc)};
}

// The text and HTML bodies are each held to max_body_bytes on their own. The attachment cap
// applies to the sum of all attachment data, and a message with no attachments sums to zero and
// passes.
bool within_size_limits(const MailSubmission& message) {
  if (message.text.size() > max_body_bytes || message.html.size() > max_body_bytes) return false;
  if (message.attachments.size() > max_attachments) return false;
  std::size_t total = 0;
  for (const OutgoingAttachment& attachment : message.attachments) total += attachment.data.size();
  return total <= max_attachment_bytes;
}

// The address must both normalize and pass is_mailbox. The display name is only flattened to one
// line and is never rejected.
MailResult<Sender> checked_sender(const MailSubmission& message) {
  auto email = account::normalize_email(message.sender_email);
  if (!email) return fail(email.error());
  if (!is_mailbox(*email)) return fail(MailError::InvalidEmail);
  return Sender{single_line(message.sender_name), std::move(*email)};
}

// The envelope lists recipients in the order To, Cc, Bcc, and duplicates across lists are not
// merged here.
Envelope envelope_of(const Sender& sender, const Recipients& recipients) {
  Envelope envelope{sender.email, recipients.to};
  envelope.recipients.insert(envelope.recipients.end(), recipients.cc.begin(), recipients.cc.end());
  envelope.recipients.insert(envelope.recipients.end(), recipients.bcc.begin(), recipients.bcc.end());
  return envelope;
}

}  // namespace

MailResult<void> submit_message(const ImapSettings& settings, const MailLogin& login, const MailSubmission& message,
                                const net::NetTimeouts& timeouts) {
  // Every check up to build_message runs before any connection, so a rejected message never
  // reaches the server.
  if (auto valid = settings.validate(); !valid) return fail(valid.error());
  if (login.secret.empty()) return fail(MailError::Authentication);
  auto recipients = checked_recipients(message);
  if (!recipients) return fail(recipients.error());
  std::string subject = single_line(message.subject);
  if (utf8::count_chars(subject) > max_subject_chars) return fail(MailError::SubjectTooLong);
  if (!within_size_limits(message)) return fail(MailError::MessageTooLarge);
  auto sender = checked_sender(message);
  if (!sender) return fail(sender.error());

  auto raw = build_message(*sender, subject, recipients->to, recipients->cc, recipients->bcc, message.text,
                           message.html, message.attachments);
  if (!raw) return fail(raw.error());

  auto sent = send_over_smtp(settings, login, envelope_of(*sender, *recipients), *raw, timeouts);
  if (sent) return {};
  // The flags are tested in a fixed order. A TLS setup failure is tested first, then the client's
  // own verdict, which is never re-sorted by the description text. Then comes an unread final
  // reply, which is always reported as uncertain delivery.
  if (sent.error().tls_setup) return fail(MailError::InvalidHost);
  if (sent.error().verdict) return fail(*sent.error().verdict);
  if (sent.error().reply_unread) return fail(MailError::DeliveryUncertain);
  MailError error = classify_send_failure(sent.error().description, login.secret, sent.error().server_reply);
  // A connection that failed before the message began to go out cannot have delivered it: the message
  // was not sent, and saying "check Sent before trying again" would be wrong.
  if (error == MailError::DeliveryUncertain && !sent.error().message_started) return fail(MailError::Unavailable);
  return fail(std::move(error));
}

}  // namespace quenrift_mail_core::smtp
