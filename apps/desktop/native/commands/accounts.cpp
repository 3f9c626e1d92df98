/*
 * Answers the account listing, the per-folder counts and the contact suggestions from the
 * database, and builds the context used to reach iCloud cards. list_accounts takes the database
 * lock twice, with the keyring work in between. The first time it learns which secrets to read.
 * Then it finds cards and reads secrets in parallel, and takes the lock again to reconcile the
 * cards and list the accounts once more. Folder counts and contacts are each one SQL query run
 * under one lock, and contacts are cleaned row by row before they are returned.
 */
#include "commands/accounts.hpp"

#include <algorithm>
#include <array>
#include <future>

#include <quenrift/mail/text.hpp>
#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::commands {
namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;

// Gives one row of eight sums in FolderCounts order. Role folders are matched per account through
// mailboxes, an empty ?1 counts across all accounts, and COALESCE turns the NULL sum over no rows
// into 0.
constexpr std::string_view kFolderCountsSql = R"(SELECT
            COALESCE(SUM(CASE WHEN mailbox = 'INBOX' AND unread = 1 THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox = 'INBOX' AND unread = 1 THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN flagged = 1 THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox IN (SELECT name FROM mailboxes WHERE role = 'sent' AND mailboxes.account_id = messages.account_id) THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox IN (SELECT name FROM mailboxes WHERE role = 'drafts' AND mailboxes.account_id = messages.account_id) THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox IN (SELECT name FROM mailboxes WHERE role = 'archive' AND mailboxes.account_id = messages.account_id) THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox IN (SELECT name FROM mailboxes WHERE role = 'junk' AND mailboxes.account_id = messages.account_id) THEN 1 ELSE 0 END), 0),
            COALESCE(SUM(CASE WHEN mailbox IN (SELECT name FROM mailboxes WHERE role = 'trash' AND mailboxes.account_id = messages.account_id) THEN 1 ELSE 0 END), 0)
         FROM messages
         WHERE (?1 = '' OR account_id = ?1))";

// Merges senders seen in messages with stored contacts, both keyed by the lower-cased address. It
// adds their counts, keeps the greatest display name, and returns the 500 most seen, with ties
// ordered by address.
constexpr std::string_view kContactsSql = R"(SELECT email, MAX(display_name), SUM(seen_count)
             FROM (
                SELECT lower(sender_email) AS email,
                       COALESCE(MAX(NULLIF(sender_name, '')), '') AS display_name,
                       COUNT(*) AS seen_count
                FROM messages
                WHERE trim(sender_email) != ''
                GROUP BY lower(sender_email)
                UNION ALL
                SELECT lower(email), display_name, seen_count FROM contacts
             )
             GROUP BY email
             ORDER BY SUM(seen_count) DESC, email
             LIMIT 500)";

// The sizes are compared first, as a cheap rejection before both sides are lower-cased.
bool equal_ascii_case_blind(std::string_view a, std::string_view b) {
  return a.size() == b.size() && utf8::ascii_lower(a) == utf8::ascii_lower(b);
}

// A stored row as a suggestion, or none when its address is blank or has no at sign.
std::optional<ContactView> contact_of(std::string_view address, std::string_view name, std::int64_t count) {
  const std::string email = utf8::ascii_lower(utf8::trim(address));
  if (email.empty() || email.find('@') == std::string::npos) return std::nullopt;
  std::string display = quenrift_mail_core::text::decode_header(name);
  // A name that matches the address, ignoring ASCII case, is cleared, since it adds nothing.
  if (equal_ascii_case_blind(display, email)) display.clear();
  // The count is floored at 1, so a contacts row stored with 0 or less still ranks as seen once.
  return ContactView{email, std::move(display), std::max<std::int64_t>(count, 1)};
}

}  // namespace

json::Value to_json(const FolderCounts& counts) {
  json::Value out = json::Value::object();
  out["inbox"] = counts.inbox;
  out["unread"] = counts.unread;
  out["starred"] = counts.starred;
  out["sent"] = counts.sent;
  out["drafts"] = counts.drafts;
  out["archive"] = counts.archive;
  out["junk"] = counts.junk;
  out["trash"] = counts.trash;
  return out;
}

json::Value to_json(const std::vector<ContactView>& contacts) {
  json::Value out = json::Value::array();
  for (const ContactView& contact : contacts) {
    json::Value entry = json::Value::object();
    entry["email"] = contact.email;
    entry["displayName"] = contact.display_name;
    entry["seenCount"] = contact.seen_count;
    out.push_back(std::move(entry));
  }
  return out;
}

