#pragma once
// The program's account secrets (IMAP and SMTP passwords, OAuth refresh tokens), one item per keychain
// account text, with a process-wide cache of the last known result for each item. The store knows
// nothing of accounts: callers compose the keychain account text and interpret the results.
//
// Failures are texts: "password_required" for a missing item or one whose data is not UTF-8; a keyring
// code ("keyring_locked", "keyring_no_default", "keyring_missing", "keyring_unreachable",
// "keyring_dismissed", "keyring_timeout", see keyring_codes.hpp) when the keyring could not be used, its own text having gone
// to the log; otherwise the secret service's own message (never empty, never carrying a secret).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/cache_policy.hpp"
#include "secrets/secret_backend.hpp"
#include "secrets/secret_cache.hpp"

namespace desktop_lib::secrets {

using SecretStatus = std::expected<void, std::string>;

// A secret store over one back end and one cache. The free functions below use the system's Secret
// Service and cache::CACHE(); tests build their own over an in-memory back end.
class SecretStore {
public:
  SecretStore(SecretBackend& backend, Cache& cache) : backend_(backend), cache_(cache) {}

  SecretResult get_password(std::string_view account);
  // get_password for several accounts, in their order; those the cache does not hold are read from the
  // keyring together (see SecretBackend::lookup_all).
  std::vector<SecretResult> get_passwords(const std::vector<std::string>& accounts);
  // What the cache holds for the account, without asking the keyring.
  std::optional<SecretResult> cached(std::string_view account);
  SecretStatus set_password(std::string_view account, std::string_view secret);
  SecretStatus delete_password(std::string_view account);
  // Asks the keyring to unlock, waiting for the person (see SecretBackend::unlock).
  SecretStatus unlock_keyring();

private:
  SecretBackend& backend_;
  Cache& cache_;
};

SecretStore& process_store();

SecretResult get_password(std::string_view account);
SecretStatus set_password(std::string_view account, std::string_view secret);
SecretStatus delete_password(std::string_view account);
SecretStatus unlock_keyring();

}  // namespace desktop_lib::secrets
