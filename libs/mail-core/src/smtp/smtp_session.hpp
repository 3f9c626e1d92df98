#pragma once
// Our own SMTP client over the shared stream layer. Written by hand because the ready-made client in the
// platform sends mail unauthenticated when a server hides AUTH, drops the server's reply texts and only
// approximates per-read time-outs. One call, one fresh connection, one message; nothing is retried.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quenrift/mail/account.hpp"
#include "quenrift/mail/timeouts.hpp"

namespace quenrift_mail_core::smtp {

struct Envelope {
  std::string from;
  std::vector<std::string> recipients;
};

struct SendFailure {
  // The TLS parameters could not be prepared for the host.
  bool tls_setup = false;
  // What went wrong, with the words the failure classifier reads ("connection", "timed out", "dns",
  // "authentication"…) and the server's reply code and text where it replied. Credentials in the forms in
  // which they were sent are already removed.
  std::string description;
  // Whether the message itself had begun to go out (after the server's 354 to DATA): only then may the
  // server hold it although the submission failed.
  bool message_started = false;
  // Whether the message went out in full and the server's answer to it could not be read (lost, timed
  // out, or not an SMTP reply): the server may hold the message.
  bool reply_unread = false;
  // Whether `description` is the server's own refusal (its reply code and text), not the client's account
  // of a failed connection.
  bool server_reply = false;
  // The client's own conclusion where it reached one (a login the server does not offer here, a message
  // over the server's size limit): the result as it stands, never sorted by the words of `description`.
  std::optional<MailError> verdict;
};

// `raw_message` has CRLF line ends; it is dot-stuffed on the way out.
std::expected<void, SendFailure> send_over_smtp(const ImapSettings& settings, const MailLogin& login,
                                                const Envelope& envelope, const std::string& raw_message,
                                                const net::NetTimeouts& timeouts);

}  // namespace quenrift_mail_core::smtp