icloud::CardContext card_context(App& app) {
  // Uses the app's card store when one is set, otherwise the one secret_service_cards() returns.
  return icloud::CardContext{app.cards != nullptr ? *app.cards : secrets::secret_service_cards(), app.secrets,
                             icloud::TEAM()};
}

std::expected<std::vector<AccountView>, CommandError> list_accounts(App& app) {
  // The keyring is asked outside the database lock, and everything the listing needs from it at once: the
  // cards, and both secrets of every account, read together beside them. A keyring that answers slowly
  // then costs a couple of rounds, not one per secret; one that does not answer, one bound. Accounts a
  // card brings in are read afterwards.
  std::vector<std::string> items;
  {
    // First lock: only reads which accounts exist, so it knows whose secrets to fetch.
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    auto stored = db::list_accounts(**db);
    if (!stored) return store_error(stored.error());
    for (const db::AccountRecord& account : *stored) {
      // Items are pushed in pairs (id, id:smtp), so an account's main secret sits at an even index
      // n and its SMTP secret at n + 1.
      for (std::string& item : secret_items(account.id)) items.push_back(std::move(item));
    }
  }
  const icloud::CardContext cards = card_context(app);
  // Cards are found on their own thread while this thread reads the secrets, so the two keyring
  // waits overlap. cards is captured by reference and stays alive until get() below.
  auto finding = std::async(std::launch::async, [&cards] { return icloud::find_cards(cards); });
  std::vector<secrets::SecretResult> read = app.secrets.get_passwords(items);
  const icloud::FoundCards found = finding.get();

  db::Result<std::vector<db::AccountRecord>> accounts;
  {
    auto db = lock_db(app.state);
    if (!db) return std::unexpected(db.error());
    // The reconcile may add or change accounts, which is why the list is read again under the same
    // lock.
    icloud::reconcile(**db, cards, found);
    accounts = db::list_accounts(**db);
  }
  // Checked after the lock is released.
  if (!accounts) return store_error(accounts.error());
  std::vector<AccountView> views;
  views.reserve(accounts->size());
  for (const db::AccountRecord& account : *accounts) {
    // An account missing from items was brought in by a card after the first listing, so its
    // secrets are read now with a fresh keyring call.
    const auto at = std::find(items.begin(), items.end(), account.id);
    if (at == items.end()) {
      views.push_back(account_view(account, app.secrets));
      continue;
    }
    // A card may have brought a secret since it was read.
    const auto n = static_cast<std::size_t>(at - items.begin());
    // A cached secret is preferred over the batch read, since a card may have stored one after it;
    // otherwise the batch result is used.
    views.push_back(account_view(account, app.secrets.cached(items[n]).value_or(read[n]),
                                 app.secrets.cached(items[n + 1]).value_or(read[n + 1])));
  }
  return views;
}

std::expected<FolderCounts, CommandError> list_folder_counts(AppState& state, std::string_view account_id) {
  // Trimmed here, and an empty id counts across all accounts.
  const std::string_view id = utf8::trim(account_id);
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto statement = (*db)->prepare(kFolderCountsSql);
  if (!statement) return store_error(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return store_error(bound.error());
  auto row = statement->step();
  if (!row) return store_error(row.error());
  // Zero-initialized, so if no row comes back every count is zero.
  std::array<std::int64_t, 8> sums{};
  if (*row) {
    // Columns 0 to 7 map in order to inbox, unread, starred, sent, drafts, archive, junk and
    // trash.
    for (int column = 0; column < 8; ++column) {
      auto value = statement->integer(column);
      if (!value) return store_error(value.error());
      sums[static_cast<std::size_t>(column)] = *value;
    }
  }
  return FolderCounts{sums[0], sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7]};
}

std::expected<std::vector<ContactView>, CommandError> list_contacts(AppState& state) {
  auto db = lock_db(state);
  if (!db) return std::unexpected(db.error());
  auto statement = (*db)->prepare(kContactsSql);
  if (!statement) return store_error(statement.error());
  std::vector<ContactView> contacts;
  for (;;) {
    // Any store error ends the listing with that error and no partial list.
    auto row = statement->step();
    if (!row) return store_error(row.error());
    if (!*row) break;
    auto address = statement->text(0);
    if (!address) return store_error(address.error());
    auto name = statement->text(1);
    if (!name) return store_error(name.error());
    auto count = statement->integer(2);
    if (!count) return store_error(count.error());
    // Rows that contact_of rejects are skipped, so the list can hold fewer than 500 entries.
    if (auto contact = contact_of(*address, *name, *count)) contacts.push_back(std::move(*contact));
  }
  return contacts;
}

}  // namespace desktop_lib::commands
