#pragma once
// An in-memory SecretBackend for tests: counts the calls it receives and can be told to fail.

#include <map>
#include <optional>
#include <string>

#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets {

class MemoryBackend final : public SecretBackend {
public:
  std::expected<std::string, BackendFailure> lookup(std::string_view account) override;
  std::expected<void, BackendFailure> store(std::string_view account, std::string_view secret) override;
  std::expected<void, BackendFailure> remove(std::string_view account) override;
  std::expected<void, BackendFailure> unlock() override;

  std::map<std::string, std::string, std::less<>> items;  // account → stored bytes
  std::optional<BackendFailure> fail_next;                 // the next call of any kind gives this
  int lookups = 0;
  int stores = 0;
  int removes = 0;
  int unlocks = 0;

private:
  std::optional<BackendFailure> take_failure();
};

}  // namespace desktop_lib::secrets
