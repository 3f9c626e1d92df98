#pragma once
// Where secrets are kept: one item per keychain account text. The secret store above it adds the cache
// and turns these outcomes into the texts its callers see.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_lib::secrets {

struct BackendFailure {
  enum Kind : std::uint8_t {
    NotFound,     // no item for the account
    // The kinds below may change without our doing (a keyring started, unlocked, answering again),
    // so no read that ends in one is remembered.
    Locked,       // the item or its keyring is locked
    NoDefault,    // there is no default keyring to create items in (deleted, or never made)
    Dismissed,    // the keyring asked to be unlocked and the person dismissed the request
    NoProvider,   // nothing on the session bus offers the Secret Service
    Unreachable,  // the session bus itself could not be reached
    TimedOut,     // the service did not answer within the bound of one call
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
  // The same for several accounts at once, in their order. A back end that can read them together does;
  // this one reads them one after another.
  virtual std::vector<std::expected<std::string, BackendFailure>> lookup_all(const std::vector<std::string>& accounts) {
    std::vector<std::expected<std::string, BackendFailure>> found;
    found.reserve(accounts.size());
    for (const std::string& account : accounts) found.push_back(lookup(account));
    return found;
  }
  // Creates the item or replaces its value; afterwards exactly one item holds the account.
  virtual std::expected<void, BackendFailure> store(std::string_view account, std::string_view secret) = 0;
  // NotFound when nothing was there.
  virtual std::expected<void, BackendFailure> remove(std::string_view account) = 0;
  // Asks the keyring to unlock what the program keeps its secrets in, with the desktop's own request, and
  // waits for the person: this call alone has no time bound. Succeeds at once when nothing is locked;
  // Dismissed when the person closed the request.
  virtual std::expected<void, BackendFailure> unlock() = 0;
};

}  // namespace desktop_lib::secrets
