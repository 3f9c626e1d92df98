#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imap/session.hpp"

namespace quenrift_mail_core::imap {

// Empty or blank gives "INBOX"; any other name is used exactly as given.
std::string folder_or_inbox(std::string_view folder);

// SELECT, and the stored UIDVALIDITY must be the server's (a stored 0 never matches).
MailResult<void> confirm_mailbox(ImapOps& ops, std::string_view folder, std::uint32_t uid_validity);

}  // namespace quenrift_mail_core::imap
