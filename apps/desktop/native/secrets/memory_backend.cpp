/*
 * Serves lookups, stores, removes and unlocks from a map. Each call bumps its counter, then
 * consumes any armed fail_next before touching the items.
 */
#include "secrets/memory_backend.hpp"

#include <utility>

namespace desktop_lib::secrets {

// std::exchange returns the armed failure and clears it, so one failure applies to exactly one
// call of any kind.
std::optional<BackendFailure> MemoryBackend::take_failure() { return std::exchange(fail_next, std::nullopt); }

std::expected<std::string, BackendFailure> MemoryBackend::lookup(std::string_view account) {
  // Counted before the failure check, so failed calls are counted too.
  ++lookups;
  if (auto failure = take_failure()) return std::unexpected(*failure);
  auto it = items.find(account);
  if (it == items.end()) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});
  return it->second;
}

std::expected<void, BackendFailure> MemoryBackend::store(std::string_view account, std::string_view secret) {
  ++stores;
  if (auto failure = take_failure()) return std::unexpected(*failure);
  // Replaces an existing value, so one account never holds two items.
  items.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

std::expected<void, BackendFailure> MemoryBackend::remove(std::string_view account) {
  ++removes;
  if (auto failure = take_failure()) return std::unexpected(*failure);
  auto it = items.find(account);
  if (it == items.end()) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});
  items.erase(it);
  return {};
}

std::expected<void, BackendFailure> MemoryBackend::unlock() {
  ++unlocks;
  if (auto failure = take_failure()) return std::unexpected(*failure);
  return {};
}

}  // namespace desktop_lib::secrets
