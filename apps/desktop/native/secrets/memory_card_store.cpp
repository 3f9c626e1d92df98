/*
 * Keeps cards in a map keyed by (group, sync key).
 */
#include "secrets/memory_card_store.hpp"

namespace desktop_lib::secrets {

std::vector<std::string> MemoryCardStore::find_all(std::string_view group) {
  std::vector<std::string> found;
  // A failed search looks the same as an empty group.
  if (fail_search) return found;
  for (const auto& [where, bytes] : items) {
    if (where.first == group) found.push_back(bytes);
  }
  return found;
}

bool MemoryCardStore::put(std::string_view group, std::string_view sync_key, std::string_view bytes) {
  ++puts;
  // Overwrites any card with the same key and always reports success.
  items[{std::string(group), std::string(sync_key)}] = std::string(bytes);
  return true;
}

bool MemoryCardStore::remove(std::string_view group, std::string_view sync_key) {
  // True only when an item was actually erased.
  return items.erase({std::string(group), std::string(sync_key)}) > 0;
}

}  // namespace desktop_lib::secrets
