#pragma once
// The stored folder view of one account, or of every account, without asking the server.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/command_error.hpp"
#include "commands/message_view.hpp"

namespace desktop_lib::commands {

// `account_id` is trimmed; empty means every account. `folder` none means "inbox".
std::expected<std::vector<MessageView>, CommandError> list_messages(AppState& state, std::string_view account_id,
                                                                    std::optional<std::string_view> folder);

}  // namespace desktop_lib::commands
