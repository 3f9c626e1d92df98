// The account list and edit commands through the dispatcher, over an in-memory store, secret store and
// card store.

#include <gtest/gtest.h>

#include <string>

#include <quenrift/mail/icloud.hpp>

#include "command_fixture.hpp"
#include "db/accounts.hpp"
#include "icloud/account_cards.hpp"
#include "secrets/memory_card_store.hpp"
#include "store_fixture.hpp"
#include "windows/titlebar.hpp"

namespace desktop_test {
namespace {

namespace db = desktop_lib::db;
using quenrift_mail_core::icloud::icloud_sync_key;

// In UUID form, so it is accepted as an account id.
constexpr char kId[] = "6f1c2d7e-0b6a-4c53-9a51-2d7f3e8b9c10";

class AccountCommandsTest : public ::testing::Test {
protected:
  // Points the command state at this test's card store; the commands then write and remove cards
  // here.
  AccountCommandsTest() { fixture.app.cards = &cards; }

  // One account with sharing off, so that nothing but the test changes its stamp.
  void add_account(const std::string& id = kId, bool shared = false) {
    // The store is reached only through the lock; ASSERT stops the helper if locking fails.
    auto db = fixture.state.db.lock();
    ASSERT_TRUE(db);
    // No SMTP values are given here, so the listing below shows the server the commands work out.
    db::NewAccount account{id,    "ann@example.com", "Ann", "imap.example.com", 993, "ssl", "ann@example.com",
                           "#2563eb", "", "2026-01-01T00:00:00+00:00", "password", "", 0, "", ""};
    ASSERT_TRUE(db::insert_account(**db, account));
    // Sharing off with an empty stamp, so reconcile leaves this account's card and stamp alone.
    ASSERT_TRUE(db::set_icloud_sync(**db, id, shared, ""));
    // Stored under the account id, which the listing reports as hasPassword.
    ASSERT_TRUE(fixture.secrets.set_password(id, "pw"));
  }

  // Gives nullopt both when the lookup fails and when the account is missing.
  std::optional<db::AccountRecord> stored(const std::string& id = kId) {
    auto db = fixture.state.db.lock();
    auto account = db::get_account(**db, id);
    return account ? *account : std::nullopt;
  }

  // A command that was not dispatched fails the test and yields a placeholder answer so the caller
  // can go on.
  RecordingResponder::Answer call(const std::string& command, const std::string& args) {
    auto answer = fixture.call(command, args);
    EXPECT_TRUE(answer) << command;
    return answer.value_or(RecordingResponder::Answer{false, "(not dispatched)"});
  }

  // The first access group, which is the team group only while TEAM() holds a team.
  std::string card_group() { return desktop_lib::icloud::access_groups(desktop_lib::icloud::TEAM()).front(); }

