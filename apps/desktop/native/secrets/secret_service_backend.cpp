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
  return std::unexpected(BackendFailure{BackendFailure::Other, "The keychain account is not valid text."});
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

// Whether a collection is assigned to the "default" alias; true when that cannot be told.
bool has_default_collection(BoundedCall& call) {
  auto service = open_service(call);
  if (!service) return true;
  GError* raw = nullptr;
  GObjectPtr collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, call.cancellable(), &raw));
  if (raw != nullptr) {
    g_error_free(raw);
    return true;
  }
  return collection != nullptr;
}

// Every call is bounded (see BoundedCall) and none asks the person to unlock the keyring: a request that
// must wait for a person cannot be bounded to a few seconds. A locked item or keyring is reported as
// locked, and the person unlocks it with the desktop's own tools.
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
