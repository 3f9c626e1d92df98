/*
 * Keeps one counter per account in a map: begin creates a zero entry on first sight and then
 * increments it, while current only looks up and never inserts.
 */
#include "sync_gate/sync_gate.hpp"

#include <limits>

namespace desktop_lib::sync_gate {

std::uint64_t SyncGate::begin(std::string_view account_id) {
  auto found = generations_.find(std::string(account_id));
  if (found == generations_.end()) found = generations_.emplace(std::string(account_id), 0).first;
  // At the maximum the counter stays where it is, so every later begin returns the same generation
  // as the one before.
  if (found->second != std::numeric_limits<std::uint64_t>::max()) ++found->second;
  return found->second;
}

bool SyncGate::current(std::string_view account_id, std::uint64_t generation) const {
  auto found = generations_.find(std::string(account_id));
  return found != generations_.end() && found->second == generation;
}

}  // namespace desktop_lib::sync_gate
