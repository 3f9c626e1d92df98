#pragma once
// Reading items from the Secret Service in few round trips: the service opened with its session, and any
// number of searches sent at once, with the secrets of every unlocked item they found then loaded in one
// more call. A keyring that answers each call slowly then costs the same two rounds for one item or for
// every account's, instead of one round per call in turn. Everything runs within one call's bound.

#include <libsecret/secret.h>

#include <expected>
#include <string>
#include <vector>

#include "secrets/call_bound.hpp"
#include "secrets/libsecret_handles.hpp"
#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets::libsecret {

// The service, opened (and its session set up) within the call's bound.
std::expected<ServicePtr, BackendFailure> open_service(BoundedCall& call);

// What one search found.
struct FoundItems {
  std::vector<std::string> secrets;  // of the unlocked items, in the order the service listed them
  bool locked = false;               // some items found are locked, and their secrets unread
};

// Every search of `searches` (attribute tables of `schema`), and the secrets of what they found. A
// failure of any call fails the whole read (the call's failure: logged, and the service marked hung when
// the bound ran out).
std::expected<std::vector<FoundItems>, BackendFailure> read_items(BoundedCall& call, SecretService* service,
                                                                  const SecretSchema& schema,
                                                                  const std::vector<GHashTable*>& searches);

}  // namespace desktop_lib::secrets::libsecret
