#pragma once
// The raw messages read last whose files the reader lists, kept in memory so that previewing or opening
// those files takes them from the one download instead of reading the whole message again for each.
// A message is named by its account, server, folder, UIDVALIDITY and UID: IMAP never changes the content
// of a message under one UID while the UIDVALIDITY stays, so a kept copy is the server's.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <quenrift/mail/account.hpp>

namespace desktop_lib::commands {

struct KeptMessageKey {
  std::string account_id;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string mailbox;  // effective: trimmed, blank given as INBOX
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;

  friend bool operator==(const KeptMessageKey&, const KeptMessageKey&) = default;
};

inline KeptMessageKey kept_message_key(std::string_view account_id, const quenrift_mail_core::ImapSettings& settings,
                                       std::string_view mailbox, std::uint32_t uid_validity, std::uint32_t uid) {
  return KeptMessageKey{std::string(account_id), settings.host, settings.port, settings.username,
                        std::string(mailbox), uid_validity, uid};
}

class KeptMessages {
public:
  // At most this many messages and bytes in all; the one kept last stays, the oldest go first. A message
  // larger than max_bytes alone is not kept.
  explicit KeptMessages(std::size_t max_messages = 4, std::size_t max_bytes = 64u << 20)
      : max_messages_(max_messages), max_bytes_(max_bytes) {}

  // Keeps `raw` and hands it back shared (also when it is too large to keep).
  std::shared_ptr<const std::string> keep(KeptMessageKey key, std::string raw);
  // The kept message, shared so that reading it holds no lock; none when it is not kept.
  std::shared_ptr<const std::string> find(const KeptMessageKey& key);

private:
  struct Entry {
    KeptMessageKey key;
    std::shared_ptr<const std::string> raw;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // newest first
  std::size_t bytes_ = 0;
  std::size_t max_messages_;
  std::size_t max_bytes_;
};

}  // namespace desktop_lib::commands
