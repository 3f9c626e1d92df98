#pragma once
// The time bound of one call to the Secret Service.
//
// A keyring daemon that stopped answering would otherwise hold the caller for the bus's own time-out
// (25 s) on every call. Each call gets a cancellable that a timer thread cancels once the call has run
// for kCallBound. A call that ran out of time makes the service count as hung for a while
// (quiet_after_timeout.hpp), and calls made meanwhile are not made at all.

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

}  // namespace desktop_lib::secrets::libsecret
