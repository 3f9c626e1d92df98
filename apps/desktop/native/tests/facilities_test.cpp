// The desktop facilities by name: what each hands to the shell, what it answers, and what is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "windows/facilities.hpp"

namespace {

using desktop_test::FakeShell;

struct Row {
  std::string name;       // what the case shows
  std::string facility;
  std::string args;
  bool ok;
  std::string answer;     // the JSON answer, or the start of the rejection text
  std::function<void(const FakeShell&)> check = [](const FakeShell&) {};
};

TEST(Facilities, NamesReachTheShellAndAnswerAsThePageExpects) {
  const std::vector<Row> rows = {
      {"notification with title and body", "notification.send", R"({"title":"New mail","body":"<b>Ann</b>"})", true,
       "null",
       [](const FakeShell& s) {
         ASSERT_EQ(s.notifications.size(), 1u);
         EXPECT_EQ(s.notifications[0].first, "New mail");
         EXPECT_EQ(s.notifications[0].second, "<b>Ann</b>");
       }},
      {"notification without body", "notification.send", R"({"title":"T"})", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.notifications.at(0).second, ""); }},
      {"notification without title", "notification.send", R"({"body":"b"})", false,
       "The facility `notification.send` cannot read its arguments: missing field `title`",
       [](const FakeShell& s) { EXPECT_TRUE(s.notifications.empty()); }},
      {"badge count", "window.setBadgeCount", R"({"count":7})", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.badges, (std::vector<std::optional<std::int64_t>>{7})); }},
      {"badge cleared by null", "window.setBadgeCount", R"({"count":null})", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.badges, (std::vector<std::optional<std::int64_t>>{std::nullopt})); }},
      {"badge cleared by absence", "window.setBadgeCount", "{}", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.badges, (std::vector<std::optional<std::int64_t>>{std::nullopt})); }},
      {"negative badge", "window.setBadgeCount", R"({"count":-1})", false,
       "The facility `window.setBadgeCount` cannot read its arguments:",
       [](const FakeShell& s) { EXPECT_TRUE(s.badges.empty()); }},
      {"web link", "opener.openUrl", R"({"url":"https://example.org/a"})", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.opened, std::vector<std::string>{"https://example.org/a"}); }},
      {"script link stays in the program", "opener.openUrl", R"j({"url":"javascript:alert(1)"})j", false,
       "Only web, e-mail and telephone links can be opened.",
       [](const FakeShell& s) { EXPECT_TRUE(s.opened.empty()); }},
      {"url of the wrong type", "opener.openUrl", R"({"url":1})", false,
       "The facility `opener.openUrl` cannot read its arguments: invalid type for field `url`"},
      {"close the calling window", "window.close", "{}", true, "null",
       [](const FakeShell& s) { EXPECT_FALSE(s.has_window("compose-1")); EXPECT_TRUE(s.has_window("main")); }},
      {"version", "app.getVersion", "{}", true, R"("0.0.0-test")"},
      {"relaunch", "process.relaunch", "{}", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.relaunches, 1); }},
      {"update check failing", "updater.check", "{}", false, "No update feed in tests."},
      {"install without a release", "updater.downloadAndInstall", "{}", false, "No update feed in tests."},
      {"window metrics unavailable", "window.innerSize", "{}", true, "null"},
      {"monitor unavailable", "window.currentMonitor", "{}", true, "null"},
      {"resize does nothing", "window.setSize", R"({"width":800,"height":600})", true, "null"},
      {"unknown facility", "clipboard.read", "{}", false, "The facility `clipboard.read` is not available."},
      {"arguments that are not an object", "notification.send", "[]", false,
       "The facility `notification.send` cannot read its arguments: invalid type"},
      {"duplicate key", "opener.openUrl", R"({"url":"https://a.org","url":"javascript:x"})", false,
       "The facility `opener.openUrl` cannot read its arguments: duplicate field `url`",
       [](const FakeShell& s) { EXPECT_TRUE(s.opened.empty()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell shell;
    for (const char* label : {"main", "compose-1"}) {
      desktop_lib::shell::WindowSpec spec;
      spec.label = label;
      ASSERT_TRUE(shell.create_window(spec));
    }
    auto answer = desktop_lib::handle_facility(shell, "compose-1", row.facility, row.args);
    ASSERT_EQ(answer.has_value(), row.ok) << (answer ? *answer : answer.error());
    if (row.ok) {
      EXPECT_EQ(*answer, row.answer);
    } else {
      EXPECT_TRUE(answer.error().starts_with(row.answer)) << answer.error();
    }
    row.check(shell);
  }
}

TEST(Facilities, UpdateCheckAnswersTheReleaseAndOnlyTheUpdaterRunsOffTheMainThread) {
  FakeShell shell;
  shell.update_check = desktop_lib::shell::Release{.version = "2.1.0", .notes = "Fixes \"x\"", .date = "2026-01-02"};
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.check", "{}"),
            R"({"version":"2.1.0","notes":"Fixes \"x\"","date":"2026-01-02"})");
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.downloadAndInstall", "{}"), "null");
  shell.update_check = std::nullopt;
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.check", "{}"), "null");

  EXPECT_TRUE(desktop_lib::facility_may_block("updater.check"));
  EXPECT_TRUE(desktop_lib::facility_may_block("updater.downloadAndInstall"));
  EXPECT_FALSE(desktop_lib::facility_may_block("window.close"));
  EXPECT_FALSE(desktop_lib::facility_may_block("no.such"));
}

}  // namespace
