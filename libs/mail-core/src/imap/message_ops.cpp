#include "imap/message_ops.hpp"

#include "quenrift/mail/imap.hpp"
#include "quenrift/mail/utf8.hpp"

namespace quenrift_mail_core::imap {
namespace {

MailError sentence(const char* text) { return MailError::other(text); }

// Validates, logs in, confirms the folder, runs `work`, logs out.
template <class Work>
MailResult<void> on_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                            std::uint32_t uid_validity, const net::NetTimeouts& timeouts, Work&& work) {
  if (auto valid = settings.validate(); !valid) return valid;
  std::string mailbox = folder_or_inbox(folder);
  return with_connection(settings, login, timeouts, [&](ImapOps& ops) -> MailResult<void> {
    if (auto confirmed = confirm_mailbox(ops, mailbox, uid_validity); !confirmed) return confirmed;
    return work(ops);
  });
}

}  // namespace

std::string folder_or_inbox(std::string_view folder) {
  return utf8::is_blank(folder) ? std::string("INBOX") : std::string(folder);
}

MailResult<void> confirm_mailbox(ImapOps& ops, std::string_view folder, std::uint32_t uid_validity) {
  auto status = ops.select(folder);
  if (!status) return std::unexpected(status.error());
  if (!status->uid_validity) return fail(sentence("The server did not report UIDVALIDITY."));
  if (uid_validity == 0 || *status->uid_validity != uid_validity) return fail(MailError::MailboxChanged);
  return {};
}

MailResult<void> check_login(const ImapSettings& settings, const MailLogin& login, const net::NetTimeouts& timeouts) {
  if (auto valid = settings.validate(); !valid) return valid;
  return with_connection(settings, login, timeouts, [](ImapOps&) -> MailResult<void> { return {}; });
}

MailResult<void> flag_seen(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                           std::uint32_t uid_validity, std::uint32_t uid, const net::NetTimeouts& timeouts) {
  if (uid == 0) return fail(sentence("That message has no IMAP UID."));
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_store_flag(uid, Flag::Seen, true); });
}

MailResult<void> set_message_flag(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                                  std::uint32_t uid_validity, std::uint32_t uid, std::string_view flag, bool add,
                                  const net::NetTimeouts& timeouts) {
  if (uid == 0 || (flag != "Seen" && flag != "Flagged")) return fail(sentence("That message flag is not available."));
  Flag which = flag == "Seen" ? Flag::Seen : Flag::Flagged;
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_store_flag(uid, which, add); });
}

MailResult<void> move_message(const ImapSettings& settings, const MailLogin& login, std::string_view folder,
                              std::uint32_t uid_validity, std::uint32_t uid, std::string_view target,
                              const net::NetTimeouts& timeouts) {
  std::string_view trimmed = utf8::trim(target);
  if (uid == 0 || trimmed.empty()) return fail(sentence("That message cannot be moved."));
  if (auto valid = settings.validate(); !valid) return valid;
  if (folder_or_inbox(folder) == trimmed) return {};  // already there
  return on_message(settings, login, folder, uid_validity, timeouts,
                    [&](ImapOps& ops) { return ops.uid_move_to(uid, trimmed); });
}

}  // namespace quenrift_mail_core::imap
