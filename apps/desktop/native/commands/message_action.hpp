#pragma once
// One user action on one message: read/unread and star/unstar as server flags, junk, trash, archive and
// back-to-inbox as server moves. The server changes first; the store follows only once it has.

#include <cstdint>
#include <expected>
#include <string>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

inline constexpr char kUpdatingInterrupted[] = "Updating the message was interrupted.";
inline constexpr char kMovingInterrupted[] = "Moving the message was interrupted.";

struct MessageActionRequest {
  std::string account_id;
  std::string mailbox;  // blank means INBOX
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  std::string action;
};

std::expected<MessageActionRequest, std::string> message_action_request(const Arguments& args);

std::expected<void, CommandError> message_action(App& app, const MessageActionRequest& request);

}  // namespace desktop_lib::commands
