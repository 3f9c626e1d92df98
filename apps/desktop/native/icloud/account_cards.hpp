#pragma once
// Shared account cards: each account whose sharing is on keeps one card (its settings and secrets) in the
// card store, and cards found there become or update local accounts. On this platform the store is the
// local Secret Service, so cards stay on this machine; the reconciliation is the same as where the
// keychain carries them between machines.
//
// Cards are outside input: any local program can write one. A card is used only when its settings pass
// the checks of a saved account, its id is blank or a UUID and its icon passes the icon check; its
// signature is cleaned by the e-mail sanitiser before it is stored.
//
// Everything here runs under the caller's database lock and reports nothing, except find_cards, which
// needs no lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/icloud.hpp>

#include "db/accounts.hpp"
#include "db/sqlite.hpp"
#include "secrets/card_store.hpp"
#include "secrets/secret_store.hpp"

namespace desktop_lib::icloud {

using quenrift_mail_core::icloud::IcloudAccountCard;

inline constexpr char kSharedGroup[] = "com.quenrift.shared";
inline constexpr std::size_t kLongestCard = 8000;

// What one reconciliation works with: the card store, the account secrets and the signing team (the
// first part of the group cards are written to; without one, cards are only read).
struct CardContext {
  secrets::CardStore& cards;
  secrets::SecretStore& secrets;
  std::optional<std::string> team;
};

// What the card store holds, read in one step: the usable cards, and the bytes of every card of the group
// cards are written to (a card that would be written as it already stands there is not written again).
struct FoundCards {
  std::vector<IcloudAccountCard> usable;
  std::vector<std::string> written;
};

void reconcile(db::Connection& db, const CardContext& context);
// The first step of a reconciliation alone. It reads only the card store, so a caller can run it before
// taking the database lock (or beside other keyring reads) and hand the cards to the rest.
FoundCards find_cards(const CardContext& context);
void reconcile(db::Connection& db, const CardContext& context, const FoundCards& found);
void forget(db::Connection& db, std::string_view email, std::string_view imap_host, const CardContext& context);
// The same for a sync key already computed.
void forget_key(db::Connection& db, const std::string& sync_key, const CardContext& context);

// The same over the process's own stores and TEAM.
void reconcile(db::Connection& db);
void forget(db::Connection& db, std::string_view email, std::string_view imap_host);
CardContext process_context();

// The signing team of a text that names one: exactly 10 ASCII letters or digits after trimming.
std::optional<std::string> signing_team_from(std::string_view text);
// The build's signing team, read once per process.
const std::optional<std::string>& TEAM();

std::vector<std::string> access_groups(const std::optional<std::string>& team);

db::NewAccount new_account(std::string_view id, const IcloudAccountCard& card);
void store_secrets(std::string_view id, const IcloudAccountCard& card, secrets::SecretStore& secrets);

// The card as it may be used: security names and the colour in the store's form, its signature cleaned;
// none when a check fails.
std::optional<IcloudAccountCard> usable_card(IcloudAccountCard card);

}  // namespace desktop_lib::icloud
