#pragma once
// The one piece of process-wide keyring state: after a call ran out of time (call_bound.hpp), the
// service counts as hung for kQuietAfterTimeout, and calls made within it fail at once instead of
// waiting again. A later call tries the service afresh.

#include <chrono>

namespace desktop_lib::secrets::libsecret {

inline constexpr std::chrono::seconds kQuietAfterTimeout{20};

// True while the quiet time after a time-out lasts.
bool service_hung();
// Starts the quiet time from now.
void mark_hung();
// Tests only: forgets that the service timed out.
void reset_hung_service();

}  // namespace desktop_lib::secrets::libsecret
