#pragma once
// Where secrets are kept: one item per keychain account text. The secret store above it adds the cache
// and turns these outcomes into the texts its callers see.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace desktop_lib::secrets {

struct BackendFailure {
  enum Kind : std::uint8_t {
    NotFound,   // no item for the account
    Locked,     // the item exists but its keyring stayed locked; may change without our doing
    Transport,  // the service could not be reached; may change without our doing
    Other,
  };
  Kind kind;
  std::string text;  // never empty, never carries a secret
};

class SecretBackend {
public:
  virtual ~SecretBackend() = default;
  // The stored bytes, unchanged (they need not be UTF-8).
  virtual std::expected<std::string, BackendFailure> lookup(std::string_view account) = 0;
  // Creates the item or replaces its value; afterwards exactly one item holds the account.
  virtual std::expected<void, BackendFailure> store(std::string_view account, std::string_view secret) = 0;
  // NotFound when nothing was there.
  virtual std::expected<void, BackendFailure> remove(std::string_view account) = 0;
};

}  // namespace desktop_lib::secrets
