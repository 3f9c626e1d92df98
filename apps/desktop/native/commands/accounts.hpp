#pragma once
// The account list, the folder counts and the address suggestions: the lists the mail and settings
// windows show. Each runs on the main thread and takes the store lock once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "commands/account_view.hpp"
#include "commands/app.hpp"
#include "icloud/account_cards.hpp"

namespace desktop_lib::commands {

struct FolderCounts {
  std::int64_t inbox = 0;
  std::int64_t unread = 0;
  std::int64_t starred = 0;
  std::int64_t sent = 0;
  std::int64_t drafts = 0;
  std::int64_t archive = 0;
  std::int64_t junk = 0;
  std::int64_t trash = 0;
  bool operator==(const FolderCounts&) const = default;
};

struct ContactView {
  std::string email;
  std::string display_name;
  std::int64_t seen_count = 1;
  bool operator==(const ContactView&) const = default;
};

quenrift_mail_core::json::Value to_json(const FolderCounts& counts);
quenrift_mail_core::json::Value to_json(const std::vector<ContactView>& contacts);

// The card store, account secrets and signing team the commands of `app` share accounts through.
icloud::CardContext card_context(App& app);

std::expected<std::vector<AccountView>, CommandError> list_accounts(App& app);
// `account_id` trimmed; empty counts every account.
std::expected<FolderCounts, CommandError> list_folder_counts(AppState& state, std::string_view account_id);
std::expected<std::vector<ContactView>, CommandError> list_contacts(AppState& state);

}  // namespace desktop_lib::commands
