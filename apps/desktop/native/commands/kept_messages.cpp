/*
 * A small cache of raw messages guarded by one mutex. keep puts a message at the front, replacing
 * any entry with the same key, then drops entries from the back until both the count and byte
 * limits hold. find hands back the shared copy without moving it, so eviction order follows when
 * each message was kept, not when it was last read.
 */
#include "commands/kept_messages.hpp"

#include <algorithm>

namespace desktop_lib::commands {

std::shared_ptr<const std::string> KeptMessages::keep(KeptMessageKey key, std::string raw) {
  auto shared = std::make_shared<const std::string>(std::move(raw));
  // Checked before locking: a message larger than max_bytes could never fit, so it is handed back
  // without touching the list.
  if (shared->size() > max_bytes_) return shared;
  std::lock_guard lock(mutex_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
  if (same != entries_.end()) {
    // Removing the old entry first keeps keys unique and keeps bytes_ equal to the sum of the
    // sizes in the list.
    bytes_ -= same->raw->size();
    entries_.erase(same);
  }
  bytes_ += shared->size();
  entries_.push_front(Entry{std::move(key), shared});
  // With the default limit of 4, keeping a fifth new key drops the oldest entry, as does any keep
  // that pushes the byte total over the limit.
  while (entries_.size() > max_messages_ || bytes_ > max_bytes_) {
    bytes_ -= entries_.back().raw->size();
    entries_.pop_back();
  }
  return shared;
}

std::shared_ptr<const std::string> KeptMessages::find(const KeptMessageKey& key) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
  return found == entries_.end() ? nullptr : found->raw;
}

}  // namespace desktop_lib::commands
