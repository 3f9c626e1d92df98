#pragma once
// The process-wide cache of the secret store: keychain account text → the last known result of reading
// it. Which results go in is cache_policy.hpp's rule. Unusable for good once a holder ended abnormally;
// the store then bypasses it without saying so.

#include <expected>
#include <string>
#include <unordered_map>

#include "runtime/poisonable_mutex.hpp"

namespace desktop_lib::secrets {

using SecretResult = std::expected<std::string, std::string>;

class Cache {
public:
  using Entries = std::unordered_map<std::string, SecretResult>;

  // Runs `use` on the entries under the lock. Returns false, without running it, when the cache is unusable.
  template <class Use>
  bool with_entries(Use&& use) {
    auto guard = mutex_.lock();
    if (!guard) return false;
    use(entries_);
    return true;
  }

  bool usable() const { return !mutex_.poisoned(); }

private:
  PoisonableMutex mutex_;
  Entries entries_;
};

namespace cache {
// The cache of the process's own store; created on first use and never freed, because worker threads
// may still read secrets while the process exits.
Cache& CACHE();
}  // namespace cache

}  // namespace desktop_lib::secrets
