#include "secrets/secret_service_backend.hpp"

#include "secrets/call_bound.hpp"
#include "secrets/keyring_errors.hpp"
#include "secrets/libsecret_handles.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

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

// Attribute values travel as D-Bus strings, which must be UTF-8 without NUL.
std::expected<void, BackendFailure> check_account(std::string_view account) {
  if (attribute_ok(account)) return {};
  return std::unexpected(BackendFailure{BackendFailure::Other, "The keychain account is not valid text."});
}

std::string label_for(const std::string& account) { return std::string(kService) + " (" + account + ")"; }

// The service, opened (and its session set up) within the call's bound.
std::expected<ServicePtr, BackendFailure> open_service(BoundedCall& call) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &raw));
  if (!service) return std::unexpected(call.failure(raw));
  if (raw != nullptr) g_error_free(raw);
  return service;
}

// Every call is bounded (see BoundedCall) and none asks the person to unlock the keyring: a request that
// must wait for a person cannot be bounded to a few seconds. A locked item or keyring is reported as
// locked, and the person unlocks it with the desktop's own tools.
class SecretServiceBackend final : public SecretBackend {
public:
  std::expected<std::string, BackendFailure> lookup(std::string_view account_view) override {
    if (auto checked = check_account(account_view); !checked) return std::unexpected(checked.error());
    const std::string account(account_view);
    BoundedCall call("read");
    if (call.skipped()) return std::unexpected(call.skipped_failure());
    auto service = open_service(call);
    if (!service) return std::unexpected(service.error());

    TablePtr attributes(secret_attributes_build(&kSchema, "service", kService, "account", account.c_str(), nullptr));
    // Searching (rather than a plain lookup) tells a locked item from a missing one: a locked keyring
    // must not read as "no password".
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_sync(service->get(), &kSchema, attributes.get(),
                                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS),
                                                 call.cancellable(), &raw));
    if (raw != nullptr) return std::unexpected(call.failure(raw));
    if (!items) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});

    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return std::unexpected(locked());
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(locked());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  }

  std::expected<void, BackendFailure> store(std::string_view account_view, std::string_view secret) override {
    if (auto checked = check_account(account_view); !checked) return checked;
    const std::string account(account_view);
    BoundedCall call("store");
    if (call.skipped()) return std::unexpected(call.skipped_failure());
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    // Storing with the same attributes replaces the existing item, so there is never a second one.
    const gboolean stored = secret_password_store_binary_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label_for(account).c_str(), value.get(), call.cancellable(), &raw,
        "service", kService, "account", account.c_str(), nullptr);
    if (!stored || raw != nullptr) return std::unexpected(call.failure(raw));
    return {};
  }

  std::expected<void, BackendFailure> remove(std::string_view account_view) override {
    if (auto checked = check_account(account_view); !checked) return checked;
    const std::string account(account_view);
    BoundedCall call("remove");
    if (call.skipped()) return std::unexpected(call.skipped_failure());
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(&kSchema, call.cancellable(), &raw, "service", kService,
                                                        "account", account.c_str(), nullptr);
    if (raw != nullptr) return std::unexpected(call.failure(raw));
    if (!removed) return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});
    return {};
  }

private:
  static BackendFailure locked() {
    log_failure("read", "The item's keyring is locked.");
    return {BackendFailure::Locked, "The keyring is locked."};
  }
};

}  // namespace

SecretBackend& secret_service_backend() {
  static SecretServiceBackend* const backend = new SecretServiceBackend();
  return *backend;
}

}  // namespace desktop_lib::secrets
