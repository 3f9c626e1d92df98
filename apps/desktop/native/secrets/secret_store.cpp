/*
 * Reads consult the cache first and send every account it lacks to the back end in one batch,
 * caching each result that interpret marks cacheable. Writes and deletions change the cache only
 * after the back end has succeeded. process_store builds one store over the Secret Service back
 * end and the process cache, and the free functions forward to it.
 */
#include "secrets/secret_store.hpp"

#include <optional>

#include "secrets/secret_service_backend.hpp"

namespace desktop_lib::secrets {

SecretResult SecretStore::get_password(std::string_view account) {
  return std::move(get_passwords({std::string(account)}).front());
}

std::vector<SecretResult> SecretStore::get_passwords(const std::vector<std::string>& accounts) {
  // All cache hits are gathered under a single with_entries call; each hit is copied out, so the
  // cache keeps its entry.
  std::vector<std::optional<SecretResult>> cached(accounts.size());
  cache_.with_entries([&](Cache::Entries& entries) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (auto it = entries.find(accounts[i]); it != entries.end()) cached[i] = it->second;
    }
  });
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!cached[i]) missing.push_back(accounts[i]);
  }
  std::vector<std::expected<std::string, BackendFailure>> looked_up;
  // Example: accounts {a, b, c} with only b cached send {a, c}; looked_up[0] then belongs to a and
  // looked_up[1] to c, which is the order the loop below consumes them in.
  if (!missing.empty()) looked_up = backend_.lookup_all(missing);

  std::vector<SecretResult> results;
  results.reserve(accounts.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (cached[i]) {
      results.push_back(std::move(*cached[i]));
      continue;
    }
    // An account listed twice and not cached is looked up twice, and the later result is the one
    // left in the cache.
    ReadOutcome outcome = interpret(std::move(looked_up[next++]));
    if (outcome.cacheable) {
      cache_.with_entries([&](Cache::Entries& entries) { entries.insert_or_assign(accounts[i], outcome.result); });
    }
    results.push_back(std::move(outcome.result));
  }
  return results;
}

std::optional<SecretResult> SecretStore::cached(std::string_view account) {
  std::optional<SecretResult> entry;
  cache_.with_entries([&](Cache::Entries& entries) {
    if (auto it = entries.find(std::string(account)); it != entries.end()) entry = it->second;
  });
  return entry;
}

SecretStatus SecretStore::set_password(std::string_view account, std::string_view secret) {
  // The cache is written only once the keyring has accepted the secret, so it never holds a value
  // the keyring refused.
  if (auto stored = backend_.store(account, secret); !stored) return std::unexpected(failure_text(stored.error()));
  cache_.with_entries(
      [&](Cache::Entries& entries) { entries.insert_or_assign(std::string(account), SecretResult(std::string(secret))); });
  return {};
}

SecretStatus SecretStore::delete_password(std::string_view account) {
  // An item already absent counts as deleted, so its cache entry is dropped in that case too.
  if (auto removed = backend_.remove(account); !removed && removed.error().kind != BackendFailure::NotFound) {
    return std::unexpected(failure_text(removed.error()));
  }
  cache_.with_entries([&](Cache::Entries& entries) { entries.erase(std::string(account)); });
  return {};
}

SecretStatus SecretStore::unlock_keyring() {
  if (auto unlocked = backend_.unlock(); !unlocked) return std::unexpected(failure_text(unlocked.error()));
  return {};
}

SecretStore& process_store() {
  // Never freed, so it outlives every caller.
  static SecretStore* const store = new SecretStore(secret_service_backend(), cache::CACHE());
  return *store;
}

SecretResult get_password(std::string_view account) { return process_store().get_password(account); }

SecretStatus set_password(std::string_view account, std::string_view secret) {
  return process_store().set_password(account, secret);
}

SecretStatus delete_password(std::string_view account) { return process_store().delete_password(account); }

SecretStatus unlock_keyring() { return process_store().unlock_keyring(); }

}  // namespace desktop_lib::secrets
