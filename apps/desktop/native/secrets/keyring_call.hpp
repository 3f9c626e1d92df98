#pragma once
// One call to the Secret Service, bounded in time, and what its failure means.
//
// A keyring daemon that stopped answering would otherwise hold the caller for the bus's own time-out
// (25 s) on every call. Each call gets a cancellable that is cancelled once the call has run for
// kCallBound; after such a time-out the service counts as hung, and calls made within kQuietAfterTimeout
// fail at once instead of waiting again. A later call tries the service afresh.
//
// Failures are sorted into the kinds a person can act on (no keyring, not reachable, locked, unlock
// dismissed, no answer); the service's own text goes to the program's log (standard error), never to
// the page.

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "secrets/secret_backend.hpp"

namespace desktop_lib::secrets::libsecret {

inline constexpr std::chrono::milliseconds kCallBound{3000};
inline constexpr std::chrono::seconds kQuietAfterTimeout{20};

class BoundedCall {
public:
  // `what` names the operation in the log ("read", "store", ...); never a secret.
  explicit BoundedCall(std::string_view what);
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // True when the service timed out moments ago: the call must not be made; `skipped_failure()` is its outcome.
  bool skipped() const { return skipped_; }
  BackendFailure skipped_failure() const;
  GCancellable* cancellable() const { return cancellable_; }

  // The failure of the call: takes ownership of `error` (which may be null), logs the service's text,
  // and marks the service hung when the call ran out of time.
  BackendFailure failure(GError* error);

private:
  std::string what_;
  bool skipped_ = false;
  GCancellable* cancellable_ = nullptr;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread timer_;
};

// The kind of a Secret Service failure, from libsecret's or GLib's error; `timed_out` when our own bound
// cancelled the call.
BackendFailure::Kind failure_kind(const GError& error, bool timed_out);

// Writes one line about a keyring failure to the program's log.
void log_failure(std::string_view what, std::string_view text);

// Tests only: forgets that the service timed out.
void reset_hung_service();

}  // namespace desktop_lib::secrets::libsecret
