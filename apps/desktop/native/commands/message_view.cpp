/*
 * Converts stored message rows into the views the page receives, and converts those views to JSON.
 * Header fields are decoded, previews are cleaned again, and rows whose UIDs fall outside 32 bits
 * are dropped so the casts are exact.
 */
#include "commands/message_view.hpp"

#include <limits>

#include <quenrift/mail/text.hpp>

namespace desktop_lib::commands {
namespace {

namespace text = quenrift_mail_core::text;

// UIDs are stored as int64; negative values, or values above 4294967295, fail this check.
bool fits_u32(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max(); }

// Stored previews may predate today's cleaning, so they are cleaned again on the way out.
std::string shown_preview(const std::string& stored) {
  std::string cleaned = text::strip_preamble(text::clean_preview_markup(text::decode_header(stored)));
  // A preview that cleans down to nothing, or that still looks like raw MIME, is shown blank
  // rather than as markup.
  if (cleaned.empty() || text::looks_like_mime(cleaned)) return "";
  return text::squash_preview(cleaned);
}

}  // namespace

std::vector<MessageView> message_view(const std::vector<db::MessageRecord>& rows) {
  std::vector<MessageView> views;
  views.reserve(rows.size());
  for (const db::MessageRecord& row : rows) {
    // Both checks guard the static_casts below, which would otherwise wrap out-of-range values.
    if (!fits_u32(row.uid) || !fits_u32(row.uid_validity)) continue;
    std::optional<std::string> sender_name;
    if (row.sender_name) {
      std::string decoded = text::decode_header(*row.sender_name);
      // A name that decodes to empty becomes none, so the page receives null rather than an empty
      // string.
      if (!decoded.empty()) sender_name = std::move(decoded);
    }
    views.push_back(MessageView{row.account_id, row.mailbox, static_cast<std::uint32_t>(row.uid),
                                static_cast<std::uint32_t>(row.uid_validity), text::decode_header(row.subject),
                                std::move(sender_name), row.sender_email, row.received_at, row.unread, row.flagged,
                                shown_preview(row.preview), row.has_attachments});
  }
  return views;
}

// Keys are camelCase to match what the page reads; every field is always present.
quenrift_mail_core::json::Value to_json(const MessageView& view) {
  quenrift_mail_core::json::Value out = quenrift_mail_core::json::Value::object();
  out["accountId"] = view.account_id;
  out["mailbox"] = view.mailbox;
  out["uid"] = view.uid;
  out["uidValidity"] = view.uid_validity;
  out["subject"] = view.subject;
  out["senderName"] = view.sender_name ? quenrift_mail_core::json::Value(*view.sender_name) : nullptr;
  out["senderEmail"] = view.sender_email;
  out["receivedAt"] = view.received_at;
  out["unread"] = view.unread;
  out["flagged"] = view.flagged;
  out["preview"] = view.preview;
  out["hasAttachments"] = view.has_attachments;
  return out;
}

quenrift_mail_core::json::Value to_json(const std::vector<MessageView>& views) {
  quenrift_mail_core::json::Value out = quenrift_mail_core::json::Value::array();
  // Each view becomes one element, in the same order as the vector.
  for (const MessageView& view : views) out.push_back(to_json(view));
  return out;
}

}  // namespace desktop_lib::commands
