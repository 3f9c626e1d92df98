// The kinds of Secret Service failure, from the errors libsecret and GLib give: each kind is what the
// person is told to do about it.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/account_view.hpp"
#include "commands/command_error.hpp"
#include "secrets/keyring_codes.hpp"
#include "secrets/keyring_errors.hpp"
#include "secrets/memory_backend.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::secrets::libsecret {
namespace {

struct Row {
  const char* name;
  GError* error;
  bool timed_out;
  BackendFailure::Kind kind;
};

TEST(KeyringFailureKind, EachErrorHasTheKindAPersonCanActOn) {
  (void)SECRET_ERROR;  // registers the service's error names with GLib, as libsecret does on first use
  const std::vector<Row> rows{
      {"nothing offers the service", g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "not provided"),
       false, BackendFailure::NoProvider},
      {"the name went away", g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "no owner"), false,
       BackendFailure::NoProvider},
      {"no bus socket", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect"), false,
       BackendFailure::Unreachable},
      {"no bus without a display", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "Cannot autolaunch D-Bus"),
       false, BackendFailure::Unreachable},
      {"the bus dropped us", g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, "gone"), false,
       BackendFailure::Unreachable},
      {"a locked collection", g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "locked collection"), false,
       BackendFailure::Locked},
      {"locked, by its D-Bus name",
       g_dbus_error_new_for_dbus_error("org.freedesktop.Secret.Error.IsLocked", "Cannot create an item"), false,
       BackendFailure::Locked},
      {"the login collection is not there",
       g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Object does not exist"), false,
       BackendFailure::Locked},
      {"an unlock request closed", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"), false,
       BackendFailure::Dismissed},
      {"no reply from the bus", g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "Timeout was reached"),
       false, BackendFailure::TimedOut},
      {"cancelled by our own bound", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"), true,
       BackendFailure::TimedOut},
      {"a reply GLib has no name for", g_dbus_error_new_for_dbus_error("org.example.Keyring.Odd", "odd"), false,
       BackendFailure::Other},
      {"a protocol fault", g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "bad reply"), false,
       BackendFailure::Other},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure_kind(*row.error, row.timed_out), row.kind) << row.name;
    g_error_free(row.error);
  }
}

TEST(KeyringFailureKind, EveryKeyringKindHasItsOwnCode) {
  const std::vector<std::pair<BackendFailure::Kind, std::string>> rows{
      {BackendFailure::NoProvider, "keyring_missing"},  {BackendFailure::Unreachable, "keyring_unreachable"},
      {BackendFailure::Locked, "keyring_locked"},       {BackendFailure::Dismissed, "keyring_dismissed"},
      {BackendFailure::TimedOut, "keyring_timeout"},    {BackendFailure::NoDefault, "keyring_no_default"},
      {BackendFailure::NotFound, ""},                   {BackendFailure::Other, ""},
  };
  for (const auto& [kind, code] : rows) {
    EXPECT_EQ(keyring_code(kind), code);
    EXPECT_EQ(is_keyring_code(code), !code.empty()) << code;
  }
  EXPECT_FALSE(is_keyring_code("password_required"));
}

// Wherever a command passes the secret store's text on, a keyring code reaches the page bare, for the page
// to translate; any other text keeps the "sync: " form.
TEST(KeyringFailureKind, KeyringCodesReachThePageBare) {
  using commands::CommandError;
  using commands::LoginError;
  for (const char* code :
       {"keyring_missing", "keyring_unreachable", "keyring_locked", "keyring_dismissed", "keyring_timeout",
        "keyring_no_default"}) {
    EXPECT_EQ(commands::command_error_code(CommandError::message(code)), code);
    EXPECT_EQ(commands::command_error_code(commands::from_login_error({LoginError::Message, code})), code);
  }
  EXPECT_EQ(commands::command_error_code(CommandError::message("odd reply")), "sync: odd reply");
}

// The account as the page sees it: a password counts as missing only when the keyring says so; a keyring
// that could not be read leaves it counted as saved.
TEST(KeyringFailureKind, OnlyAMissingItemShowsAsNoPassword) {
  const std::vector<std::pair<std::optional<BackendFailure::Kind>, bool>> rows{
      {std::nullopt, true},
      {BackendFailure::NotFound, false},
      {BackendFailure::Locked, true},
      {BackendFailure::Dismissed, true},
      {BackendFailure::NoProvider, true},
      {BackendFailure::Unreachable, true},
      {BackendFailure::TimedOut, true},
      {BackendFailure::Other, true},
  };
  for (const auto& [failure, shown] : rows) {
    MemoryBackend backend;
    Cache cache;
    SecretStore store(backend, cache);
    backend.items["acct"] = "pw";
    if (failure) backend.fail_next = BackendFailure{*failure, "the service says no"};
    db::AccountRecord account;
    account.id = "acct";
    EXPECT_EQ(commands::account_view(account, store).has_password, shown) << (failure ? int(*failure) : -1);
  }
}

}  // namespace
}  // namespace desktop_lib::secrets::libsecret
