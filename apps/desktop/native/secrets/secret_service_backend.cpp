#include "secrets/secret_service_backend.hpp"

#include "secrets/libsecret_handles.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets {

using namespace libsecret;  // the shared handle types

namespace {

constexpr char kService[] = "Quenrift";

const SecretSchema kSchema = {
    "app.vostrale.quenrift.Secret",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Failures of the bus itself, after which a later attempt may well succeed.
bool is_transport_error(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_IO_ERROR:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

BackendFailure failure_from(ErrorPtr error) {
  if (!error) return {BackendFailure::Other, "The secret service failed without saying why."};
  g_dbus_error_strip_remote_error(error.get());
  std::string text = error->message != nullptr ? error->message : "";
  if (quenrift_mail_core::utf8::is_blank(text) || !quenrift_mail_core::utf8::valid(text)) {
    text = "error code " + std::to_string(error->code);
  }
  return {is_transport_error(*error) ? BackendFailure::Transport : BackendFailure::Other, std::move(text)};
}

// Attribute values travel as D-Bus strings, which must be UTF-8 without NUL.
std::expected<void, BackendFailure> check_account(std::string_view account) {
  if (attribute_ok(account)) return {};
  return std::unexpected(BackendFailure{BackendFailure::Other, "The keychain account is not valid text."});
}

std::string label_for(const std::string& account) { return std::string(kService) + " (" + account + ")"; }

class SecretServiceBackend final : public SecretBackend {
public:
  std::expected<std::string, BackendFailure> lookup(std::string_view account_view) override {
    if (auto checked = check_account(account_view); !checked) return std::unexpected(checked.error());
    const std::string account(account_view);
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!service) return std::unexpected(failure_from(ErrorPtr(raw)));

    TablePtr attributes(secret_attributes_build(&kSchema, "service", kService, "account", account.c_str(), nullptr));
    // Searching (rather than a plain lookup) tells a locked item from a missing one: a dismissed
    // unlock prompt must not read as "no password".
    ItemListPtr items(secret_service_search_sync(service.get(), &kSchema, attributes.get(),
                                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                                                SECRET_SEARCH_LOAD_SECRETS),
                                                 nullptr, &raw));
    if (raw != nullptr) return std::unexpected(failure_from(ErrorPtr(raw)));
    if (!items) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});

    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      return std::unexpected(BackendFailure{BackendFailure::Locked, "The keyring is locked."});
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(BackendFailure{BackendFailure::Locked, "The keyring is locked."});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  }

  std::expected<void, BackendFailure> store(std::string_view account_view, std::string_view secret) override {
    if (auto checked = check_account(account_view); !checked) return checked;
    const std::string account(account_view);
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    // Storing with the same attributes replaces the existing item, so there is never a second one.
    const gboolean stored =
        secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label_for(account).c_str(), value.get(),
                                          nullptr, &raw, "service", kService, "account", account.c_str(), nullptr);
    if (!stored || raw != nullptr) return std::unexpected(failure_from(ErrorPtr(raw)));
    return {};
  }

  std::expected<void, BackendFailure> remove(std::string_view account_view) override {
    if (auto checked = check_account(account_view); !checked) return checked;
    const std::string account(account_view);
    GError* raw = nullptr;
    const gboolean removed =
        secret_password_clear_sync(&kSchema, nullptr, &raw, "service", kService, "account", account.c_str(), nullptr);
    if (raw != nullptr) return std::unexpected(failure_from(ErrorPtr(raw)));
    if (!removed) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});
    return {};
  }
};

}  // namespace

SecretBackend& secret_service_backend() {
  static SecretServiceBackend* const backend = new SecretServiceBackend();
  return *backend;
}

}  // namespace desktop_lib::secrets
