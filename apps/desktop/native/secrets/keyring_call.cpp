/*
 * Sorts Secret Service failures into page codes and failure kinds, and bounds each keyring call in
 * time. A BoundedCall is made before a call: unless the service is marked hung, it starts a timer
 * thread that cancels the call's cancellable after kCallBound. The caller hands the call's GError
 * to failure(), which checks whether the timer fired, marks the service hung if so, then
 * classifies and logs the error. The process-wide hung_until is shared by every call, so one
 * time-out makes calls within the next kQuietAfterTimeout skip at once.
 */
#include "secrets/keyring_call.hpp"

#include <atomic>
#include <cstdio>
#include <gio/gio.h>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets {

// Empty for NotFound and Other, and for any kind without a case here.
std::string_view keyring_code(BackendFailure::Kind kind) {
  switch (kind) {
    case BackendFailure::Locked:
      return "keyring_locked";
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
  return {};
}

// Tests only the five kinds listed, against the codes keyring_code gives them.
bool is_keyring_code(std::string_view text) {
  for (auto kind : {BackendFailure::Locked, BackendFailure::Dismissed, BackendFailure::NoProvider,
                    BackendFailure::Unreachable, BackendFailure::TimedOut}) {
    if (text == keyring_code(kind)) return true;
  }
  return false;
}

namespace libsecret {
namespace {

using Clock = std::chrono::steady_clock;

// Until when the service counts as hung, in steady-clock ticks; 0: it does not.
std::atomic<Clock::rep> hung_until{0};

bool service_hung() {
  const Clock::rep until = hung_until.load();
  // A stored 0 means never marked. Otherwise the service is hung only while now is before the
  // stored tick, so the state lapses without anyone clearing it.
  return until != 0 && Clock::now().time_since_epoch().count() < until;
}

void mark_hung() {
  // Marked at tick T, calls skip until T plus 20 s, counted in steady-clock ticks.
  hung_until.store((Clock::now() + kQuietAfterTimeout).time_since_epoch().count());
}

}  // namespace

void reset_hung_service() { hung_until.store(0); }

void log_failure(std::string_view what, std::string_view text) {
  // Uses %.*s with explicit lengths, because a string_view need not end in NUL.
  std::fprintf(stderr, "quenrift: keyring %.*s failed: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
}

BackendFailure::Kind failure_kind(const GError& error, bool timed_out) {
  // Checked first: our own cancel arrives as G_IO_ERROR_CANCELLED, which the switch below would
  // read as Dismissed.
  if (timed_out) return BackendFailure::TimedOut;
  if (error.domain == SECRET_ERROR) {
    return error.code == SECRET_ERROR_IS_LOCKED ? BackendFailure::Locked : BackendFailure::Other;
  }
  // An error the keyring itself sent back, under its D-Bus name.
  if (gchar* remote = g_dbus_error_get_remote_error(&error); remote != nullptr) {
    // Only the IsLocked name decides here; any other remote name falls through to the domain
    // checks.
    const bool locked = std::string_view(remote) == "org.freedesktop.Secret.Error.IsLocked";
    g_free(remote);
    if (locked) return BackendFailure::Locked;
  }
  if (error.domain == G_IO_ERROR) {
    switch (error.code) {
      case G_IO_ERROR_CANCELLED:  // not by us: an unlock request the person closed
        return BackendFailure::Dismissed;
      case G_IO_ERROR_TIMED_OUT:
        return BackendFailure::TimedOut;
      case G_IO_ERROR_DBUS_ERROR:  // a reply of the service that GLib has no name for
        return BackendFailure::Other;
      default:  // no bus address, no socket, no way to start a bus
        return BackendFailure::Unreachable;
    }
  }
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return BackendFailure::NoProvider;
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return BackendFailure::TimedOut;
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_ADDRESS_IN_USE:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_AUTH_FAILED:
        return BackendFailure::Unreachable;
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
        // The keyring was started for us but its default collection is not there: it is still locked
        // (its unlock request could not be shown).
        return BackendFailure::Locked;
      default:
        break;
    }
  }
  return BackendFailure::Other;
}

BoundedCall::BoundedCall(std::string_view what) : what_(what) {
  // Within the quiet time no cancellable or timer is made; the caller must check skipped() and not
  // call the service.
  if (service_hung()) {
    skipped_ = true;
    return;
  }
  cancellable_ = g_cancellable_new();
  // The thread captures this, so the object must not be moved or freed until the destructor has
  // joined the thread.
  timer_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns true once done_ is set, so a call that finishes within
    // 3000 ms leaves the cancellable untouched; spurious wakeups are absorbed.
    if (done_changed_.wait_for(lock, kCallBound, [this] { return done_; })) return;
    fired_ = true;
    g_cancellable_cancel(cancellable_);
  });
}

// Setting done_ wakes the timer early, and joining before the unref means the timer can never
// cancel a freed cancellable.
BoundedCall::~BoundedCall() {
  if (timer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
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
    // fired_ is read under the same mutex the timer writes it under.
    std::lock_guard lock(mutex_);
    fired = fired_;
  }
  // Marks the service hung for any error once the bound has fired, whatever its kind.
  if (fired) mark_hung();
  if (raw == nullptr) {
    BackendFailure failure{fired ? BackendFailure::TimedOut : BackendFailure::Other,
                           fired ? "The Secret Service did not answer in time."
                                 : "The secret service failed without saying why."};
    log_failure(what_, failure.text);
    return failure;
  }
  // Classified before the remote-error prefix is stripped, because failure_kind reads the remote
  // D-Bus name from that prefix.
  const BackendFailure::Kind kind = failure_kind(*raw, fired);
  g_dbus_error_strip_remote_error(raw);
  std::string text = raw->message != nullptr ? raw->message : "";
  // A blank or invalid-UTF-8 message becomes, for code 4, "error code 4", so the text is never
  // empty.
  if (quenrift_mail_core::utf8::is_blank(text) || !quenrift_mail_core::utf8::valid(text)) {
    text = "error code " + std::to_string(raw->code);
  }
  // After a time-out, the service's text is kept inside the time-out sentence.
  if (fired) text = "The Secret Service did not answer in time (" + text + ").";
  // The error is owned here and freed only after its message has been copied.
  g_error_free(raw);
  log_failure(what_, text);
  return {kind, std::move(text)};
}

}  // namespace libsecret
}  // namespace desktop_lib::secrets
