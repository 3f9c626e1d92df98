#pragma once
// Folder refresh: brings one folder view of one account, or of every account, up to date with the server,
// announces new unread inbox mail with one "quenrift://mail-arrived" event, and answers the fresh view.
// Accounts are refreshed one after another; each one's IMAP work runs on the blocking pool while no lock is
// held, and its results are stored only when the sync gate says nothing overtook it.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "commands/app.hpp"
#include "commands/command_error.hpp"
#include "commands/message_view.hpp"
#include "db/messages.hpp"

namespace desktop_lib::commands {

inline constexpr char kMailArrivedEvent[] = "quenrift://mail-arrived";
inline constexpr char kRefreshInterrupted[] = "The mailbox refresh was interrupted.";

// The new-mail event's payload: the count of all arrivals of one refresh, and the first three of them.
struct MailArrived {
  std::uint64_t count = 0;
  std::vector<db::InboxArrival> messages;
};

MailArrived mail_arrived(const std::vector<db::InboxArrival>& arrivals);
quenrift_mail_core::json::Value to_json(const MailArrived& payload);

// The accounts whose refresh one caller (the inbox poller) has under way. That caller starts no second
// refresh of an account still in here, so that its own refreshes never overtake one another at the gate.
class RunningRefreshes {
public:
  // False when `account_id` is already under way; otherwise it is from now on.
  bool claim(const std::string& account_id);
  void release(const std::string& account_id);

private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

// `account_id` empty or blank means every account; `folder` none means "inbox". With `running`, accounts
// it holds already are left out, as if they were not there.
std::expected<std::vector<MessageView>, CommandError> refresh_inbox(App& app, std::string_view account_id,
                                                                    std::optional<std::string_view> folder,
                                                                    RunningRefreshes* running = nullptr);

// The part of a refresh for one account: its new unread inbox messages, or why it failed.
std::expected<std::vector<db::InboxArrival>, CommandError> refresh_account(App& app, std::string_view account_id,
                                                                           std::string_view folder_key);

}  // namespace desktop_lib::commands
