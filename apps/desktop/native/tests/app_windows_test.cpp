// Settings and composer windows: their start records, labels, and what an open settings window receives.
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "windows/app_menu.hpp"
#include "windows/app_windows.hpp"
#include "windows/start_records.hpp"

namespace {
using desktop_lib::ComposePrefill;

TEST(StartRecords, ComposerKeysAreAlphabeticalAndLessThanIsEscaped) {
  ComposePrefill prefill;
  prefill.account_id = "acc<1";
  prefill.to = "a@b.org";
  prefill.subject = "</script><b>";
  prefill.body = "x";
  EXPECT_EQ(desktop_lib::compose_start_script(prefill),
            "window.__QUENRIFT_COMPOSE__ = "
            R"({"accountId":"acc\u003c1","body":"x","cc":"","subject":"\u003c/script>\u003cb>","to":"a@b.org"};)");
  // An empty prefill gives accountId as null, while every text field becomes an empty string,
  // including cc, which the test never sets.
  EXPECT_EQ(desktop_lib::compose_start_script(ComposePrefill{}),
            R"(window.__QUENRIFT_COMPOSE__ = {"accountId":null,"body":"","cc":"","subject":"","to":""};)");
}

// The stray 0xff byte is replaced by a three-byte UTF-8 sequence and the quote after it is still
// escaped, so the record parses as JSON even when the subject is not valid UTF-8.
TEST(StartRecords, ComposerTextThatIsNotUtf8StillGivesValidJson) {
  ComposePrefill prefill;
  prefill.subject = std::string("a\xff") + "\"b";
  EXPECT_EQ(desktop_lib::compose_start_script(prefill),
            "window.__QUENRIFT_COMPOSE__ = "
            R"({"accountId":null,"body":"","cc":"","subject":"a)" "\xEF\xBF\xBD" R"(\"b","to":""};)");
}

// With neither an account nor a setup, the settings record is a JavaScript object literal with an
// unquoted key, and the setup global is null.
TEST(StartRecords, SettingsRecordKeepsItsLiteralShape) {
  EXPECT_EQ(desktop_lib::settings_start_script(std::nullopt, std::nullopt),
            "window.__QUENRIFT_SETTINGS__ = { accountId: null }; window.__QUENRIFT_SETUP__ = null;");
  desktop_lib::setup::AccountSetup setup;
  setup.email = "a@b.org";
  setup.name = "<Ann>";
  setup.username = "a@b.org";
  setup.imap_host = "i.org";
  setup.smtp_host = "s.org";
  // The account id is escaped like a JSON string, and the setup record keeps its own key order
  // instead of sorting; the ports and security the test never sets come out as 993 with tls and
  // 465 with ssl.
  EXPECT_EQ(desktop_lib::settings_start_script("id\"<", setup),
            R"(window.__QUENRIFT_SETTINGS__ = { accountId: "id\"\u003c" }; window.__QUENRIFT_SETUP__ = )"
            R"({"email":"a@b.org","name":"\u003cAnn>","username":"a@b.org","imapHost":"i.org","imapPort":993,)"
            R"("imapSecurity":"tls","smtpHost":"s.org","smtpPort":465,"smtpSecurity":"ssl"};)");
}

// The sequence is global, so the test reads its current value instead of assuming it starts at
// zero; the windows opened by the helper, the command and the menu each take the next number.
TEST(AppWindows, ComposersAreNumberedAndNeverReuseANumber) {
  desktop_test::FakeShell shell;
  std::uint64_t first = desktop_lib::COMPOSE_SEQUENCE.load();
  ASSERT_TRUE(desktop_lib::open_compose_window(shell, ComposePrefill{}));
  ASSERT_TRUE(desktop_lib::commands::open_compose(shell, "acc", std::nullopt, std::nullopt, "s", std::nullopt));
  // Closing the second composer frees its label, yet the menu's composer still gets first + 2
  // rather than first + 1.
  shell.close_window("compose-" + std::to_string(first + 1));
  desktop_lib::handle_menu_event(shell, "compose");
  EXPECT_TRUE(shell.has_window("compose-" + std::to_string(first)));
  EXPECT_FALSE(shell.has_window("compose-" + std::to_string(first + 1)));
  EXPECT_TRUE(shell.has_window("compose-" + std::to_string(first + 2)));
}

TEST(AppWindows, OpenSettingsWindowReceivesTheNewTaskAsAnEvent) {
  desktop_test::FakeShell shell;
  // The first settings window gets its account through the start record, so no event is emitted.
  ASSERT_TRUE(desktop_lib::open_settings_window(shell, "first", std::nullopt));
  EXPECT_TRUE(shell.events().empty());

  // With the window already open, the new account id reaches it as an edit-account event carrying
  // the JSON string "second".
  ASSERT_TRUE(desktop_lib::open_settings_window(shell, "second", std::nullopt));
  desktop_lib::handle_menu_event(shell, "settings");  // brought forward unchanged: no event
  // The check-update item emits to an empty window label with a null payload, and an unknown id
  // emits nothing.
  desktop_lib::handle_menu_event(shell, "check-update");
  desktop_lib::handle_menu_event(shell, "unknown");
  EXPECT_EQ(shell.events(), (std::vector<desktop_test::EmittedEvent>{
                                {"settings", "quenrift://edit-account", R"("second")"},
                                {"", "quenrift://check-update", "null"},
                            }));
  // Both opens and the menu item leave a single window, labelled settings.
  EXPECT_EQ(shell.windows(), std::vector<std::string>{"settings"});
}

// Every item in the Edit menu must have an empty accelerator, and a failure names the item's role;
// items with an id are collected with their shortcuts.
TEST(AppMenu, OwnItemsAndNoStolenEditingKeys) {
  auto menus = desktop_lib::build_app_menu();
  std::vector<std::string> titles;
  std::vector<std::string> own;
  for (const auto& menu : menus) {
    titles.push_back(menu.title);
    for (const auto& item : menu.items) {
      if (!item.id.empty()) own.push_back(item.id + "=" + item.accelerator);
      if (menu.title == "Edit") {
        EXPECT_TRUE(item.accelerator.empty()) << item.role;
      }
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Quenrift", "File", "Edit", "View", "Window", "Help"}));
  // Only three items have ids, in menu order, and check-update has no shortcut.
  EXPECT_EQ(own, (std::vector<std::string>{"settings=CmdOrCtrl+Comma", "check-update=", "compose=CmdOrCtrl+N"}));
}

}  // namespace
