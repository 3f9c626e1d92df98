#pragma once
// Folder keys as the page names folder views, and the IMAP settings of a stored account.

#include <expected>
#include <string>
#include <string_view>

#include <quenrift/mail/account.hpp>

#include "commands/command_error.hpp"
#include "db/accounts.hpp"

namespace desktop_lib::commands {

// One of "inbox", "unread", "starred", "sent", "drafts", "archive", "junk", "trash", exactly (case and
// blanks count); anything else is InvalidFolder.
std::expected<std::string, CommandError> normalize_folder(std::string_view text);

// The stored settings as they are, checked like a saved account's.
std::expected<quenrift_mail_core::ImapSettings, CommandError> imap_settings(const db::AccountRecord& account);

}  // namespace desktop_lib::commands
