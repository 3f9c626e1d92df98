#pragma once
// An in-process Shell for command tests: events and desktop requests are recorded, windows are names, the
// "main thread" is the test's own thread. Also a responder that records the one answer of a call.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace desktop_test {

struct EmittedEvent {
  std::string window;  // empty: sent to every window
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class FakeShell final : public desktop_lib::shell::Shell {
public:
  int run(desktop_lib::shell::Callbacks callbacks) override;
  void quit(int status) override;
  bool is_main_thread() const override;
  void post_to_main(std::function<void()> task) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::filesystem::path temp_dir() override;
  std::expected<void, std::string> create_window(const desktop_lib::shell::WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> windows() const override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> first_view_drawn(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  void close_window(std::string_view label) override;
  void tint_titlebar(std::string_view label, desktop_lib::shell::Rgba fill) override;
  std::expected<desktop_lib::shell::PixelSize, std::string> inner_size(std::string_view label) override;
  std::expected<desktop_lib::shell::PixelSize, std::string> outer_size(std::string_view label) override;
  std::expected<std::optional<desktop_lib::shell::PixelPosition>, std::string> outer_position(
      std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<std::optional<desktop_lib::shell::MonitorInfo>, std::string> current_monitor(
      std::string_view label) override;
  std::expected<void, std::string> set_inner_size(std::string_view label,
                                                  desktop_lib::shell::PixelSize logical) override;
  std::expected<void, std::string> set_position(std::string_view label,
                                                desktop_lib::shell::PixelPosition logical) override;
  void emit_all(std::string_view event, desktop_lib::shell::Json payload) override;
  void emit_to(std::string_view label, std::string_view event, desktop_lib::shell::Json payload) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void notify(std::string_view title, std::string_view body) override;
  void set_badge(std::optional<std::int64_t> count) override;
  std::string app_version() const override;
  desktop_lib::shell::Updater& updater() override;
  void relaunch() override;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  void clear_events();
  // Runs the tasks posted to the main thread so far.
  void run_posted();

  std::filesystem::path data_dir = std::filesystem::temp_directory_path();
  std::filesystem::path temp_root = std::filesystem::temp_directory_path();  // what temp_dir() answers
  std::vector<std::string> opened;  // paths and URLs handed to the desktop
  // Desktop facilities as the program asked for them. URLs of other schemes than http, https, mailto and
  // tel are refused, as the real shells refuse them.
  std::vector<std::pair<std::string, std::string>> notifications;  // title, body
  std::vector<std::optional<std::int64_t>> badges;
  int relaunches = 0;
  std::vector<std::string> drawn;  // windows whose page said its first view is drawn, by label
  // One geometry shared by every window, in physical pixels; resizes and moves are recorded as asked
  // (logical pixels) and applied to it.
  struct Geometry {
    desktop_lib::shell::PixelSize inner{1180, 760};
    desktop_lib::shell::PixelSize outer{1180, 797};
    std::optional<desktop_lib::shell::PixelPosition> position = desktop_lib::shell::PixelPosition{40, 30};
    double scale = 1;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<desktop_lib::shell::MonitorInfo> monitor;
  } geometry;
  std::vector<std::pair<std::string, desktop_lib::shell::PixelSize>> resizes;
  std::vector<std::pair<std::string, desktop_lib::shell::PixelPosition>> moves;
  // What the updater's check answers; its install fails unless a release is set here.
  std::expected<std::optional<desktop_lib::shell::Release>, std::string> update_check =
      std::unexpected(std::string("No update feed in tests."));

private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<std::function<void()>> posted_;
  std::set<std::string, std::less<>> windows_;
  std::unique_ptr<desktop_lib::shell::Updater> updater_;
};

class RecordingResponder final : public desktop_lib::shell::Responder {
public:
  struct Answer {
    bool ok = false;
    std::string text;  // the JSON result, or the rejection string
  };
  void resolve(desktop_lib::shell::Json result) override;
  void reject(std::string error_text) override;
  // The answer, once given (waits up to `limit`); none when no answer came.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  int answers() const;

private:
  void record(Answer answer);
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

}  // namespace desktop_test