  CommandFixture fixture;
  desktop_lib::secrets::MemoryCardStore cards;
};

// The answer holds every field in one fixed order, SMTP values included though none were stored.
TEST_F(AccountCommandsTest, ListsAccountsWithTheirEffectiveSmtpServer) {
  add_account();
  auto answer = call("list_accounts", "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            std::string(R"([{"id":")") + kId +
                R"(","email":"ann@example.com","displayName":"Ann","provider":"imap","imapHost":"imap.example.com",)"
                R"("imapPort":993,"imapSecurity":"ssl","username":"ann@example.com","unreadCount":0,)"
                R"("hasPassword":true,"hasSmtpPassword":false,"smtpHost":"smtp.example.com","smtpPort":465,)"
                R"("smtpSecurity":"ssl","smtpUsername":"ann@example.com","avatarColor":"#2563eb","avatarIcon":"",)"
                R"("signatureHtml":"","authKind":"password","icloudSync":false,"icloudUpdatedAt":""}])");
}

// An empty account id gives all zeros; a missing accountId key is an error.
TEST_F(AccountCommandsTest, FolderCountsAndContacts) {
  auto empty = call("list_folder_counts", R"({"accountId":""})");
  EXPECT_EQ(empty.text, R"({"inbox":0,"unread":0,"starred":0,"sent":0,"drafts":0,"archive":0,"junk":0,"trash":0})");
  EXPECT_FALSE(call("list_folder_counts", "{}").ok);

  add_account();
  {
    auto db = fixture.state.db.lock();
    // Three messages: one unread and flagged in the inbox, one read, and one unread in Sent, whose
    // sender has no at sign.
    store_test::exec(**db, std::string(R"(
      INSERT INTO messages (account_id, mailbox, uid, uid_validity, subject, sender_name, sender_email, received_at,
                            unread, flagged)
      VALUES (')") + kId + R"(', 'INBOX', 1, 1, 's', 'Bob@Example.com', ' BOB@example.com', 'd', 1, 1),
             (')" + kId + R"(', 'INBOX', 2, 1, 's', '=?UTF-8?Q?Z=C3=B6e?=', 'zoe@example.com', 'd', 0, 0),
             (')" + kId + R"(', 'Sent', 3, 1, 's', NULL, 'no-at-sign', 'd', 1, 0);
      INSERT INTO mailboxes (account_id, role, name) VALUES (')" + kId + R"(', 'sent', 'Sent');
      INSERT INTO contacts (email, display_name, seen_count) VALUES ('carol@example.com', 'Carol', 0);)");
  }
  // The space-padded id still finds the account, so the id is trimmed.
  auto counts = call("list_folder_counts", std::string(R"({"accountId":" )") + kId + R"( "})");
  EXPECT_EQ(counts.text, R"({"inbox":1,"unread":1,"starred":1,"sent":1,"drafts":0,"archive":0,"junk":0,"trash":0})");
  auto contacts = call("list_contacts", "{}");
  // Sender addresses are trimmed and lowered, the encoded name is decoded, the sender without an
  // at sign is left out, and a stored count of 0 is listed as 1.
  EXPECT_EQ(contacts.text, R"([{"email":"bob@example.com","displayName":"","seenCount":1},)"
                           R"({"email":"zoe@example.com","displayName":"Zöe","seenCount":1},)"
                           R"({"email":"carol@example.com","displayName":"Carol","seenCount":1}])");
}

// The request may be an object or an array of id and HTML; the saved text keeps its words but
// loses the script and the handler.
TEST_F(AccountCommandsTest, SignatureIsCleanedOrRefused) {
  add_account();
  auto saved = call("save_signature",
                    std::string(R"({"request":{"accountId":" )") + kId +
                        R"( ","html":" <p onclick=\"x()\">Ann</p><script>alert(1)</script> "}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  const std::string signature = stored()->signature_html;
  EXPECT_NE(signature.find("Ann"), std::string::npos);
  EXPECT_EQ(signature.find("script"), std::string::npos);
  EXPECT_EQ(signature.find("onclick"), std::string::npos);

  // A signature of only spaces is saved as empty.
  EXPECT_EQ(call("save_signature", std::string(R"({"request":[")") + kId + R"(","   "]})").ok, true);
  EXPECT_EQ(stored()->signature_html, "");

  const std::string huge(500'001, 'a');
  // 500,001 bytes exceed the limit and are refused by name.
  auto too_large = call("save_signature", std::string(R"({"request":[")") + kId + R"(",")" + huge + R"("]})");
  EXPECT_EQ(too_large.text, "signature_too_large");
  EXPECT_EQ(call("save_signature", R"({"request":["nobody","hi"]})").text, "not_found");
}

// Fields left out or null stay as they are; with no field at all the command fails, and an invalid
// color is reported even when the icon is invalid too.
TEST_F(AccountCommandsTest, AppearanceChangesOnlyWhatIsGiven) {
  add_account();
  {
    auto db = fixture.state.db.lock();
    store_test::exec(**db, "UPDATE accounts SET avatar_icon = 'data:image/png;base64,QUJD'");
  }
  const std::string id = std::string("\"") + kId + "\"";
  EXPECT_EQ(call("save_account_appearance", R"({"request":{"accountId":)" + id + "}}").text,
            "sync: No account appearance was supplied.");
  EXPECT_EQ(call("save_account_appearance", R"({"request":{"accountId":)" + id + R"(,"avatarColor":""}})").text,
            "invalid_color");
  EXPECT_EQ(call("save_account_appearance",
                 R"({"request":{"accountId":)" + id + R"(,"avatarColor":"#zzz","avatarIcon":"data:x"}})")
                .text,
            "invalid_color");

  // The icon is null here, so the stored icon survives while the color becomes "#aabbcc".
  auto recoloured = call("save_account_appearance", R"({"request":[)" + id + R"(,"#ABC",null]})");
  ASSERT_TRUE(recoloured.ok) << recoloured.text;
  EXPECT_NE(recoloured.text.find(R"("avatarColor":"#aabbcc")"), std::string::npos);
  EXPECT_EQ(stored()->avatar_icon, "data:image/png;base64,QUJD");

  // An empty icon clears it and leaves the color.
  ASSERT_TRUE(call("save_account_appearance", R"({"request":{"accountId":)" + id + R"(,"avatarIcon":""}})").ok);
  EXPECT_EQ(stored()->avatar_icon, "");
  EXPECT_EQ(stored()->avatar_color, "#aabbcc");
  EXPECT_EQ(call("save_account_appearance", R"({"request":["nobody","#abc"]})").text, "not_found");
}

// Turning sharing on writes a card holding the password and the account's stamp; turning it off
// removes the card and records one dismissal.
TEST_F(AccountCommandsTest, SharingWritesAndForgetsTheCard) {
  add_account();
  const std::string key = icloud_sync_key("ann@example.com", "imap.example.com");
  auto on = call("set_icloud_sync", std::string(R"({"accountId":")") + kId + R"(","enabled":true})");
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_NE(on.text.find(R"("icloudSync":true)"), std::string::npos);
  ASSERT_TRUE(cards.items.contains({card_group(), key}));
  auto card = quenrift_mail_core::icloud::IcloudAccountCard::from_bytes(cards.items.at({card_group(), key}));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->secret, "pw");
  EXPECT_EQ(card->updated_at, stored()->icloud_updated_at);

  ASSERT_TRUE(call("set_icloud_sync", std::string(R"({"accountId":")") + kId + R"(","enabled":false})").ok);
  EXPECT_TRUE(cards.items.empty());
  {
    auto db = fixture.state.db.lock();
    EXPECT_EQ(store_test::single(**db, "SELECT count(*) FROM icloud_dismissed"), "i:1");
  }
  // Sharing again clears the dismissal before the cards are reconciled, so the card is written again.
  ASSERT_TRUE(call("set_icloud_sync", std::string(R"({"accountId":")") + kId + R"(","enabled":true})").ok);
  EXPECT_TRUE(cards.items.contains({card_group(), key}));
  {
    auto db = fixture.state.db.lock();
    EXPECT_EQ(store_test::single(**db, "SELECT count(*) FROM icloud_dismissed"), "i:0");
  }
  EXPECT_EQ(call("set_icloud_sync", R"({"accountId":"nobody","enabled":true})").text, "not_found");
}

// The listing writes the shared account's card; delete then removes the row, both secrets and the
// card, and moves the gate to generation 1.
TEST_F(AccountCommandsTest, DeleteAdvancesTheGateAndRemovesSecretsAndCard) {
  add_account(kId, true);
  ASSERT_TRUE(fixture.secrets.set_password(std::string(kId) + ":smtp", "smtp-pw"));
  ASSERT_TRUE(call("list_accounts", "{}").ok);
  ASSERT_FALSE(cards.items.empty());

  // Unlike the other commands, delete does not trim the id, so the padded one is not found.
  EXPECT_EQ(call("delete_account", std::string(R"({"accountId":" )") + kId + R"( "})").text, "not_found");
  auto deleted = call("delete_account", std::string(R"({"accountId":")") + kId + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, "null");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(fixture.backend.items.contains(std::string(kId)));
  EXPECT_FALSE(fixture.backend.items.contains(std::string(kId) + ":smtp"));
  EXPECT_TRUE(cards.items.empty());
  auto gate = fixture.state.gate.lock();
  EXPECT_TRUE((*gate)->current(kId, 1));
}

// The backend's next operation fails, so delete stops before the row is removed and reports the
// error with a "sync: " prefix.
TEST_F(AccountCommandsTest, DeleteStopsWhenTheSecretCannotBeRemoved) {
  add_account();
  fixture.backend.fail_next = desktop_lib::secrets::BackendFailure{desktop_lib::secrets::BackendFailure::Other,
                                                                   "The keyring refused."};
  EXPECT_EQ(call("delete_account", std::string(R"({"accountId":")") + kId + R"("})").text,
            "sync: The keyring refused.");
  EXPECT_TRUE(stored());
}

TEST_F(AccountCommandsTest, CancelTitleBarAndDistribution) {
  // Cancelling sets the flag but leaves the generation at 0.
  EXPECT_EQ(call("cancel_oauth", "{}").text, "null");
  {
    auto control = fixture.state.oauth->lock();
    EXPECT_TRUE((*control)->cancelled);
    EXPECT_EQ((*control)->generation, 0u);
  }
  // Channels are clamped into 0 to 1: red 2 becomes 1 and alpha -1 becomes 0; a missing channel
  // fails the call.
  EXPECT_EQ(call("set_titlebar_fill", R"({"red":2,"green":0.5,"blue":0,"alpha":-1})").text, "null");
  const auto fill = desktop_lib::titlebar_fill();
  EXPECT_EQ(fill.red, 1.0);
  EXPECT_EQ(fill.green, 0.5);
  EXPECT_EQ(fill.alpha, 0.0);
  EXPECT_FALSE(call("set_titlebar_fill", R"({"red":1,"green":1,"blue":1})").ok);
  {
    // The fill is process-wide, so it is put back to its starting value for the tests that follow.
    auto stored_fill = desktop_lib::TITLEBAR_FILL().lock();
    **stored_fill = desktop_lib::kInitialTitlebarFill;
  }
  // The test binary's install facts make it a direct copy.
  EXPECT_EQ(call("app_distribution", "{}").text, R"("direct")");
}

}  // namespace
}  // namespace desktop_test
