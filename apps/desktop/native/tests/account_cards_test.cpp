// Reconciling shared account cards with the store: cards written "elsewhere" straight into the card store,
// local accounts written back, and tampered cards refused or cleaned. One test runs the real card store
// against gnome-keyring.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <quenrift/mail/icloud.hpp>

#include "db/accounts.hpp"
#include "icloud/account_cards.hpp"
#include "keyring_peer.hpp"
#include "secrets/memory_card_store.hpp"
#include "secrets/memory_backend.hpp"
#include "store_fixture.hpp"

namespace desktop_lib::icloud {
namespace {

using quenrift_mail_core::icloud::icloud_sync_key;

// Ten letters and digits, the shape the signing-team check requires, so the context below reads
// and writes the team's own access group.
constexpr char kTeam[] = "AB12CD34EF";
// In UUID form so the id passes the id checks and can be kept as the account id; every card from
// card_for carries this same id.
constexpr char kCardId[] = "0d6c5a1e-7f41-4b7a-9a1c-5e2f3d4c6b7a";

// Builds a card that passes every check, so each test changes only the field it is about; the IMAP
// secret is set and the SMTP secret is empty.
IcloudAccountCard card_for(std::string email, std::string stamp) {
  IcloudAccountCard card;
  card.id = kCardId;
  card.email = std::move(email);
  card.display_name = "Shared";
  card.imap_host = "imap.example.com";
  card.imap_port = 993;
  card.imap_security = "ssl";
  card.username = card.email;
  card.smtp_host = "smtp.example.com";
  card.smtp_port = 465;
  card.smtp_security = "ssl";
  card.smtp_username = card.email;
  card.avatar_color = "#112233";
  card.signature_html = "<p>Hi</p>";
  card.auth_kind = "password";
  card.updated_at = std::move(stamp);
  card.secret = "card-pw";
  card.smtp_secret = "";
  return card;
}

class CardReconcileTest : public ::testing::Test {
protected:
  // Cards are keyed by group and by the sync key of email and IMAP host, so putting a card with
  // the same email and host replaces the earlier one; the default group is the team group.
  void put(const IcloudAccountCard& card, std::string group = std::string(kTeam) + ".com.quenrift.shared") {
    cards.items[{group, icloud_sync_key(card.email, card.imap_host)}] = card.to_bytes().value();
  }
  void run() { reconcile(db, context); }
  std::vector<db::AccountRecord> accounts() { return db::list_accounts(db).value(); }
  // Reads the card that reconcile wrote back into the team group, decoded again; it only looks in
  // the team group, never the plain shared group.
  IcloudAccountCard written(const std::string& email, const std::string& host = "imap.example.com") {
    auto bytes = cards.items.at({std::string(kTeam) + ".com.quenrift.shared", icloud_sync_key(email, host)});
    return IcloudAccountCard::from_bytes(bytes).value();
  }

