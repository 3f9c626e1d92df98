/*
 * Checks a folder key against a fixed list of eight names, and turns a stored account row into
 * IMAP settings. Each failure becomes a CommandError the dispatcher can answer with.
 */
#include "commands/folders.hpp"

#include <algorithm>
#include <array>

namespace desktop_lib::commands {
namespace {

constexpr std::array<std::string_view, 8> kFolderKeys{"inbox", "unread", "starred", "sent",
                                                      "drafts", "archive", "junk", "trash"};

}  // namespace

std::expected<std::string, CommandError> normalize_folder(std::string_view text) {
  // A linear search over eight entries with exact matching, so "Inbox" or " inbox" is rejected.
  if (std::find(kFolderKeys.begin(), kFolderKeys.end(), text) == kFolderKeys.end())
    return std::unexpected(CommandError::InvalidFolder);
  return std::string(text);
}

std::expected<quenrift_mail_core::ImapSettings, CommandError> imap_settings(const db::AccountRecord& account) {
  using quenrift_mail_core::ImapSecurity;
  using quenrift_mail_core::MailError;
  // An unreadable security text is reported as the mail library's InvalidSecurity, the same error
  // a bad saved account gives.
  std::optional<ImapSecurity> security = ImapSecurity::parse(account.imap_security);
  if (!security) return std::unexpected(CommandError(MailError::InvalidSecurity));
  quenrift_mail_core::ImapSettings settings{account.imap_host, account.username, account.imap_port, *security};
  // The MailError from validate is wrapped unchanged rather than folded into one code, so the page
  // sees the specific reason.
  if (auto valid = settings.validate(); !valid) return std::unexpected(CommandError(valid.error()));
  return settings;
}

}  // namespace desktop_lib::commands
