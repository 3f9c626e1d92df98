#pragma once
// Stored message rows as the page receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "db/messages.hpp"

namespace desktop_lib::commands {

struct MessageView {
  std::string account_id;
  std::string mailbox;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  std::string subject;
  std::optional<std::string> sender_name;
  std::string sender_email;
  std::string received_at;
  bool unread = false;
  bool flagged = false;
  std::string preview;
  bool has_attachments = false;

  friend bool operator==(const MessageView&, const MessageView&) = default;
};

// Same order; rows whose UID or UID validity does not fit 32 bits are left out.
std::vector<MessageView> message_view(const std::vector<db::MessageRecord>& rows);

quenrift_mail_core::json::Value to_json(const MessageView& view);
quenrift_mail_core::json::Value to_json(const std::vector<MessageView>& views);

}  // namespace desktop_lib::commands
