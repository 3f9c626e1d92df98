#pragma once
// Reading one message for the reader: from the body cache when the cached row is complete (marking it
// seen locally at once and on the server in the background), otherwise downloaded, cached and marked seen.
// When the server cannot be reached, whatever is cached is shown unmarked.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/json.hpp>
#include <quenrift/mail/parties.hpp>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

inline constexpr char kOpeningInterrupted[] = "Opening the message was interrupted.";

struct ReadMessageRequest {
  std::string account_id;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  std::string mailbox;  // blank means INBOX
};

struct MessageBody {
  std::string text;
  std::string html;
  bool marked_seen = false;
  std::vector<std::string> reply_to;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<quenrift_mail_core::text::MailFile> attachments;
};

std::expected<ReadMessageRequest, std::string> read_message_request(const Arguments& args);
quenrift_mail_core::json::Value to_json(const MessageBody& body);

std::expected<MessageBody, CommandError> read_message(App& app, const ReadMessageRequest& request);

// A stored file list read back; anything unreadable anywhere gives the empty list.
std::vector<quenrift_mail_core::text::MailFile> stored_files(std::string_view text);

// Sets \Seen on the server in the background; nothing reaches the page. Once the server has the flag (or has
// answered that the message takes none), the kept seen mark of the message goes.
void mark_seen_on_server(App& app, std::string account_id, quenrift_mail_core::MailLogin login,
                         quenrift_mail_core::ImapSettings settings, std::string mailbox, std::uint32_t uid_validity,
                         std::uint32_t uid);

// Whether a seen mark is done with after this answer of the server: taken, or refused for the message itself.
// A server that could not be reached, refused the login or was cancelled leaves the mark for the next refresh.
bool seen_mark_settled(const quenrift_mail_core::MailResult<void>& sent);

}  // namespace desktop_lib::commands
