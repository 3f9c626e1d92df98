/*
 * Maps each keyring failure kind to the code the page is given; six kinds have a code, while
 * NotFound and Other map to empty. is_keyring_code accepts exactly those six codes.
 */
#include "secrets/keyring_codes.hpp"

namespace desktop_lib::secrets {

std::string_view keyring_code(BackendFailure::Kind kind) {
  switch (kind) {
    case BackendFailure::Locked:
      return "keyring_locked";
    case BackendFailure::NoDefault:
      return "keyring_no_default";
    case BackendFailure::Dismissed:
      return "keyring_dismissed";
    case BackendFailure::NoProvider:
      return "keyring_missing";
    case BackendFailure::Unreachable:
      return "keyring_unreachable";
    case BackendFailure::TimedOut:
      return "keyring_timeout";
    case BackendFailure::NotFound:
    case BackendFailure::Other:
      break;
  }
  // An empty view, which the page cannot mistake for a code.
  return {};
}

bool is_keyring_code(std::string_view text) {
  // Lists every kind that has a code, so no other text passes.
  for (auto kind : {BackendFailure::Locked, BackendFailure::NoDefault, BackendFailure::Dismissed, BackendFailure::NoProvider,
                    BackendFailure::Unreachable, BackendFailure::TimedOut}) {
    if (text == keyring_code(kind)) return true;
  }
  return false;
}

}  // namespace desktop_lib::secrets
