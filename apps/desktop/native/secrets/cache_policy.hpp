#pragma once
// What a read of the keyring answers, and whether the answer is remembered. A locked keyring or an
// unreachable service may be fixed outside the program (unlocked, started), so those answers are not
// kept; every other answer is, a missing item included.

#include <expected>
#include <string>

#include "secrets/secret_backend.hpp"
#include "secrets/secret_cache.hpp"

namespace desktop_lib::secrets {

inline constexpr char kPasswordRequired[] = "password_required";

struct ReadOutcome {
  SecretResult result;
  bool cacheable;
};

// A read's result: the secret; "password_required" for a missing item or data that is not UTF-8; the
// keyring code of a keyring failure; otherwise the service's own text.
ReadOutcome interpret(std::expected<std::string, BackendFailure> looked_up);

// What callers see of a failed write or removal: the code of a keyring kind, else the service's text.
std::string failure_text(BackendFailure failure);

}  // namespace desktop_lib::secrets
