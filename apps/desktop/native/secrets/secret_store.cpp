#include "secrets/secret_store.hpp"

#include <optional>

#include "secrets/secret_service_backend.hpp"

namespace desktop_lib::secrets {

SecretResult SecretStore::get_password(std::string_view account) {
  std::optional<SecretResult> cached;
  cache_.with_entries([&](Cache::Entries& entries) {
    if (auto it = entries.find(std::string(account)); it != entries.end()) cached = it->second;
  });
  if (cached) return std::move(*cached);

  ReadOutcome outcome = interpret(backend_.lookup(account));
  if (outcome.cacheable) {
    cache_.with_entries([&](Cache::Entries& entries) { entries.insert_or_assign(std::string(account), outcome.result); });
  }
  return std::move(outcome.result);
}

SecretStatus SecretStore::set_password(std::string_view account, std::string_view secret) {
  if (auto stored = backend_.store(account, secret); !stored) return std::unexpected(failure_text(stored.error()));
  cache_.with_entries(
      [&](Cache::Entries& entries) { entries.insert_or_assign(std::string(account), SecretResult(std::string(secret))); });
  return {};
}

SecretStatus SecretStore::delete_password(std::string_view account) {
  if (auto removed = backend_.remove(account); !removed && removed.error().kind != BackendFailure::NotFound) {
    return std::unexpected(failure_text(removed.error()));
  }
  cache_.with_entries([&](Cache::Entries& entries) { entries.erase(std::string(account)); });
  return {};
}

SecretStore& process_store() {
  static SecretStore* const store = new SecretStore(secret_service_backend(), cache::CACHE());
  return *store;
}

SecretResult get_password(std::string_view account) { return process_store().get_password(account); }

SecretStatus set_password(std::string_view account, std::string_view secret) {
  return process_store().set_password(account, secret);
}

SecretStatus delete_password(std::string_view account) { return process_store().delete_password(account); }

}  // namespace desktop_lib::secrets
