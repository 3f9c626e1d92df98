/*
 * Bounds one Secret Service call: the constructor skips the call when the service counts as hung,
 * otherwise starts a timer thread that cancels the call's cancellable after kCallBound unless the
 * destructor ends it first; failure then marks the service hung when that timer fired.
 */
#include "secrets/call_bound.hpp"

#include "secrets/keyring_errors.hpp"
#include "secrets/quiet_after_timeout.hpp"

namespace desktop_lib::secrets::libsecret {

BoundedCall::BoundedCall(std::string_view what) : what_(what) {
  if (service_hung()) {
    skipped_ = true;
    return;
  }
  cancellable_ = g_cancellable_new();
  // The thread reads this object's fields, so the destructor joins it before they go.
  timer_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    if (done_changed_.wait_for(lock, kCallBound, [this] { return done_; })) return;
    fired_ = true;
    g_cancellable_cancel(cancellable_);
  });
}

BoundedCall::~BoundedCall() {
  if (timer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    // Joined before the unref below, so the timer never cancels a freed cancellable.
    timer_.join();
  }
  if (cancellable_ != nullptr) g_object_unref(cancellable_);
}

BackendFailure BoundedCall::skipped_failure() const {
  return {BackendFailure::TimedOut, "The Secret Service did not answer a moment ago; not asked again yet."};
}

BackendFailure BoundedCall::failure(GError* raw) {
  bool fired = false;
  {
    std::lock_guard lock(mutex_);
    fired = fired_;
  }
  if (fired) mark_hung();
  BackendFailure failure = describe_failure(raw, fired);
  log_failure(what_, failure.text);
  return failure;
}

}  // namespace desktop_lib::secrets::libsecret
