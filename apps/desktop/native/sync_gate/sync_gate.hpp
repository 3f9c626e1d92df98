#pragma once
// Per-account refresh generations. A refresh records the generation its `begin` returned and may store its
// results only while that is still the account's generation: whatever began later for the same account (a
// newer refresh, the account's deletion) makes the earlier results disappear instead of landing in the store.
// Generations live only in memory; every start begins with an empty gate.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace desktop_lib::sync_gate {

class SyncGate {
public:
  // The account's new generation: one more than before (never seen counts as 0), saturating at 2^64 - 1.
  std::uint64_t begin(std::string_view account_id);
  // True when the account has an entry equal to `generation`. Ids compare exactly.
  bool current(std::string_view account_id, std::uint64_t generation) const;

private:
  std::unordered_map<std::string, std::uint64_t> generations_;
};

}  // namespace desktop_lib::sync_gate