  // Declared in dependency order: secrets needs backend and cache, and context needs cards and
  // secrets, so they must be constructed before it.
  db::Connection db = store_test::open_migrated();
  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore secrets{backend, cache};
  secrets::MemoryCardStore cards;
  // A team is given, so reconcile both reads the two access groups and writes cards back.
  CardContext context{cards, secrets, std::string(kTeam)};
};

// A card with no matching account becomes one with the card's id, name, stamp and sharing on; its
// secrets go to the backend under the id and under the id plus ":smtp".
TEST_F(CardReconcileTest, ACardFromElsewhereCreatesTheAccountWithItsSecrets) {
  IcloudAccountCard card = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
  card.signature_html = "<p onmouseover=\"steal()\">Ann</p><script>steal()</script>";
  card.smtp_secret = "smtp-pw";
  put(card);
  run();
  auto list = accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, kCardId);
  EXPECT_EQ(list[0].display_name, "Shared");
  EXPECT_TRUE(list[0].icloud_sync);
  EXPECT_EQ(list[0].icloud_updated_at, "2026-02-01T00:00:00.000Z");
  // The script element and the event attribute are stripped while the visible text survives.
  EXPECT_EQ(list[0].signature_html.find("script"), std::string::npos);
  EXPECT_EQ(list[0].signature_html.find("onmouseover"), std::string::npos);
  EXPECT_NE(list[0].signature_html.find("Ann"), std::string::npos);
  EXPECT_EQ(backend.items.at(kCardId), "card-pw");
  EXPECT_EQ(backend.items.at(std::string(kCardId) + ":smtp"), "smtp-pw");
  // Written back with the card's own stamp.
  EXPECT_EQ(written("ann@example.com").updated_at, "2026-02-01T00:00:00.000Z");
}

// The later stamp replaces the account's fields; an older stamp changes nothing and the account's
// own, newer card is put back over it.
TEST_F(CardReconcileTest, NewerCardsUpdateOlderOnesDoNot) {
  put(card_for("ann@example.com", "2026-02-01T00:00:00.000Z"));
  run();
  IcloudAccountCard newer = card_for("ann@example.com", "2026-03-01T00:00:00.000Z");
  newer.display_name = "Renamed";
  newer.secret = "";  // an empty secret keeps the local one
  put(newer);
  run();
  EXPECT_EQ(accounts()[0].display_name, "Renamed");
  EXPECT_EQ(backend.items.at(kCardId), "card-pw");
  // The card's SMTP secret was empty both times, so no ":smtp" entry is ever created.
  EXPECT_FALSE(backend.items.contains(std::string(kCardId) + ":smtp"));

  IcloudAccountCard older = card_for("ann@example.com", "2026-01-01T00:00:00.000Z");
  older.display_name = "Old";
  put(older);
  run();
  EXPECT_EQ(accounts()[0].display_name, "Renamed");
  EXPECT_EQ(written("ann@example.com").updated_at, "2026-03-01T00:00:00.000Z") << "the local card is written again";
}

// Forgetting removes the card and records a dismissal, so a card put back afterwards is not
// imported; the mixed-case, space-padded email still matches the key.
TEST_F(CardReconcileTest, DismissedAndUnsharedAccountsAreLeftAlone) {
  IcloudAccountCard card = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
  put(card);
  forget(db, "ANN@example.com ", "imap.example.com", context);
  EXPECT_TRUE(cards.items.empty()) << "forgetting removes the card";
  put(card);
  run();
  EXPECT_TRUE(accounts().empty());

  // With the dismissal gone, the same card is imported on the next run.
  ASSERT_TRUE(db::forget_dismissed(db, icloud_sync_key("ann@example.com", "imap.example.com")));
  run();
  ASSERT_EQ(accounts().size(), 1u);
  // Turning sharing off makes reconcile ignore even a newer card for that account and write
  // nothing for it.
  ASSERT_TRUE(db::set_icloud_sync(db, kCardId, false, "2026-02-01T00:00:00.000Z"));
  cards.items.clear();
  IcloudAccountCard newer = card_for("ann@example.com", "2026-05-01T00:00:00.000Z");
  newer.display_name = "Changed";
  put(newer);
  // Counts writes so far, so the check below sees only what this run wrote.
  const int puts = cards.puts;
  run();
  EXPECT_EQ(accounts()[0].display_name, "Shared");
  EXPECT_EQ(cards.puts, puts) << "an unshared account writes no card";
}

// Each row breaks one field of an otherwise valid card; the store is cleared before every row so
// only that row's card is seen.
TEST_F(CardReconcileTest, TamperedCardsAreRefused) {
  struct Row {
    const char* name;
    void (*tamper)(IcloudAccountCard&);
  };
  const std::vector<Row> rows{
      {"bad host", [](IcloudAccountCard& c) { c.imap_host = "evil host;rm"; }},
      {"port 0", [](IcloudAccountCard& c) { c.imap_port = 0; }},
      {"unknown security", [](IcloudAccountCard& c) { c.imap_security = "none"; }},
      {"bad SMTP host", [](IcloudAccountCard& c) { c.smtp_host = "smtp host;x"; }},
      {"id naming another secret", [](IcloudAccountCard& c) { c.id = std::string(kCardId) + ":smtp"; }},
      {"svg icon", [](IcloudAccountCard& c) { c.avatar_icon = "data:image/svg+xml;base64,PHN2Zz4="; }},
  };
  for (const Row& row : rows) {
    cards.items.clear();
    IcloudAccountCard card = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
    row.tamper(card);
    put(card);
    run();
    // A refused card creates no account and stores no secret.
    EXPECT_TRUE(accounts().empty()) << row.name;
    EXPECT_TRUE(backend.items.empty()) << row.name;
  }
}

// card_for gives all three the same id and the third a blank one: only one account keeps the
// card's id, the others get fresh 36-character ids.
TEST_F(CardReconcileTest, IdsThatAreTakenOrBlankGetFreshOnes) {
  IcloudAccountCard first = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
  IcloudAccountCard second = card_for("bob@example.com", "2026-02-01T00:00:00.000Z");  // same id as the first
  IcloudAccountCard third = card_for("cy@example.com", "2026-02-01T00:00:00.000Z");
  // An id of only spaces counts as blank.
  third.id = " ";
  put(first);
  put(second);
  put(third);
  run();
  auto list = accounts();
  ASSERT_EQ(list.size(), 3u);
  int with_card_id = 0;
  for (const auto& account : list) {
    if (account.id == kCardId) ++with_card_id;
    EXPECT_EQ(account.id.size(), 36u);
  }
  EXPECT_EQ(with_card_id, 1);
}

// Values that pass the checks after trimming and lower-casing are stored lowered: " SSL " becomes
// "ssl", "StartTLS" becomes "starttls", "#ABCDEF" becomes "#abcdef".
TEST_F(CardReconcileTest, ValuesThatPassTheChecksAreStoredInTheStoresForm) {
  IcloudAccountCard shouting = card_for("a-shouting@example.com", "2026-02-01T00:00:00.000Z");
  shouting.imap_security = " SSL ";
  shouting.smtp_security = "StartTLS";
  shouting.smtp_port = 587;
  shouting.avatar_color = "#ABCDEF";
  IcloudAccountCard good = card_for("b-good@example.com", "2026-02-01T00:00:00.000Z");
  good.id = "";
  // Cards are taken in the order the store gives them: by key here, the shouting one first.
  put(shouting);
  put(good);
  run();
  auto list = accounts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].email, "a-shouting@example.com");
  EXPECT_EQ(list[0].imap_security, "ssl");
  EXPECT_EQ(list[0].smtp_security, "starttls");
  EXPECT_EQ(list[0].avatar_color, "#abcdef");
  // Each imported account has its card written once, in the store's form.
  EXPECT_EQ(cards.puts, 2) << "both accounts were written back";

  // A card that would be written as it already stands is not written again: a listing of accounts that
  // did not change makes no keyring writes.
  run();
  // Nothing changed, so the second run writes no card.
  EXPECT_EQ(cards.puts, 2);
  // Changes the row directly with a later stamp; the next run finds the stored card outdated and
  // writes one more card.
  store_test::exec(db, "UPDATE accounts SET display_name = 'Renamed', icloud_updated_at = '2026-03-01T00:00:00.000Z' "
                       "WHERE email = 'b-good@example.com'");
  run();
  EXPECT_EQ(cards.puts, 3) << "the changed account's card is written";
  EXPECT_EQ(written("b-good@example.com").display_name, "Renamed");
}

