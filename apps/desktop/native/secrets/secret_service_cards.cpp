#include "secrets/card_store.hpp"

#include "secrets/call_bound.hpp"
#include "secrets/libsecret_handles.hpp"

#include <libsecret/secret.h>

#include <memory>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets {

using namespace libsecret;  // the shared handle types
namespace {

const SecretSchema kCardSchema = {
    "app.vostrale.quenrift.Card",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class SecretServiceCards final : public CardStore {
public:
  std::vector<std::string> find_all(std::string_view group_view) override {
    std::vector<std::string> found;
    if (!attribute_ok(group_view)) return found;
    const std::string group(group_view);
    BoundedCall call("card search");
    if (call.skipped()) return found;
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &raw));
    if (!service) {
      (void)call.failure(raw);
      return found;
    }
    ErrorPtr error(raw);
    TablePtr attributes(
        secret_attributes_build(&kCardSchema, "service", kCardService, "access_group", group.c_str(), nullptr));
    raw = nullptr;
    // Locked cards are skipped; nothing here asks the person to unlock the keyring.
    ItemListPtr items(secret_service_search_sync(
        service.get(), &kCardSchema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), call.cancellable(), &raw));
    if (raw != nullptr) {
      (void)call.failure(raw);
      return found;
    }
    for (GList* at = items.get(); at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) continue;
      ValuePtr value(secret_item_get_secret(item));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      if (bytes != nullptr) found.emplace_back(bytes, length);
    }
    return found;
  }

  bool put(std::string_view group_view, std::string_view key_view, std::string_view bytes) override {
    if (!attribute_ok(group_view) || !attribute_ok(key_view)) return false;
    const std::string group(group_view);
    const std::string key(key_view);
    ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/json"));
    BoundedCall call("card store");
    if (call.skipped()) return false;
    GError* raw = nullptr;
    // Storing with equal attributes replaces the item, so a card never exists twice.
    const gboolean stored = secret_password_store_binary_sync(
        &kCardSchema, SECRET_COLLECTION_DEFAULT, "Quenrift account card", value.get(), call.cancellable(), &raw,
        "service", kCardService, "account", key.c_str(), "access_group", group.c_str(), nullptr);
    if (!stored || raw != nullptr) {
      (void)call.failure(raw);
      return false;
    }
    return true;
  }

  bool remove(std::string_view group_view, std::string_view key_view) override {
    if (!attribute_ok(group_view) || !attribute_ok(key_view)) return false;
    const std::string group(group_view);
    const std::string key(key_view);
    BoundedCall call("card removal");
    if (call.skipped()) return false;
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(&kCardSchema, call.cancellable(), &raw, "service",
                                                        kCardService, "account", key.c_str(), "access_group",
                                                        group.c_str(), nullptr);
    if (raw != nullptr) {
      (void)call.failure(raw);
      return false;
    }
    return removed;
  }
};

}  // namespace

CardStore& secret_service_cards() {
  static auto* const store = new SecretServiceCards();
  return *store;
}

}  // namespace desktop_lib::secrets
