#include "secrets/secret_service_backend.hpp"

#include "secrets/call_bound.hpp"
#include "secrets/keyring_errors.hpp"
#include "secrets/libsecret_handles.hpp"
#include "secrets/service_reads.hpp"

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
  return std::unexpected(BackendFailure{BackendFailure::Other, "The keyring account is not valid text."});
}

std::string label_for(const std::string& account) { return std::string(kService) + " (" + account + ")"; }

// The search of one account's item.
TablePtr search_for(const std::string& account) {
  return TablePtr(secret_attributes_build(&kSchema, "service", kService, "account", account.c_str(), nullptr));
}

// What one search found, as a lookup answers: a locked keyring is not "no password".
std::expected<std::string, BackendFailure> first_found(FoundItems found) {
  if (!found.secrets.empty()) return std::move(found.secrets.front());
  if (found.locked) {
    log_failure("read", "The item's keyring is locked.");
    return std::unexpected(BackendFailure{BackendFailure::Locked, "The keyring is locked."});
  }
  return std::unexpected(BackendFailure{BackendFailure::NotFound, "No such secret item."});
}

// The collection assigned to the "default" alias: null when none is, or the failure of the call.
std::expected<GObjectPtr, GError*> default_collection(BoundedCall& call, SecretService* service) {
  GError* raw = nullptr;
  GObjectPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         call.cancellable(), &raw));
  if (raw != nullptr) return std::unexpected(raw);
  return collection;
}

// Whether a collection is assigned to the "default" alias; true when that cannot be told.
bool has_default_collection(BoundedCall& call) {
  auto service = open_service(call);
  if (!service) return true;
  auto collection = default_collection(call, service->get());
  if (!collection) {
    g_error_free(collection.error());
    return true;
  }
  return *collection != nullptr;
}

// What an unlock asks for: the default collection, where secrets are written, when it is locked, and every
// locked item of the program's, wherever it is kept. Found within the call's bound.
std::expected<std::vector<GObjectPtr>, BackendFailure> locked_objects(BoundedCall& call, SecretService* service) {
  std::vector<GObjectPtr> locked;
  auto collection = default_collection(call, service);
  if (!collection) return std::unexpected(call.failure(collection.error()));
  if (*collection == nullptr) {
    return std::unexpected(BackendFailure{BackendFailure::NoDefault, "No collection is the default one."});
  }
  if (secret_collection_get_locked(SECRET_COLLECTION(collection->get()))) locked.push_back(std::move(*collection));
  TablePtr ours(secret_attributes_build(&kSchema, "service", kService, nullptr));
  GError* raw = nullptr;
  ItemListPtr items(secret_service_search_sync(service, &kSchema, ours.get(), SECRET_SEARCH_ALL, call.cancellable(), &raw));
  if (raw != nullptr) return std::unexpected(call.failure(raw));
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) locked.emplace_back(g_object_ref(item->data));
  }
  return locked;
}

// Every call is bounded (see BoundedCall) and none but unlock() asks the person to unlock the keyring: a
// request that must wait for a person cannot be bounded to a few seconds. A locked item or keyring is
// reported as locked; the person unlocks it through unlock() (the page's Unlock action), which alone waits
// for them, or with the desktop's own tools.
class SecretServiceBackend final : public SecretBackend {
public:
  std::expected<std::string, BackendFailure> lookup(std::string_view account) override {
    return std::move(lookup_all({std::string(account)}).front());
  }

  // One search per account, all sent at once, and the secrets found loaded in one more call.
  std::vector<std::expected<std::string, BackendFailure>> lookup_all(const std::vector<std::string>& accounts) override {
    std::vector<std::expected<std::string, BackendFailure>> results(accounts.size());
    std::vector<TablePtr> owned;
    std::vector<GHashTable*> searches;
    std::vector<std::size_t> searched;  // which result each search fills
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (auto checked = check_account(accounts[i]); !checked) {
        results[i] = std::unexpected(checked.error());
        continue;
      }
      owned.push_back(search_for(accounts[i]));
      searches.push_back(owned.back().get());
      searched.push_back(i);
    }
    if (searches.empty()) return results;
    BoundedCall call("read");
    const auto fail_all = [&](const BackendFailure& failure) {
      for (std::size_t i : searched) results[i] = std::unexpected(failure);
      return results;
    };
    if (call.skipped()) return fail_all(call.skipped_failure());
    auto service = open_service(call);
    if (!service) return fail_all(service.error());
    auto found = read_items(call, service->get(), kSchema, searches);
    if (!found) return fail_all(found.error());
    for (std::size_t n = 0; n < searched.size(); ++n) results[searched[n]] = first_found(std::move((*found)[n]));
    return results;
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
    if (!stored || raw != nullptr) {
      const bool no_collection = raw != nullptr && missing_collection(*raw);
      BackendFailure failure = call.failure(raw);
      if (no_collection && !has_default_collection(call)) failure.kind = BackendFailure::NoDefault;
      return std::unexpected(failure);
    }
    return {};
  }

  std::expected<void, BackendFailure> unlock() override {
    ServicePtr service;
    std::vector<GObjectPtr> locked;
    {
      BoundedCall call("unlock");
      if (call.skipped()) return std::unexpected(call.skipped_failure());
      auto opened = open_service(call);
      if (!opened) return std::unexpected(opened.error());
      service = std::move(*opened);
      auto found = locked_objects(call, service.get());
      if (!found) return std::unexpected(found.error());
      locked = std::move(*found);
    }
    if (locked.empty()) return {};
    GList* objects = nullptr;
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) objects = g_list_prepend(objects, it->get());
    // No cancellable: the request stays until the person answers it.
    GError* raw = nullptr;
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service.get(), objects, nullptr, &unlocked, &raw);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (raw != nullptr) {
      BackendFailure failure = describe_failure(raw, false);
      log_failure("unlock", failure.text);
      return std::unexpected(failure);
    }
    if (count == 0) {
      log_failure("unlock", "The unlock request was dismissed.");
      return std::unexpected(BackendFailure{BackendFailure::Dismissed, "The unlock request was dismissed."});
    }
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
};

}  // namespace

SecretBackend& secret_service_backend() {
  static SecretServiceBackend* const backend = new SecretServiceBackend();
  return *backend;
}

}  // namespace desktop_lib::secrets
