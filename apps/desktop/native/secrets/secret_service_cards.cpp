/*
 * Keeps account cards in the Secret Service: each card is one item whose attributes are a fixed
 * service value, the card key as account and its group as access_group, and whose secret is the
 * card's bytes. Reads go through read_items, so several groups cost one search round and one
 * secret-loading call. Stores and removals are single synchronous libsecret calls, each inside a
 * BoundedCall, and a skipped call is treated like a failure.
 */
#include "secrets/card_store.hpp"

#include "secrets/call_bound.hpp"
#include "secrets/libsecret_handles.hpp"
#include "secrets/service_reads.hpp"

#include <libsecret/secret.h>

#include <memory>

#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::secrets {

using namespace libsecret;  // the shared handle types
namespace {

// With SECRET_SCHEMA_NONE the schema name is also stored and matched, so searches see only items
// written under this schema; the nullptr entry ends the attribute list.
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
  std::vector<std::string> find_all(std::string_view group) override {
    return std::move(find_groups({std::string(group)}).front());
  }

  // One search per group, sent at once, and the cards' bytes loaded in one more call. Locked cards are
  // skipped; nothing here asks the person to unlock the keyring.
  std::vector<std::vector<std::string>> find_groups(const std::vector<std::string>& groups) override {
    std::vector<std::vector<std::string>> found(groups.size());
    // owned keeps each attribute table alive until read_items returns, searches lends their raw
    // pointers, and searched maps each search back to its group's index; a group attribute_ok
    // rejects gets no search and stays empty.
    std::vector<TablePtr> owned;
    std::vector<GHashTable*> searches;
    std::vector<std::size_t> searched;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!attribute_ok(groups[i])) continue;
      owned.emplace_back(
          secret_attributes_build(&kCardSchema, "service", kCardService, "access_group", groups[i].c_str(), nullptr));
      searches.push_back(owned.back().get());
      searched.push_back(i);
    }
    // From here on any failure returns every group empty, the same as finding no cards.
    if (searches.empty()) return found;
    BoundedCall call("card search");
    if (call.skipped()) return found;
    auto service = open_service(call);
    if (!service) return found;
    auto items = read_items(call, service->get(), kCardSchema, searches);
    if (!items) return found;
    // Searches match only service and access_group, so each group receives every card in it; the
    // read's locked flag is not passed on.
    for (std::size_t n = 0; n < searched.size(); ++n) found[searched[n]] = std::move((*items)[n].secrets);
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
    // A false result and a set error both count as failure; the error goes to call.failure and the
    // caller sees only false.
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
    // Without an error, libsecret's result says whether any matching item was removed, so removing
    // a card that is not there returns false.
    return removed;
  }
};

}  // namespace

CardStore& secret_service_cards() {
  // Created on first use and never freed, so the reference stays good for the whole process.
  static auto* const store = new SecretServiceCards();
  return *store;
}

}  // namespace desktop_lib::secrets
