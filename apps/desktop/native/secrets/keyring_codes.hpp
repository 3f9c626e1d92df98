#pragma once
// What the page is told when the keyring could not be used: one code per kind of failure, which the
// page translates into what the person can do about it.

#include <string_view>

#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets {

// The code of a failure of one of the keyring kinds ("keyring_locked", ...), or empty for NotFound and Other.
std::string_view keyring_code(BackendFailure::Kind kind);
// True for the texts keyring_code gives.
bool is_keyring_code(std::string_view text);

}  // namespace desktop_lib::secrets
