#pragma once
// Sending one composed message from one account: its SMTP server and credentials, its signature, the
// attachments the page sent, and once the server accepted the message, every recipient remembered as a
// contact. Nothing is retried. The message is kept in the data directory until the server has accepted
// it (pending_sends.hpp); when the send fails, it comes back in a composer with the failure's text
// (composer_states.hpp), so that nothing the person wrote is lost.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/smtp.hpp>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"
#include "db/accounts.hpp"

namespace desktop_lib::commands {

inline constexpr char kSendingInterrupted[] = "Sending the message was interrupted.";
inline constexpr char kAttachmentUnreadable[] = "An attachment could not be read.";
// Followed by the system's reason: the message could not be kept on the disk, so it is not sent.
inline constexpr char kMessageNotKept[] = "The message could not be kept while it is sent: ";
inline constexpr std::size_t kMaxSentAttachments = 20;
inline constexpr std::size_t kMaxAttachmentText = 29'360'128;  // base64 characters of all attachments

struct SendAttachment {
  std::string filename;
  std::string content_type;
  std::string data;  // base64
};

struct SendMessageRequest {
  std::string account_id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::string html;
  std::vector<SendAttachment> attachments;
  bool append_signature = true;
};

std::expected<SendMessageRequest, std::string> send_message_request(const Arguments& args);

// The SMTP server of an account: its stored values where set, otherwise those inferred from its IMAP server.
std::expected<quenrift_mail_core::ImapSettings, CommandError> smtp_settings(const db::AccountRecord& account);
// The SMTP login: an OAuth account's token, else a non-empty "<id>:smtp" secret, else the account login.
quenrift_mail_core::MailLogin smtp_login(const db::AccountRecord& account,
                                         const quenrift_mail_core::MailLogin& account_login,
                                         secrets::SecretStore& secrets);
std::expected<std::vector<quenrift_mail_core::smtp::OutgoingAttachment>, CommandError> decode_attachments(
    const std::vector<SendAttachment>& attachments);

std::expected<void, CommandError> send_message(App& app, const SendMessageRequest& request);

}  // namespace desktop_lib::commands
