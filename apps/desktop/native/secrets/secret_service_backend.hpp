#pragma once
// The freedesktop Secret Service (through libsecret) as the program's keychain. Items carry the
// attributes service "Quenrift" and account <keychain account text>, plus a label naming the account,
// which the service requires; neither is secret. Values are stored as raw bytes.

#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets {

// One per process, never freed.
SecretBackend& secret_service_backend();

}  // namespace desktop_lib::secrets