// The trigger makes the first card's insert fail; the whole run then stops, so the second card is
// not imported either and no card is written.
TEST_F(CardReconcileTest, AStoreErrorStopsTheWholeRun) {
  store_test::exec(db, "CREATE TRIGGER refuse_ann BEFORE INSERT ON accounts WHEN NEW.email = 'a-bad@example.com' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  IcloudAccountCard bad = card_for("a-bad@example.com", "2026-02-01T00:00:00.000Z");
  IcloudAccountCard good = card_for("b-good@example.com", "2026-02-01T00:00:00.000Z");
  good.id = "";
  put(bad);
  put(good);
  run();
  EXPECT_TRUE(accounts().empty());
  EXPECT_EQ(cards.puts, 0);
}

// An account made without cards: its SMTP fields are left to defaults, its icon is about 9000
// bytes and its stamp is empty.
TEST_F(CardReconcileTest, WrittenCardsFillDefaultsAndStaySmall) {
  db::NewAccount account{"11111111-2222-4333-8444-555555555555", "ann@example.com", "Ann", "imap.example.com", 993,
                         "ssl", "ann", "#112233", "data:image/png;base64," + std::string(9000, 'A'),
                         "2026-01-01T00:00:00+00:00", "google", "", 0, "", ""};
  ASSERT_TRUE(db::insert_account(db, account));
  // The secret stored under the account id is the one copied into the card.
  ASSERT_TRUE(secrets.set_password(account.id, "refresh"));
  run();
  IcloudAccountCard card = written("ann@example.com");
  EXPECT_EQ(card.smtp_port, 465);
  EXPECT_EQ(card.smtp_security, "ssl");
  // The card leaves the icon out rather than carry the long data URL.
  EXPECT_EQ(card.avatar_icon, "") << "a large icon is left out";
  EXPECT_EQ(card.auth_kind, "google");
  EXPECT_EQ(card.secret, "refresh");
  EXPECT_FALSE(card.updated_at.empty());
  EXPECT_EQ(accounts()[0].icloud_updated_at, card.updated_at) << "an unstamped account is stamped first";

  // Without a signing team nothing is written, but cards are still read from the shared group.
  secrets::MemoryCardStore unsigned_cards;
  // With no team only the plain shared group is read; the card there is imported but nothing is
  // written.
  CardContext unsigned_context{unsigned_cards, secrets, std::nullopt};
  unsigned_cards.items[{"com.quenrift.shared", icloud_sync_key("bob@example.com", "imap.example.com")}] =
      card_for("bob@example.com", "2026-02-01T00:00:00.000Z").to_bytes().value();
  reconcile(db, unsigned_context);
  EXPECT_EQ(accounts().size(), 2u);
  EXPECT_EQ(unsigned_cards.puts, 0);
}

// The same account in both groups: equal stamps favour the team group's card, and a later stamp in
// the shared group wins over it.
TEST_F(CardReconcileTest, TheNewestCardOfBothGroupsWins) {
  IcloudAccountCard team = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
  team.display_name = "Team";
  IcloudAccountCard shared = card_for("ann@example.com", "2026-02-01T00:00:00.000Z");
  shared.display_name = "Shared group";
  put(team);
  put(shared, "com.quenrift.shared");
  run();
  EXPECT_EQ(accounts()[0].display_name, "Team") << "on equal stamps the team group's card is used";

  IcloudAccountCard newer = card_for("ann@example.com", "2026-04-01T00:00:00.000Z");
  newer.display_name = "Newer";
  put(newer, "com.quenrift.shared");
  run();
  EXPECT_EQ(accounts()[0].display_name, "Newer");
}

// Cards in the real keyring: one that the checks refuse sits beside good ones, among them one whose security
// is written "SSL"; the bad one is skipped, the others become accounts and every account is written back.
TEST(SecretServiceCards, ABadCardBesideGoodOnesInTheKeyring) {
  desktop_test::KeyringPeer::shared();
  secrets::CardStore& store = secrets::secret_service_cards();
  // A team name of its own, so that in the shared real keyring these items do not mix with the
  // other keyring test's group.
  const std::string team = "TESTGROUP3";
  const std::string group = team + ".com.quenrift.shared";
  IcloudAccountCard bad = card_for("kr-a-bad@example.com", "2026-02-01T00:00:00.000Z");
  // Blank ids, so each imported account gets a fresh id.
  bad.id = "";
  bad.imap_host = "evil host;rm";
  IcloudAccountCard shouting = card_for("kr-b-ssl@example.com", "2026-02-01T00:00:00.000Z");
  shouting.id = "";
  shouting.imap_security = "SSL";
  IcloudAccountCard good = card_for("kr-c-good@example.com", "2026-02-01T00:00:00.000Z");
  good.id = "";
  for (const IcloudAccountCard* card : {&bad, &shouting, &good})
    ASSERT_TRUE(store.put(group, icloud_sync_key(card->email, card->imap_host), card->to_bytes().value()));

  db::Connection db = store_test::open_migrated();
  secrets::MemoryBackend backend;
  secrets::Cache cache;
  secrets::SecretStore secrets{backend, cache};
  reconcile(db, CardContext{store, secrets, team});

  std::vector<std::string> emails;
  const std::vector<db::AccountRecord> stored = db::list_accounts(db).value();
  for (const db::AccountRecord& account : stored) {
    // The plain shared group of the real keyring may hold other cards, so only this test's
    // accounts are counted.
    if (!account.email.starts_with("kr-")) continue;
    emails.push_back(account.email);
    EXPECT_EQ(account.imap_security, "ssl") << account.email;
  }
  // The refused card left no account; both good ones did.
  EXPECT_EQ(emails, (std::vector<std::string>{"kr-b-ssl@example.com", "kr-c-good@example.com"}));
  const std::vector<std::string> written = store.find_all(group);
  auto written_for = [&](const std::string& email) {
    // Counts written cards with this email, the lowered security and the original stamp; exactly
    // one each means the card was rewritten in place, not duplicated.
    return std::count_if(written.begin(), written.end(), [&](const std::string& bytes) {
      auto card = IcloudAccountCard::from_bytes(bytes);
      return card && card->email == email && card->imap_security == "ssl" && card->updated_at == "2026-02-01T00:00:00.000Z";
    });
  };
  EXPECT_EQ(written_for("kr-b-ssl@example.com"), 1) << "written back in the store's form";
  EXPECT_EQ(written_for("kr-c-good@example.com"), 1);
  // Removes all three keys, the refused card's too, so later runs start from an empty group;
  // results are ignored.
  for (const IcloudAccountCard* card : {&bad, &shouting, &good})
    (void)store.remove(group, icloud_sync_key(card->email, card->imap_host));
}

TEST(SecretServiceCards, StoreFindAndRemoveInTheKeyring) {
  desktop_test::KeyringPeer::shared();
  secrets::CardStore& store = secrets::secret_service_cards();
  const std::string group = "TESTGROUP1.com.quenrift.shared";
  const std::string bytes = card_for("kr@example.com", "2026-02-01T00:00:00.000Z").to_bytes().value();
  // Two puts under one key leave one item, and a group that was never written lists nothing.
  ASSERT_TRUE(store.put(group, "kr@example.com|imap.example.com", bytes));
  ASSERT_TRUE(store.put(group, "kr@example.com|imap.example.com", bytes));
  EXPECT_EQ(store.find_all(group), std::vector<std::string>{bytes}) << "a second store replaces the item";
  EXPECT_TRUE(store.find_all("com.quenrift.shared.other").empty());
  EXPECT_TRUE(store.remove(group, "kr@example.com|imap.example.com"));
  EXPECT_TRUE(store.find_all(group).empty());
  // Removing a key that is gone reports false.
  EXPECT_FALSE(store.remove(group, "kr@example.com|imap.example.com"));
}

}  // namespace
}  // namespace desktop_lib::icloud
