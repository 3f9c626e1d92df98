#pragma once
// Warming the body cache ahead of reading: up to eight messages per request, one IMAP session per account
// folder, nothing marked seen. A request naming other messages supersedes a running one, which stops at its
// next check; a request naming the same messages as the running one ends at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/imap.hpp>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

inline constexpr std::size_t kPreloadLimit = 8;

struct PreloadMessage {
  std::string account_id;
  std::string mailbox;  // blank means INBOX
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
};

struct PreloadRequest {
  std::vector<PreloadMessage> messages;
};

// The messages of one account folder.
struct PreloadGroup {
  std::string account;
  std::string mailbox;
  std::vector<std::uint32_t> uids;  // first-seen order, no repeats
  std::uint32_t uid_validity = 0;
};

std::expected<PreloadRequest, std::string> preload_request(const Arguments& args);

// The groups of the first eight usable entries, in first-seen order.
std::vector<PreloadGroup> preload_groups(const std::vector<PreloadMessage>& messages);
// One text naming exactly these groups (fields joined by U+001F, groups by U+001E).
std::string preload_key(const std::vector<PreloadGroup>& groups);

using PreloadHandle = std::shared_ptr<Poisonable<PreloadControl>>;

// True while the run of `generation` is the active one; a poisoned control says stop.
bool preload_is_current(const PreloadHandle& control, std::uint64_t generation);

// One session reading the bodies of `uids` while the run is current. Blocking.
quenrift_mail_core::MailResult<std::vector<quenrift_mail_core::imap::PrefetchedBody>> preload_group(
    const quenrift_mail_core::ImapSettings& settings, const quenrift_mail_core::MailLogin& login,
    std::string_view mailbox, std::uint32_t uid_validity, std::vector<std::uint32_t> uids,
    const PreloadHandle& control, std::uint64_t generation, const quenrift_mail_core::net::NetTimeouts& timeouts = {});

std::expected<void, CommandError> preload_messages(App& app, const PreloadRequest& request);

}  // namespace desktop_lib::commands
