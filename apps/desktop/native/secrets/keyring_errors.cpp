#include "secrets/keyring_errors.hpp"

#include <cstdio>
#include <gio/gio.h>
#include <string>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets::libsecret {

void log_failure(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "quenrift: keyring %.*s failed: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
}

BackendFailure::Kind failure_kind(const GError& error, bool timed_out) {
  if (timed_out) return BackendFailure::TimedOut;
  if (error.domain == SECRET_ERROR) {
    return error.code == SECRET_ERROR_IS_LOCKED ? BackendFailure::Locked : BackendFailure::Other;
  }
  // An error the keyring itself sent back, under its D-Bus name.
  if (gchar* remote = g_dbus_error_get_remote_error(&error); remote != nullptr) {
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
        // The collection the item was to go into is not there. Where no default collection is assigned at
        // all, the caller says so (see missing_collection); otherwise it is not loaded, still locked.
        return BackendFailure::Locked;
      default:
        break;
    }
  }
  return BackendFailure::Other;
}

bool missing_collection(const GError& error) {
  return error.domain == G_DBUS_ERROR &&
         (error.code == G_DBUS_ERROR_UNKNOWN_METHOD || error.code == G_DBUS_ERROR_UNKNOWN_OBJECT);
}

BackendFailure describe_failure(GError* raw, bool timed_out) {
  if (raw == nullptr) {
    return {timed_out ? BackendFailure::TimedOut : BackendFailure::Other,
            timed_out ? "The Secret Service did not answer in time." : "The secret service failed without saying why."};
  }
  const BackendFailure::Kind kind = failure_kind(*raw, timed_out);
  g_dbus_error_strip_remote_error(raw);
  std::string text = raw->message != nullptr ? raw->message : "";
  if (quenrift_mail_core::utf8::is_blank(text) || !quenrift_mail_core::utf8::valid(text)) {
    text = "error code " + std::to_string(raw->code);
  }
  if (timed_out) text = "The Secret Service did not answer in time (" + text + ").";
  g_error_free(raw);
  return {kind, std::move(text)};
}

}  // namespace desktop_lib::secrets::libsecret
