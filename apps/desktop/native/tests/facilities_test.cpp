// The desktop facilities by name: what each hands to the shell, what it answers, and what is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "windows/facilities.hpp"

namespace {

using desktop_test::FakeShell;

// One case, called as if from window "compose-1". `check` defaults to doing nothing, so rows
// without shell effects can leave it out.
struct Row {
  std::string name;       // what the case shows
  std::string facility;
  std::string args;
  bool ok;
  std::string answer;     // the JSON answer, or the start of the rejection text
  std::function<void(const FakeShell&)> check = [](const FakeShell&) {};
};

TEST(Facilities, NamesReachTheShellAndAnswerAsThePageExpects) {
  // Notification text passes on unchanged. A null or absent count clears the badge, while a
  // negative count is refused. Only web, e-mail and telephone links open. A refused call leaves
  // the shell untouched, even when a duplicate key's first value would have been accepted.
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
      {"the calling window's first view is drawn", "window.drawn", "{}", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.drawn, std::vector<std::string>{"compose-1"}); }},
      {"version", "app.getVersion", "{}", true, R"("0.0.0-test")"},
      {"relaunch", "process.relaunch", "{}", true, "null",
       [](const FakeShell& s) { EXPECT_EQ(s.relaunches, 1); }},
      {"update check failing", "updater.check", "{}", false, "No update feed in tests."},
      {"install without a release", "updater.downloadAndInstall", "{}", false, "No update feed in tests."},
      {"unknown facility", "clipboard.read", "{}", false, "The facility `clipboard.read` is not available."},
      {"arguments that are not an object", "notification.send", "[]", false,
       "The facility `notification.send` cannot read its arguments: invalid type"},
      {"duplicate key", "opener.openUrl", R"({"url":"https://a.org","url":"javascript:x"})", false,
       "The facility `opener.openUrl` cannot read its arguments: duplicate field `url`",
       [](const FakeShell& s) { EXPECT_TRUE(s.opened.empty()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh shell with windows "main" and "compose-1" for each case, so effects never carry over
    // between rows.
    FakeShell shell;
    for (const char* label : {"main", "compose-1"}) {
      desktop_lib::shell::WindowSpec spec;
      spec.label = label;
      ASSERT_TRUE(shell.create_window(spec));
    }
    // The caller is "compose-1", the window that close and drawn must act on.
    auto answer = desktop_lib::handle_facility(shell, "compose-1", row.facility, row.args);
    ASSERT_EQ(answer.has_value(), row.ok) << (answer ? *answer : answer.error());
    if (row.ok) {
      EXPECT_EQ(*answer, row.answer);
    } else {
      // Rejections are compared by prefix, since the rows hold only the start of the text.
      EXPECT_TRUE(answer.error().starts_with(row.answer)) << answer.error();
    }
    row.check(shell);
  }
}

// The window queries answer the shell's physical pixels; resizes and moves take logical pixels as whole
// numbers and reach the shell only when every argument is sound.
TEST(Facilities, WindowGeometryAnswersPhysicalPixelsAndTakesSoundLogicalRequests) {
  using desktop_lib::shell::MonitorInfo;
  using desktop_lib::shell::PixelPosition;
  using desktop_lib::shell::PixelSize;
  // Unlike `Row`, each case first prepares the fake shell's geometry, and the whole rejection text
  // is compared.
  struct GeometryRow {
    std::string name;
    std::function<void(FakeShell&)> prepare;
    std::string facility;
    std::string args;
    bool ok;
    std::string answer;  // the JSON answer, or the whole rejection text
    std::function<void(const FakeShell&)> check = [](const FakeShell&) {};
  };
  // For refused requests: neither a resize nor a move reached the shell.
  const auto unchanged = [](const FakeShell& s) {
    EXPECT_TRUE(s.resizes.empty());
    EXPECT_TRUE(s.moves.empty());
  };
  const auto keep = [](FakeShell&) {};
  // A scale of 2, with the physical sizes that the queries must answer unchanged.
  const auto hi_dpi = [](FakeShell& s) {
    s.geometry.scale = 2;
    s.geometry.inner = {1800, 1200};
    s.geometry.outer = {1800, 1274};
  };
  // A monitor to the left of the main one, at x -2880, with the given work area or none.
  const auto with_monitor = [](std::optional<desktop_lib::shell::PixelArea> work_area) {
    return [work_area](FakeShell& s) {
      s.geometry.monitor = MonitorInfo{.name = "DP-1",
                                       .area = {{-2880, 0}, {2880, 1800}},
                                       .work_area = work_area,
                                       .scale_factor = 2};
    };
  };
  // Shared by width and height, which have the same range.
  const std::string width_range = "expected an integer from 1 to 16384";
  // When the monitor's work area is unknown, the whole monitor answer is null. Zero width and a
  // height of 20000 fall outside 1 to 16384 and answer "invalid value", while 800.5 is an "invalid
  // type".
  const std::vector<GeometryRow> rows = {
      {"inner size", hi_dpi, "window.innerSize", "{}", true, R"({"width":1800,"height":1200})"},
      {"outer size", hi_dpi, "window.outerSize", "{}", true, R"({"width":1800,"height":1274})"},
      {"outer position", keep, "window.outerPosition", "{}", true, R"({"x":40,"y":30})"},
      {"position the desktop does not tell", [](FakeShell& s) { s.geometry.position.reset(); },
       "window.outerPosition", "{}", true, "null"},
      {"scale factor", hi_dpi, "window.scaleFactor", "{}", true, "2.0"},
      {"maximised", [](FakeShell& s) { s.geometry.maximized = true; }, "window.isMaximized", "{}", true, "true"},
      {"not full screen", keep, "window.isFullscreen", "{}", true, "false"},
      {"monitor with its work area", with_monitor(desktop_lib::shell::PixelArea{{-2880, 64}, {2880, 1736}}),
       "window.currentMonitor", "{}", true,
       R"({"name":"DP-1","position":{"x":-2880,"y":0},"size":{"width":2880,"height":1800},)"
       R"("workArea":{"position":{"x":-2880,"y":64},"size":{"width":2880,"height":1736}},"scaleFactor":2.0})"},
      {"monitor whose work area is unknown", with_monitor(std::nullopt), "window.currentMonitor", "{}", true, "null"},
      {"no monitor", keep, "window.currentMonitor", "{}", true, "null"},
      {"resize in logical pixels", hi_dpi, "window.setSize", R"({"width":1340,"height":760})", true, "null",
       [](const FakeShell& s) {
         ASSERT_EQ(s.resizes.size(), 1u);
         EXPECT_EQ(s.resizes[0].first, "compose-1");
         EXPECT_EQ(s.resizes[0].second, (PixelSize{1340, 760}));
         // 1340 × 2 = 2680 and 760 × 2 = 1520: the shell takes logical pixels, and the fake
         // applies the scale, so the size the queries report is physical.
         EXPECT_EQ(s.geometry.inner, (PixelSize{2680, 1520}));
       }},
      {"empty size", keep, "window.setSize", R"({"width":0,"height":600})", false,
       "The facility `window.setSize` cannot read its arguments: invalid value for field `width`: " + width_range,
       unchanged},
      {"size beyond any screen", keep, "window.setSize", R"({"width":800,"height":20000})", false,
       "The facility `window.setSize` cannot read its arguments: invalid value for field `height`: " + width_range,
       unchanged},
      {"fractional size", keep, "window.setSize", R"({"width":800.5,"height":600})", false,
       "The facility `window.setSize` cannot read its arguments: invalid type for field `width`: " + width_range,
       unchanged},
      {"size without height", keep, "window.setSize", R"({"width":800})", false,
       "The facility `window.setSize` cannot read its arguments: missing field `height`", unchanged},
      {"size named twice", keep, "window.setSize", R"({"width":800,"height":600,"width":1})", false,
       "The facility `window.setSize` cannot read its arguments: duplicate field `width`", unchanged},
      {"move left of the main monitor", keep, "window.setPosition", R"({"x":-1920,"y":0})", true, "null",
       [](const FakeShell& s) {
         ASSERT_EQ(s.moves.size(), 1u);
         // A negative x inside -32767 to 32767 reaches the shell unchanged.
         EXPECT_EQ(s.moves[0].second, (PixelPosition{-1920, 0}));
       }},
      {"position as text", keep, "window.setPosition", R"({"x":"10","y":0})", false,
       "The facility `window.setPosition` cannot read its arguments: invalid type for field `x`: expected an "
       "integer from -32767 to 32767",
       unchanged},
      {"position far off every screen", keep, "window.setPosition", R"({"x":0,"y":-99999})", false,
       "The facility `window.setPosition` cannot read its arguments: invalid value for field `y`: expected an "
       "integer from -32767 to 32767",
       unchanged},
  };
  for (const GeometryRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeShell shell;
    desktop_lib::shell::WindowSpec spec;
    spec.label = "compose-1";
    ASSERT_TRUE(shell.create_window(spec));
    row.prepare(shell);
    auto answer = desktop_lib::handle_facility(shell, "compose-1", row.facility, row.args);
    ASSERT_EQ(answer.has_value(), row.ok) << (answer ? *answer : answer.error());
    // Here the whole rejection text must match, not only its start.
    EXPECT_EQ(row.ok ? *answer : answer.error(), row.answer);
    row.check(shell);
  }

  // A window that is already gone: the shell's own text, for queries and requests alike.
  FakeShell shell;
  // "compose-9" was never created; the setSize arguments are sound, so that error also comes from
  // the shell.
  EXPECT_EQ(desktop_lib::handle_facility(shell, "compose-9", "window.innerSize", "{}").error(), "No such window.");
  EXPECT_EQ(desktop_lib::handle_facility(shell, "compose-9", "window.setSize", R"({"width":800,"height":600})").error(),
            "No such window.");
}

TEST(Facilities, UpdateCheckAnswersTheReleaseAndOnlyTheUpdaterRunsOffTheMainThread) {
  FakeShell shell;
  // Quotes in the notes check that they are escaped in the JSON answer.
  shell.update_check = desktop_lib::shell::Release{.version = "2.1.0", .notes = "Fixes \"x\"", .date = "2026-01-02"};
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.check", "{}"),
            R"({"version":"2.1.0","notes":"Fixes \"x\"","date":"2026-01-02"})");
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.downloadAndInstall", "{}"), "null");
  shell.update_check = std::nullopt;
  // No release means the check answers null rather than an error.
  EXPECT_EQ(desktop_lib::handle_facility(shell, "settings", "updater.check", "{}"), "null");

  EXPECT_TRUE(desktop_lib::facility_may_block("updater.check"));
  EXPECT_TRUE(desktop_lib::facility_may_block("updater.downloadAndInstall"));
  EXPECT_FALSE(desktop_lib::facility_may_block("window.close"));
  // An unknown name counts as not blocking, the same as window.close.
  EXPECT_FALSE(desktop_lib::facility_may_block("no.such"));
}

}  // namespace
