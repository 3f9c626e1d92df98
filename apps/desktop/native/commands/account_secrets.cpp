#include "commands/account_secrets.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "commands/app_state.hpp"
#include "db/accounts.hpp"

namespace desktop_lib::commands {
namespace {

constexpr std::string_view kSmtpSuffix = ":smtp";

struct Claims {
  std::mutex mutex;
  std::multiset<std::string, std::less<>> ids;
};

// Never freed: worker threads may still save while the process ends.
Claims& claims() {
  static Claims* const held = new Claims();
  return *held;
}

std::string_view account_of(std::string_view item) {
  if (item.ends_with(kSmtpSuffix)) item.remove_suffix(kSmtpSuffix.size());
  return item;
}

}  // namespace

NewAccountClaim::NewAccountClaim(std::string id) : id_(std::move(id)) {
  std::lock_guard lock(claims().mutex);
  claims().ids.insert(id_);
}

NewAccountClaim::~NewAccountClaim() {
  std::lock_guard lock(claims().mutex);
  if (auto it = claims().ids.find(id_); it != claims().ids.end()) claims().ids.erase(it);
}

bool new_account_in_progress(std::string_view id) {
  std::lock_guard lock(claims().mutex);
  return claims().ids.find(id) != claims().ids.end();
}

void remove_account_secrets(secrets::SecretStore& secrets, const std::string& id) {
  (void)secrets.delete_password(id);
  (void)secrets.delete_password(id + std::string(kSmtpSuffix));
}

std::expected<std::size_t, std::string> remove_orphaned_secrets(App& app) {
  auto items = app.secrets.stored_accounts();
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return 0;
  auto db = lock_db(app.state);
  if (!db) return std::unexpected(db.error().text());
  auto accounts = db::list_accounts(**db);
  if (!accounts) return std::unexpected(accounts.error());
  std::size_t removed = 0;
  for (const std::string& item : *items) {
    const std::string_view id = account_of(item);
    const bool known = std::any_of(accounts->begin(), accounts->end(),
                                   [&](const db::AccountRecord& account) { return account.id == id; });
    if (known || new_account_in_progress(id)) continue;
    if (app.secrets.delete_password(item)) ++removed;
  }
  return removed;
}

}  // namespace desktop_lib::commands
