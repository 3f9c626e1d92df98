#pragma once
// Outgoing mail: recipient fields to address lists, subject and attachment clean-up, the SMTP server assumed
// for an IMAP server, the signature appended to the bodies, the MIME message, and one submission over a
// fresh SMTP connection. Synchronous and stateless; only `submit_message` touches the network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenrift/mail/account.hpp"
#include "quenrift/mail/timeouts.hpp"

namespace quenrift_mail_core::smtp {

inline constexpr std::size_t max_recipients = 50;            // one field, and To, Cc and Bcc together
inline constexpr std::size_t max_subject_chars = 998;
inline constexpr std::size_t max_body_bytes = 5'242'880;      // text body, and HTML body before sanitising
inline constexpr std::size_t max_attachments = 20;
inline constexpr std::size_t max_attachment_bytes = 20'971'520;  // all attachments together, decoded
inline constexpr std::size_t max_attachment_name_chars = 180;
inline constexpr std::size_t max_failure_chars = 180;

// Connecting, and each read and each write of a submission.
inline constexpr net::NetTimeouts smtp_timeouts{std::chrono::seconds(30), std::chrono::seconds(30)};

inline constexpr char message_not_prepared[] = "The message could not be prepared.";

struct OutgoingAttachment {
  std::string filename;      // as the page gave it
  std::string content_type;  // as the page gave it
  std::string data;          // decoded bytes
};

struct MailSubmission {
  std::string sender_name;
  std::string sender_email;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;  // as typed
  std::string text;     // signature already appended where asked
  std::string html;     // not yet sanitised; "" when the composer has none
  std::vector<OutgoingAttachment> attachments;
};

// Split at ',' and ';', trimmed, empty pieces skipped, each through `normalize_email`; 1 to 50 addresses.
MailResult<std::vector<std::string>> parse_recipients(std::string_view field);
// A blank field gives no addresses; anything else as `parse_recipients`.
MailResult<std::vector<std::string>> parse_optional_recipients(std::string_view field);
MailResult<std::vector<std::string>> normalize_list(const std::vector<std::string>& addresses);

// Trimmed, every CR and every LF replaced by one space.
std::string single_line(std::string_view text);
// The last path component, without control characters, '"' or ';', at most 180 characters, no dots at the
// ends; "attachment" when nothing is left.
std::string attachment_name(std::string_view filename);
// "text/plain; charset=utf-8" for plain text, the bare type/subtype when it is a valid token pair, else
// "application/octet-stream". Parameters the page sent are dropped.
std::string attachment_type(std::string_view content_type);

ImapSettings inferred_smtp_settings(const ImapSettings& imap);

struct Sender {
  std::string name;   // single line; empty for the bare address
  std::string email;  // an RFC 5321 mailbox, else the builder fails with InvalidEmail
};

// The finished RFC 5322 message with CRLF line ends. Bcc addresses are checked but never written.
// Fails with InvalidEmail for an address that is not a mailbox, or with "The message could not be
// prepared." when the builder refuses the message.
MailResult<std::string> build_message(const Sender& sender, std::string_view subject,
                                      const std::vector<std::string>& to, const std::vector<std::string>& cc,
                                      const std::vector<std::string>& bcc, std::string_view text,
                                      std::string_view html, const std::vector<OutgoingAttachment>& attachments);

// Checks the limits, builds the message and hands it to the server once. A connection that fails before
// the message began to go out (refused, not resolved, timed out, lost) is "unavailable": nothing was sent.
// Only once the message itself was going out is a lost connection "delivery_uncertain".
MailResult<void> submit_message(const ImapSettings& settings, const MailLogin& login,
                                const MailSubmission& message, const net::NetTimeouts& timeouts = smtp_timeouts);

// A failure description of the SMTP client (first line only, the secret removed) as the error to show.
// Words such as "refused" or "connection" mark a failed connection only in the client's own descriptions:
// a reply the server sent (`server_reply`) is its own sentence ("550 5.7.1 Relay access refused").
MailError classify_send_failure(std::string_view description, std::string_view secret, bool server_reply = false);

}  // namespace quenrift_mail_core::smtp

namespace quenrift_mail_core::text {

// Both non-blank: first, separator, second; only the first non-blank: the first; otherwise the second.
std::string join_blocks(std::string_view first, std::string_view second, std::string_view separator);

struct SignedBodies {
  std::string text;
  std::string html;
};
// The account's signature (HTML) appended to both bodies.
SignedBodies with_signature(std::string_view text, std::string_view html, std::string_view signature);

}  // namespace quenrift_mail_core::text
