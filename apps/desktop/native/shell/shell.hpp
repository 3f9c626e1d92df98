#pragma once
// The one thing the program knows of its host. Two implementations: the desktop program (GTK with a web
// view per window) and the loopback test harness (HTTP and server-sent events, the page in a headless
// browser). Both deliver commands through Callbacks::dispatch and carry events emitted here to the page.
//
// Threads: `run` owns the main loop. Calls into Callbacks happen on the main thread, one at a time. The
// functions marked "any thread" may be called from workers; the rest belong to the main thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_lib::shell {

// UTF-8 JSON text, always produced by the program's own JSON writer.
using Json = std::string;

// The answer channel of one command call. Thread-safe; the first answer wins and later ones are ignored.
// An implementation that is destroyed unanswered rejects the call with a text of its own.
class Responder {
public:
  virtual ~Responder() = default;
  virtual void resolve(Json result) = 0;
  // The page's promise rejects with exactly this string.
  virtual void reject(std::string error_text) = 0;
};

struct IncomingCall {
  std::string command;
  // The argument object as the page sent it, "{}" when none; kept raw so that duplicate keys can be seen.
  Json raw_args;
  std::string window;  // label of the calling window
  std::shared_ptr<Responder> reply;
};

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string entry = "index.html";
  int width = 0, height = 0, min_width = 0, min_height = 0;
  // Runs in the top frame before the page's own scripts. Data only: built by the JSON writer.
  std::string start_script;
};

struct MenuItem {
  std::string id;    // empty for a predefined role
  std::string role;  // a predefined role (quit, copy, ...) when `id` is empty
  std::string title;
  std::string accelerator;
  bool separator = false;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// Window geometry. Sizes and positions the shell reports are physical pixels (logical pixels times the
// scale factor); the sizes and positions a page asks for are logical pixels.
struct PixelSize {
  std::int64_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct PixelPosition {
  std::int64_t x = 0, y = 0;
  bool operator==(const PixelPosition&) const = default;
};

struct PixelArea {
  PixelPosition position;
  PixelSize size;
  bool operator==(const PixelArea&) const = default;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PixelArea area;
  // The part of the monitor that windows may use (without panels and docks); none where the desktop
  // does not tell it.
  std::optional<PixelArea> work_area;
  double scale_factor = 1;
};

class Shell;

// What a shell shows instead of the program when the setup failed: what is wrong, what the person can do,
// the system's own error, and at most one repair the program can make before it starts again.
struct StartFailure {
  std::string headline;
  std::string advice;
  std::string detail;
  std::string repair_label;  // empty: no repair is offered
  std::function<std::expected<void, std::string>()> repair;
};

struct Callbacks {
  // Once, on the main thread, before any command is dispatched. A failure ends `run`, after the shell has
  // shown `start_failure`'s description of it, when there is one.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  std::function<StartFailure(Shell&, const std::string& error)> start_failure;
  // Every command call. False: the name is not known, and the shell answers with its own text naming it.
  std::function<bool(IncomingCall)> dispatch;
  std::function<std::vector<Menu>()> build_menu;
  std::function<void(Shell&, std::string_view id)> menu_event;
  // Links of the program's own scheme handed over by the desktop.
  std::function<void(Shell&, std::vector<std::string> urls)> opened_urls;
};

struct Release {
  std::string version;
  std::string notes;
  std::string date;
};

class Updater {
public:
  virtual ~Updater() = default;
  // A newer release, none, or the reason the check failed.
  virtual std::expected<std::optional<Release>, std::string> check() = 0;
  // Downloads the release found by the last check, verifies its signature and installs it.
  virtual std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress) = 0;
};

class Shell {
public:
  virtual ~Shell() = default;

  // The main loop; returns the exit status.
  virtual int run(Callbacks callbacks) = 0;
  virtual void quit(int status) = 0;  // any thread

  virtual bool is_main_thread() const = 0;        // any thread
  virtual void post_to_main(std::function<void()> task) = 0;  // any thread; never blocks

  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
  virtual std::filesystem::path temp_dir() = 0;

  // Windows. Errors are the shell's window texts, shown to the page as they are.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> windows() const = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  // The window's page has drawn its first view: a shell that keeps a new window off screen until then shows
  // it now. A window already shown, or hidden since, stays as it is. By default nothing happens.
  virtual std::expected<void, std::string> first_view_drawn(std::string_view label) {
    if (!has_window(label)) return std::unexpected("No window is labelled `" + std::string(label) + "`.");
    return {};
  }
  virtual void close_window(std::string_view label) = 0;
  virtual void tint_titlebar(std::string_view label, Rgba fill) = 0;  // may do nothing
  // What title bars show until the page sends its fill: the one the page sent in an earlier run, where
  // the shell keeps it, or the one the page's default appearance sends on this desktop. None: the
  // program's initial fill.
  virtual std::optional<Rgba> starting_titlebar_fill() { return std::nullopt; }

  // Window geometry, main thread. Errors name a window that does not exist. The inner size is the
  // content area below the title bar; the outer size and position include the window's frame.
  virtual std::expected<PixelSize, std::string> inner_size(std::string_view label) = 0;
  virtual std::expected<PixelSize, std::string> outer_size(std::string_view label) = 0;
  // None where the desktop does not tell where windows are.
  virtual std::expected<std::optional<PixelPosition>, std::string> outer_position(std::string_view label) = 0;
  virtual std::expected<double, std::string> scale_factor(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_maximized(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_fullscreen(std::string_view label) = 0;
  // None when the window is on no known monitor.
  virtual std::expected<std::optional<MonitorInfo>, std::string> current_monitor(std::string_view label) = 0;
  // Logical pixels.
  virtual std::expected<void, std::string> set_inner_size(std::string_view label, PixelSize logical) = 0;
  // Logical pixels; may do nothing where the desktop places windows itself.
  virtual std::expected<void, std::string> set_position(std::string_view label, PixelPosition logical) = 0;

  // Events, any thread, never blocking. The payload reaches the page as data, never as script source.
  virtual void emit_all(std::string_view event, Json payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, Json payload) = 0;

  // Desktop facilities, any thread. URLs: http, https, mailto and tel only.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  virtual void set_badge(std::optional<std::int64_t> count) = 0;  // may do nothing
  virtual std::string app_version() const = 0;
  virtual Updater& updater() = 0;
  virtual void relaunch() = 0;
};

}  // namespace desktop_lib::shell
