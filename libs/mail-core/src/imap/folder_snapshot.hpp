#pragma once
// The steps of a folder refresh on a logged-in connection, separate from logging in so that they can be
// exercised against a scripted `ImapOps`.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/session.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {

// The first sequence number of the newest 50 messages.
std::uint32_t fetch_start(std::uint32_t exists);

// Special-folder roles: by attribute first, then by the last piece of the name; ascending by role.
std::vector<std::pair<std::string, std::string>> folder_roles(const std::vector<FolderEntry>& entries);

MailResult<FolderSnapshot> snapshot_folder(ImapOps& ops, std::string_view key);

}  // namespace quenrift_mail_core::imap
