/*
 * Maps a keyring lookup to the answer callers get and whether it may be cached: failures other
 * than a missing item or the service's own text are left uncached.
 */
#include "secrets/cache_policy.hpp"

#include <quenrift/mail/utf8.hpp>

#include "secrets/keyring_codes.hpp"

namespace desktop_lib::secrets {

ReadOutcome interpret(std::expected<std::string, BackendFailure> looked_up) {
  if (looked_up) {
    // Bytes that are not UTF-8 are answered like a missing item.
    if (!quenrift_mail_core::utf8::valid(*looked_up)) return {std::unexpected(kPasswordRequired), true};
    return {std::move(*looked_up), true};
  }
  const BackendFailure& failure = looked_up.error();
  if (failure.kind == BackendFailure::NotFound) return {std::unexpected(kPasswordRequired), true};
  if (failure.kind == BackendFailure::Other) return {std::unexpected(failure.text), true};
  return {std::unexpected(std::string(keyring_code(failure.kind))), false};
}

std::string failure_text(BackendFailure failure) {
  // An empty code means the kind has no keyring code, so the service's own text is given.
  if (const std::string_view code = keyring_code(failure.kind); !code.empty()) return std::string(code);
  return std::move(failure.text);
}

}  // namespace desktop_lib::secrets
