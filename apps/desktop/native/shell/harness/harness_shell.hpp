#pragma once
// The test harness's implementation of the shell: an emulated main loop (one thread runs posted tasks and
// command dispatches one at a time), windows as labels whose pages a test opens in a browser, events to
// server-sent event streams, and desktop facilities that are recorded instead of performed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "runtime/clock.hpp"
#include "shell/harness/event_streams.hpp"
#include "shell/shell.hpp"

namespace desktop_lib::shell::harness {

class HarnessShell final : public Shell {
public:
  // `ready` runs on the main thread once setup has succeeded, before the first task.
  HarnessShell(std::filesystem::path data_dir, std::function<void()> ready);

  int run(Callbacks callbacks) override;
  void quit(int status) override;
  bool is_main_thread() const override;
  void post_to_main(std::function<void()> task) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() override;
  std::filesystem::path temp_dir() override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> windows() const override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  void close_window(std::string_view label) override;
  void tint_titlebar(std::string_view label, Rgba fill) override;
  std::expected<PixelSize, std::string> inner_size(std::string_view label) override;
  std::expected<PixelSize, std::string> outer_size(std::string_view label) override;
  std::expected<std::optional<PixelPosition>, std::string> outer_position(std::string_view label) override;
  std::expected<double, std::string> scale_factor(std::string_view label) override;
  std::expected<bool, std::string> is_maximized(std::string_view label) override;
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override;
  std::expected<std::optional<MonitorInfo>, std::string> current_monitor(std::string_view label) override;
  std::expected<void, std::string> set_inner_size(std::string_view label, PixelSize logical) override;
  std::expected<void, std::string> set_position(std::string_view label, PixelPosition logical) override;
  void emit_all(std::string_view event, Json payload) override;
  void emit_to(std::string_view label, std::string_view event, Json payload) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void notify(std::string_view title, std::string_view body) override;
  void set_badge(std::optional<std::int64_t> count) override;
  std::string app_version() const override;
  Updater& updater() override;
  void relaunch() override;
  // Replaces the harness's updater, which never finds a release, for tests of the update flow.
  void set_updater(std::unique_ptr<Updater> updater);

  // A page's command call, dispatched on the main thread; `unknown` answers a name the program does not know.
  void call(IncomingCall call, std::function<void(std::string text)> unknown);

  EventStreams& streams() { return streams_; }
  runtime::ManualClock& clock() { return clock_; }
  // The start script of the window labelled `label`, when one was created.
  std::optional<std::string> start_script(std::string_view label) const;

  // What the program asked of the desktop, as JSON for the test endpoints.
  quenrift_mail_core::json::Value windows_opened() const;
  quenrift_mail_core::json::Value opened() const;
  quenrift_mail_core::json::Value notifications() const;
  quenrift_mail_core::json::Value badge() const;
  quenrift_mail_core::json::Value events() const;

  // A test's change to a window's modelled geometry (logical pixels); what is not given stays.
  struct GeometryChange {
    std::optional<PixelSize> inner;
    std::optional<PixelPosition> position;
    std::optional<double> scale;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
  };
  // The modelled geometry of a window as its page would read it, plus how often the program resized and
  // moved it; an error for a window that does not exist.
  std::expected<quenrift_mail_core::json::Value, std::string> geometry(std::string_view label) const;
  std::expected<quenrift_mail_core::json::Value, std::string> change_geometry(std::string_view label,
                                                                            const GeometryChange& change);

private:
  // Every window sits on one 1440 x 900 monitor whose whole area is the work area. Logical pixels;
  // the scale factor turns them into the physical pixels that queries answer.
  struct Geometry {
    PixelSize inner;
    PixelPosition position;
    double scale = 1;
    bool maximized = false;
    bool fullscreen = false;
    int resizes = 0;
    int moves = 0;
  };
  Geometry* geometry_of(std::string_view label) const;  // records_mutex_ held
  template <class T, class Read>
  std::expected<T, std::string> read_geometry(std::string_view label, Read read) const;

  struct WindowRecord {
    WindowSpec spec;
    bool open = true;
    std::vector<Rgba> fills;
  };
  void emit(std::optional<std::string_view> label, std::string_view event, const Json& payload);
  WindowRecord* find_open(std::string_view label);
  const WindowRecord* find_open(std::string_view label) const;

  std::filesystem::path data_dir_;
  std::function<void()> ready_;
  Callbacks callbacks_;
  std::thread::id main_thread_;

  std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_status_;

  mutable std::mutex records_mutex_;
  std::vector<WindowRecord> windows_;  // every window created, in order; closed ones stay, marked
  mutable std::map<std::string, Geometry, std::less<>> geometry_;  // made on first use
  std::vector<std::string> opened_paths_;
  std::vector<std::string> opened_urls_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<std::int64_t> badge_;
  int relaunches_ = 0;
  quenrift_mail_core::json::Value events_ = quenrift_mail_core::json::Value::array();

  EventStreams streams_;
  runtime::ManualClock clock_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace desktop_lib::shell::harness
