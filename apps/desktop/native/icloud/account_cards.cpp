/*
 * Reconciles shared account cards with the local account table in three phases. gather_cards reads
 * all access groups from the card store and keeps one usable card per sync key. import_card turns
 * each such card into a new local account, or applies it to a syncing local account it is newer
 * than. write_back then writes a card for each syncing local account that has no newer card
 * elsewhere. usable_card is the gate every read card passes through, and FoundCards carries both
 * the usable cards and the bytes already in the team group, so no phase reads the store a second
 * time. Sync keys dismissed through forget_key are never imported again.
 */
#include "icloud/account_cards.hpp"

#include <algorithm>

#include <quenrift/mail/account.hpp>
#include <quenrift/mail/render.hpp>
#include <quenrift/mail/smtp.hpp>
#include <quenrift/mail/utf8.hpp>

#include "commands/account_view.hpp"
#include "runtime/random_ids.hpp"

#ifndef QUENRIFT_SIGNING_TEAM
#define QUENRIFT_SIGNING_TEAM ""
#endif

namespace desktop_lib::icloud {
namespace {

namespace utf8 = quenrift_mail_core::utf8;
using quenrift_mail_core::ImapSecurity;
using quenrift_mail_core::ImapSettings;
using quenrift_mail_core::icloud::icloud_sync_key;
using quenrift_mail_core::icloud::icloud_timestamp;

// Longest signature accepted, in bytes, both as read from the card and again after sanitising.
constexpr std::size_t kLongestSignature = 500'000;
// Colour given to a new account whose card carries none.
constexpr char kDefaultColor[] = "#2563eb";

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

// Stamps compare as byte strings; newer means strictly greater.
bool newer(std::string_view stamp, std::string_view than) { return stamp > than; }

// Phase 1: every usable card of every group, one per sync key (the newest; on a tie the first met); the
// groups are searched together.
FoundCards gather_cards(const CardContext& context) {
  FoundCards found;
  std::vector<std::string> keys;
  // When there is a team, its group comes first, so group 0 is the group cards are written to.
  const std::vector<std::string> groups = access_groups(context.team);
  const std::vector<std::vector<std::string>> stored = context.cards.find_groups(groups);
  // Both bounds are checked, so a store that returns fewer lists than there are groups is never
  // indexed past its end.
  for (std::size_t g = 0; g < groups.size() && g < stored.size(); ++g) {
    // Only the team group's raw bytes are kept as written; without a team, nothing is ever
    // written, so this list stays empty.
    if (context.team && g == 0) found.written = stored[g];
    for (const std::string& bytes : stored[g]) {
      // Cards that do not parse, or fail the usable_card checks, are skipped without a report.
      auto parsed = IcloudAccountCard::from_bytes(bytes);
      if (!parsed) continue;
      auto card = usable_card(std::move(*parsed));
      if (!card) continue;
      const std::string key = icloud_sync_key(card->email, card->imap_host);
      // keys and found.usable stay parallel: the key at position i belongs to the card at position
      // i, so the index found here picks the held card.
      auto at = std::find(keys.begin(), keys.end(), key);
      if (at == keys.end()) {
        keys.push_back(key);
        found.usable.push_back(std::move(*card));
      } else if (auto& held = found.usable[static_cast<std::size_t>(at - keys.begin())];
                 newer(card->updated_at, held.updated_at)) {
        // The held card is replaced only by a strictly newer one: with "b" held, a second "b"
        // leaves the first card in place, while "c" replaces it.
        held = std::move(*card);
      }
    }
  }
  return found;
}

// True when forget_key has dismissed this sync key; whether the first step yields a row is the
// answer.
db::Result<bool> is_dismissed(db::Connection& db, std::string_view key) {
  auto statement = db.prepare("SELECT 1 FROM icloud_dismissed WHERE sync_key = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return std::unexpected(bound.error());
  return statement->step();
}

// The id a new account from this card gets: the card's own when it is free, else a fresh one.
db::Result<std::string> id_for_new_account(db::Connection& db, const IcloudAccountCard& card) {
  // The card's id is taken only when it is nonblank and no local account holds it, so an import
  // never reuses an id already in the table.
  const std::string wanted = trimmed(card.id);
  if (wanted.empty()) return runtime::new_uuid();
  auto existing = db::get_account(db, wanted);
  if (!existing) return std::unexpected(existing.error());
  return *existing ? runtime::new_uuid() : wanted;
}

// Phase 2 for one card; an error ends the whole reconciliation.
db::Result<void> import_card(db::Connection& db, const IcloudAccountCard& card, const CardContext& context) {
  const std::string key = icloud_sync_key(card.email, card.imap_host);
  auto dismissed = is_dismissed(db, key);
  if (!dismissed) return std::unexpected(dismissed.error());
  // A dismissed key is skipped, and this is not an error.
  if (*dismissed) return {};
  auto accounts = db::list_accounts(db);
  if (!accounts) return std::unexpected(accounts.error());
  for (const db::AccountRecord& local : *accounts) {
    // Local accounts are matched by sync key, not by id; the first match decides, and the loop
    // ends there.
    if (icloud_sync_key(local.email, local.imap_host) != key) continue;
    // A local account with sharing off, or with a stamp as new as the card's or newer, is left
    // untouched.
    if (!local.icloud_sync || !newer(card.updated_at, local.icloud_updated_at)) return {};
    auto applied = db::apply_icloud_account(db, new_account(local.id, card), card.signature_html, card.updated_at);
    if (!applied) return applied;
    // Secrets are written only after the database change succeeded, and their own failures are not
    // reported.
    store_secrets(local.id, card, context.secrets);
    return {};
  }
  // No local account matched, so the card becomes a new account: it is inserted first, then given
  // its signature and stamp through the same apply step.
  auto id = id_for_new_account(db, card);
  if (!id) return std::unexpected(id.error());
  const db::NewAccount account = new_account(*id, card);
  if (auto inserted = db::insert_account(db, account); !inserted) return inserted;
  if (auto applied = db::apply_icloud_account(db, account, card.signature_html, card.updated_at); !applied) {
    return applied;
  }
  store_secrets(*id, card, context.secrets);
  return {};
}

std::string secret_or_empty(secrets::SecretStore& secrets, const std::string& account) {
  // When the store returns no secret, the card carries an empty string in its place.
  auto secret = secrets.get_password(account);
  return secret ? *secret : std::string();
}

IcloudAccountCard card_of(const db::AccountRecord& account, std::string stamp, secrets::SecretStore& secrets) {
  IcloudAccountCard card;
  card.v = 1;
  card.id = account.id;
  card.email = account.email;
  card.display_name = account.display_name;
  card.imap_host = account.imap_host;
  card.imap_port = account.imap_port;
  card.imap_security = account.imap_security;
  card.username = account.username;
  card.smtp_host = account.smtp_host;
  // A zero port and a blank security are filled in with 465 and "ssl", so the card always carries
  // explicit SMTP settings.
  card.smtp_port = account.smtp_port == 0 ? 465 : account.smtp_port;
  card.smtp_security = account.smtp_security.empty() ? "ssl" : account.smtp_security;
  card.smtp_username = account.smtp_username;
  card.avatar_color = account.avatar_color;
  card.avatar_icon = account.avatar_icon;
  card.signature_html = account.signature_html;
  card.auth_kind = account.auth_kind;
  card.updated_at = std::move(stamp);
  // Secrets are read under the account id and under the id plus ":smtp", the same names
  // store_secrets writes.
  card.secret = secret_or_empty(secrets, account.id);
  card.smtp_secret = secret_or_empty(secrets, account.id + ":smtp");
  return card;
}

// Large icons, then large signatures, are left out so that a card stays small; past that it goes as it is.
std::optional<std::string> card_bytes(IcloudAccountCard card) {
  auto bytes = card.to_bytes();
  if (!bytes) return std::nullopt;
  // Example: a full card over kLongestCard that fits once its icon is cleared goes without the
  // icon but keeps its signature; a card still too long without both goes anyway.
  if (bytes->size() <= kLongestCard) return *bytes;
  card.avatar_icon.clear();
  bytes = card.to_bytes();
  if (!bytes) return std::nullopt;
  if (bytes->size() <= kLongestCard) return *bytes;
  card.signature_html.clear();
  bytes = card.to_bytes();
  if (!bytes) return std::nullopt;
  return *bytes;
}

// Phase 3: a fresh card for every shared account, unless the very same bytes are there already.
void write_back(db::Connection& db, const FoundCards& found, const CardContext& context) {
  const std::vector<IcloudAccountCard>& kept = found.usable;
  auto accounts = db::list_accounts(db);
  // A failed account listing ends the write-back without a report.
  if (!accounts) return;
  for (const db::AccountRecord& account : *accounts) {
    if (!account.icloud_sync) continue;
    const std::string key = icloud_sync_key(account.email, account.imap_host);
    // A syncing account yields to a strictly newer card elsewhere; an account with no stamp yet
    // never yields, because it gets a fresh stamp below.
    const bool newer_elsewhere = std::any_of(kept.begin(), kept.end(), [&](const IcloudAccountCard& card) {
      return icloud_sync_key(card.email, card.imap_host) == key && !account.icloud_updated_at.empty() &&
             newer(card.updated_at, account.icloud_updated_at);
    });
    if (newer_elsewhere) continue;
    std::string stamp = account.icloud_updated_at;
    // The current timestamp is stored before the card is built, so the local stamp and the card's
    // agree; if storing fails, the account is skipped.
    if (stamp.empty()) {
      stamp = icloud_timestamp();
      auto stamped = db::set_icloud_sync(db, account.id, account.icloud_sync, stamp);
      if (!stamped) continue;
    }
    IcloudAccountCard card = card_of(account, std::move(stamp), context.secrets);
    auto bytes = card_bytes(card);
    // Without a team, the card is built but not written, so cards are only read.
    if (!bytes || !context.team) continue;
    // A card byte-for-byte equal to one already in the team group is skipped, so an unchanged
    // account causes no card store write.
    if (std::find(found.written.begin(), found.written.end(), *bytes) != found.written.end()) continue;
    // The card goes to the first access group, which is the team group whenever a team is set,
    // keyed by the account's sync key.
    context.cards.put(access_groups(context.team).front(), icloud_sync_key(card.email, card.imap_host), *bytes);
  }
}

// The SMTP side of a card, read like a stored account's: given values over inferred ones.
bool smtp_usable(const IcloudAccountCard& card, const ImapSettings& imap) {
  // Starts from the SMTP settings inferred from the IMAP ones; each nonblank or nonzero card field
  // then overrides its part.
  ImapSettings smtp = quenrift_mail_core::smtp::inferred_smtp_settings(imap);
  if (!utf8::is_blank(card.smtp_host)) smtp.host = trimmed(card.smtp_host);
  if (card.smtp_port != 0) smtp.port = card.smtp_port;
  if (!utf8::is_blank(card.smtp_security)) {
    auto security = ImapSecurity::parse(card.smtp_security);
    // An unknown security name makes the card unusable instead of falling back to the inferred
    // value.
    if (!security) return false;
    smtp.security = *security;
  }
  if (!utf8::is_blank(card.smtp_username)) smtp.username = trimmed(card.smtp_username);
  return smtp.validate().has_value();
}

}  // namespace

std::optional<IcloudAccountCard> usable_card(IcloudAccountCard card) {
  const std::string id = trimmed(card.id);
  // A blank id is allowed, since import then makes a fresh one; any other id must be a UUID.
  if (!id.empty() && !runtime::is_uuid(id)) return std::nullopt;
  if (!quenrift_mail_core::account::normalize_email(card.email)) return std::nullopt;
  auto security = ImapSecurity::parse(card.imap_security);
  if (!security) return std::nullopt;
  const ImapSettings imap{trimmed(card.imap_host), trimmed(card.username), card.imap_port, *security};
  // The IMAP settings are checked the way a saved account's are, and the SMTP side through
  // smtp_usable.
  if (!imap.validate() || !smtp_usable(card, imap)) return std::nullopt;
  // What passed the checks is kept in the form the store takes ("SSL" is stored as "ssl"), so that a card
  // that passed is never refused by the table afterwards.
  card.imap_security = std::string(security->text());
  if (!utf8::is_blank(card.smtp_security)) {
    // This parse cannot fail here, because smtp_usable already returned false for a nonblank
    // security that does not parse.
    card.smtp_security = std::string(ImapSecurity::parse(card.smtp_security)->text());
  }
  if (!utf8::is_blank(card.avatar_color)) {
    // A blank colour stays blank here, and new_account later gives it the default.
    auto color = commands::normalize_avatar_color(card.avatar_color);
    if (!color) return std::nullopt;
    card.avatar_color = std::move(*color);
  }
  // The icon goes through its check even when blank; a refused icon makes the whole card unusable.
  auto icon = commands::normalize_avatar_icon(card.avatar_icon);
  if (!icon) return std::nullopt;
  card.avatar_icon = std::move(*icon);
  if (utf8::is_blank(card.signature_html)) {
    card.signature_html.clear();
  } else {
    // Length is checked before sanitising, so oversized input is refused early, and again after,
    // since sanitising can change the length.
    if (card.signature_html.size() > kLongestSignature) return std::nullopt;
    card.signature_html = quenrift_mail_core::text::sanitize_email_html(card.signature_html);
    if (card.signature_html.size() > kLongestSignature) return std::nullopt;
  }
  return card;
}

void reconcile(db::Connection& db, const CardContext& context) { reconcile(db, context, gather_cards(context)); }

FoundCards find_cards(const CardContext& context) { return gather_cards(context); }

void reconcile(db::Connection& db, const CardContext& context, const FoundCards& found) {
  for (const IcloudAccountCard& card : found.usable) {
    // write_back runs only when every card was imported or skipped without error.
    if (!import_card(db, card, context)) return;
  }
  write_back(db, found, context);
}

void forget(db::Connection& db, std::string_view email, std::string_view imap_host, const CardContext& context) {
  forget_key(db, icloud_sync_key(email, imap_host), context);
}

void forget_key(db::Connection& db, const std::string& key, const CardContext& context) {
  // INSERT OR IGNORE makes a repeated dismissal harmless; a prepare, bind or run failure is
  // ignored, and the cards are still removed.
  if (auto statement = db.prepare("INSERT OR IGNORE INTO icloud_dismissed (sync_key) VALUES (?1)")) {
    if (statement->bind(1, key)) (void)statement->run();
  }
  // The key's card is removed from all access groups, including the shared one when there is no
  // team.
  for (const std::string& group : access_groups(context.team)) context.cards.remove(group, key);
}

CardContext process_context() { return CardContext{secrets::secret_service_cards(), secrets::process_store(), TEAM()}; }

void reconcile(db::Connection& db) { reconcile(db, process_context()); }

void forget(db::Connection& db, std::string_view email, std::string_view imap_host) {
  forget(db, email, imap_host, process_context());
}

std::optional<std::string> signing_team_from(std::string_view text) {
  const std::string_view team = utf8::trim(text);
  // Example: " ABCDE12345 " trims to ten characters and passes, while eleven characters, or one
  // hyphen among ten, fail.
  if (team.size() != 10) return std::nullopt;
  const bool alphanumeric = std::all_of(team.begin(), team.end(), [](char c) {
    // Explicit ASCII ranges are used instead of locale-dependent classification, so no letter
    // outside ASCII passes.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!alphanumeric) return std::nullopt;
  return std::string(team);
}

const std::optional<std::string>& TEAM() {
  // As a function-local static, this is initialised once, on the first call, even with concurrent
  // callers.
  static const std::optional<std::string> team = signing_team_from(QUENRIFT_SIGNING_TEAM);
  return team;
}

std::vector<std::string> access_groups(const std::optional<std::string>& team) {
  std::vector<std::string> groups;
  // Example: team ABCDE12345 gives "ABCDE12345.com.quenrift.shared" then "com.quenrift.shared";
  // without a team, only the second.
  if (team) groups.push_back(*team + "." + kSharedGroup);
  groups.emplace_back(kSharedGroup);
  return groups;
}

db::NewAccount new_account(std::string_view id, const IcloudAccountCard& card) {
  db::NewAccount account;
  account.id = std::string(id);
  account.email = trimmed(card.email);
  // The display name is trimmed, then cut to its first 200 characters by utf8::take_chars.
  account.display_name = std::string(utf8::take_chars(utf8::trim(card.display_name), 200));
  account.imap_host = trimmed(card.imap_host);
  account.imap_port = card.imap_port;
  account.imap_security = trimmed(card.imap_security);
  account.username = trimmed(card.username);
  account.avatar_color = utf8::is_blank(card.avatar_color) ? std::string(kDefaultColor) : trimmed(card.avatar_color);
  account.avatar_icon = card.avatar_icon;
  // The card's stamp also serves as the new account's creation time.
  account.created_at = card.updated_at;
  // Any auth kind other than exactly "google" or "microsoft" becomes "password".
  account.auth_kind = card.auth_kind == "google" || card.auth_kind == "microsoft" ? card.auth_kind : "password";
  account.smtp_host = trimmed(card.smtp_host);
  account.smtp_port = card.smtp_port;
  account.smtp_security = trimmed(card.smtp_security);
  account.smtp_username = trimmed(card.smtp_username);
  return account;
}

void store_secrets(std::string_view id, const IcloudAccountCard& card, secrets::SecretStore& secrets) {
  const std::string smtp_item = std::string(id) + ":smtp";
  // An empty password leaves the stored one in place, but an empty SMTP secret deletes the stored
  // SMTP item; results of these calls are discarded.
  if (!card.secret.empty()) (void)secrets.set_password(id, card.secret);
  if (!card.smtp_secret.empty()) {
    (void)secrets.set_password(smtp_item, card.smtp_secret);
  } else {
    (void)secrets.delete_password(smtp_item);
  }
}

}  // namespace desktop_lib::icloud
