#pragma once
// What a Secret Service failure means: libsecret's and GLib's errors sorted into the kinds a person can
// act on (no keyring, not reachable, locked, unlock dismissed, no answer), and the service's own text,
// which goes to the program's log (standard error), never to the page.

#include <libsecret/secret.h>

#include <string_view>

#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets::libsecret {

// The kind of a failure from its error; `timed_out` when our own bound cancelled the call.
BackendFailure::Kind failure_kind(const GError& error, bool timed_out);

// True for the error of a call on a collection that is not there (for instance the default one, when none
// is assigned).
bool missing_collection(const GError& error);

// The failure an error (which may be null) stands for, with the service's text ("error code N" when it
// gave none); takes ownership of the error. Does not log.
BackendFailure describe_failure(GError* error, bool timed_out);

// Writes one line about a keyring failure to the program's log.
void log_failure(std::string_view what, std::string_view text);

}  // namespace desktop_lib::secrets::libsecret
