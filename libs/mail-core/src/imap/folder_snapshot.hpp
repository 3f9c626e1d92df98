#pragma once
// The steps of a folder refresh on a logged-in connection, separate from logging in so that they can be
// exercised against a scripted `ImapOps`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/session.hpp"
#include "quenrift/mail/imap.hpp"

namespace quenrift_mail_core::imap {

// The first sequence number of the newest 50 messages.
std::uint32_t fetch_start(std::uint32_t exists);

// Special-folder roles, taken from the user's own folders only: by attribute first, then a folder named
// exactly as a role's usual name, then by the last piece of the name; ascending by role. Own folders are
// those of a personal namespace when the server's NAMESPACE answer is known, else every folder but those
// under a usual prefix of other users' and shared folders.
std::vector<std::pair<std::string, std::string>> folder_roles(const std::vector<FolderEntry>& entries,
                                                              const std::optional<Namespaces>& spaces = {});

MailResult<FolderSnapshot> snapshot_folder(ImapOps& ops, std::string_view key);

}  // namespace quenrift_mail_core::imap
