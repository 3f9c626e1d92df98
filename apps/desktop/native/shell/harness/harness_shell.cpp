/*
 * Stands in for the desktop in tests. run turns the calling thread into an emulated main thread
 * that executes posted tasks in order until quit, and call sends commands through that queue to
 * the dispatch callback. Window, geometry, event, notification, badge and opened-link records live
 * under records_mutex_; the program's desktop calls write them and the test endpoints read them
 * back as JSON. Geometry is kept in logical pixels per label, made on first use from the window's
 * spec and reported in physical pixels at its scale. Emitted events are logged, then published to
 * open streams.
 */
#include "shell/harness/harness_shell.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "commands/dispatch.hpp"
#include "windows/app_windows.hpp"

namespace desktop_lib::shell::harness {
namespace {

namespace json = quenrift_mail_core::json;

// The harness never finds a release: update flows are tested against the page's own fakes.
class NoUpdates final : public Updater {
public:
  // check always finds no release and download_and_install always fails, until set_updater
  // replaces this updater.
  std::expected<std::optional<Release>, std::string> check() override { return std::nullopt; }
  std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) override {
    return std::unexpected(std::string("No update is available."));
  }
};

std::string no_window_text(std::string_view label) { return "There is no window `" + std::string(label) + "`."; }

// The schemes the desktop may be asked to open; every other link stays in the program.
bool openable_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Payloads are the program's own JSON text; should one not parse, the stream carries null rather than
// text that could break the event line.
json::Value payload_value(const Json& payload) {
  auto parsed = json::parse(payload);
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

// The modelled desktop: one monitor, all of it usable, windows placed a little off its corner with a title
// bar above their content.
constexpr PixelArea kWorkArea{{0, 0}, {1440, 900}};
// Logical pixels added to the inner height for the outer size.
constexpr std::int64_t kTitleBarHeight = 37;
// Every window's geometry starts here, in logical pixels.
constexpr PixelPosition kFirstPosition{120, 80};

std::int64_t physical(std::int64_t logical, double scale) {
  // Rounds half up by adding 0.5 and truncating: 37 at scale 1.5 is 55.5, giving 56; -5 at 1.5 is
  // -7.5, giving -7.
  return static_cast<std::int64_t>(static_cast<double>(logical) * scale + 0.5);
}

PixelSize physical(PixelSize logical, double scale) {
  return {physical(logical.width, scale), physical(logical.height, scale)};
}

PixelPosition physical(PixelPosition logical, double scale) {
  return {physical(logical.x, scale), physical(logical.y, scale)};
}

json::Value size_value(PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

}  // namespace

HarnessShell::HarnessShell(std::filesystem::path data_dir, std::function<void()> ready)
    : data_dir_(std::move(data_dir)), ready_(std::move(ready)), updater_(std::make_unique<NoUpdates>()) {}

int HarnessShell::run(Callbacks callbacks) {
  callbacks_ = std::move(callbacks);
  // Set before setup runs, so is_main_thread already holds during setup.
  main_thread_ = std::this_thread::get_id();
  if (callbacks_.setup) {
    // A failed setup returns 1 before ready_ is called and before any queued task runs.
    if (auto set_up = callbacks_.setup(*this); !set_up) {
      std::cerr << "quenrift_harness: setup failed: " << set_up.error() << "\n";
      return 1;
    }
  }
  // Fires only after setup succeeded, on this thread.
  if (ready_) ready_();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(loop_mutex_);
      // Exit is checked before the queue, so once quit is called no further task runs, even if
      // tasks are waiting.
      loop_wake_.wait(lock, [&] { return exit_status_ || !tasks_.empty(); });
      if (exit_status_) return *exit_status_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // Run outside the lock, so a task can post further tasks or call quit without blocking on
      // loop_mutex_.
      task();
    } catch (const std::exception& error) {
      // A throwing task is logged, and the loop goes on with the next one.
      std::cerr << "quenrift_harness: a main-thread task threw: " << error.what() << "\n";
    } catch (...) {
      std::cerr << "quenrift_harness: a main-thread task threw\n";
    }
  }
}

void HarnessShell::quit(int status) {
  {
    std::lock_guard lock(loop_mutex_);
    // The first status wins; later quits change nothing.
    if (!exit_status_) exit_status_ = status;
  }
  loop_wake_.notify_all();
}

bool HarnessShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void HarnessShell::post_to_main(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mutex_);
    // Tasks run in the order they were posted, whichever thread posted them.
    tasks_.push_back(std::move(task));
  }
  loop_wake_.notify_one();
}

void HarnessShell::call(IncomingCall call, std::function<void(std::string text)> unknown) {
  post_to_main([this, call = std::move(call), unknown = std::move(unknown)]() mutable {
    // Command and reply are copied out first because dispatch takes the call by move.
    std::string command = call.command;
    auto reply = call.reply;
    try {
      // A missing dispatch callback, or one that returns false, sends the unknown-command text
      // through the fallback; the routes answer that with 404.
      if (!callbacks_.dispatch || !callbacks_.dispatch(std::move(call)))
        unknown(commands::unknown_command_text(command));
    } catch (...) {
      // A throw is answered through the call's own reply as a rejection.
      reply->reject(commands::failed_unexpectedly_text(command));
    }
  });
}

std::expected<std::filesystem::path, std::string> HarnessShell::app_data_dir() { return data_dir_; }

std::filesystem::path HarnessShell::temp_dir() { return std::filesystem::temp_directory_path(); }

// Only open records match; closed ones stay in windows_ so windows_opened can still report them.
// Callers hold records_mutex_.
HarnessShell::WindowRecord* HarnessShell::find_open(std::string_view label) {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const WindowRecord& w) { return w.open && w.spec.label == label; });
  return found == windows_.end() ? nullptr : &*found;
}

const HarnessShell::WindowRecord* HarnessShell::find_open(std::string_view label) const {
  // Shares the search with the non-const overload; nothing is changed through the cast.
  return const_cast<HarnessShell*>(this)->find_open(label);
}

std::expected<void, std::string> HarnessShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(records_mutex_);
  // One open window per label; a closed window's label may be reused, which adds a new record
  // beside the old one.
  if (find_open(spec.label) != nullptr) return std::unexpected("A window `" + spec.label + "` is already open.");
  WindowRecord record;
  record.spec = spec;
  windows_.push_back(std::move(record));
  // A window opened again under an old label starts afresh.
  if (auto old = geometry_.find(spec.label); old != geometry_.end()) geometry_.erase(old);
  return {};
}

bool HarnessShell::has_window(std::string_view label) const {
  std::lock_guard lock(records_mutex_);
  return find_open(label) != nullptr;
}

std::vector<std::string> HarnessShell::windows() const {
  std::lock_guard lock(records_mutex_);
  std::vector<std::string> labels;
  for (const auto& window : windows_)
    if (window.open) labels.push_back(window.spec.label);
  return labels;
}

std::expected<void, std::string> HarnessShell::unminimize(std::string_view label) {
  // Modelled windows are never minimized, so this only checks the window is open; show and focus
  // do the same.
  if (!has_window(label)) return std::unexpected(no_window_text(label));
  return {};
}

std::expected<void, std::string> HarnessShell::show(std::string_view label) { return unminimize(label); }

std::expected<void, std::string> HarnessShell::focus(std::string_view label) { return unminimize(label); }

void HarnessShell::close_window(std::string_view label) {
  std::lock_guard lock(records_mutex_);
  // Closing an unknown or already closed label does nothing.
  if (auto* window = find_open(label)) window->open = false;
}

void HarnessShell::tint_titlebar(std::string_view label, Rgba fill) {
  std::lock_guard lock(records_mutex_);
  // Each tint is appended, so tests see every fill in order.
  if (auto* window = find_open(label)) window->fills.push_back(fill);
}

// The mail window is the shell's own and never passes through create_window here: its page is opened by
// the test, so it gets the size the desktop program gives it.
HarnessShell::Geometry* HarnessShell::geometry_of(std::string_view label) const {
  // Made at first use and then kept under its label, also after the window closes, until
  // create_window opens that label again. Callers hold records_mutex_.
  if (auto found = geometry_.find(label); found != geometry_.end()) return &found->second;
  std::optional<WindowSpec> spec;
  if (const auto* window = find_open(label)) spec = window->spec;
  else if (label == "main") spec = main_window_spec();
  if (!spec) return nullptr;
  Geometry fresh;
  fresh.inner = {spec->width, spec->height};
  fresh.position = kFirstPosition;
  return &geometry_.emplace(std::string(label), fresh).first->second;
}

template <class T, class Read>
std::expected<T, std::string> HarnessShell::read_geometry(std::string_view label, Read read) const {
  // Holds the lock for the whole lookup and read, since geometry_of may add a record.
  std::lock_guard lock(records_mutex_);
  const Geometry* geometry = geometry_of(label);
  if (geometry == nullptr) return std::unexpected(no_window_text(label));
  return read(*geometry);
}

std::expected<PixelSize, std::string> HarnessShell::inner_size(std::string_view label) {
  return read_geometry<PixelSize>(label, [](const Geometry& g) { return physical(g.inner, g.scale); });
}

std::expected<PixelSize, std::string> HarnessShell::outer_size(std::string_view label) {
  return read_geometry<PixelSize>(label, [](const Geometry& g) {
    // Example: inner 800×600 at scale 2 reports inner 1600×1200 and outer 1600×1274, the 37
    // title-bar pixels being scaled as well.
    return physical(PixelSize{g.inner.width, g.inner.height + kTitleBarHeight}, g.scale);
  });
}

std::expected<std::optional<PixelPosition>, std::string> HarnessShell::outer_position(std::string_view label) {
  return read_geometry<std::optional<PixelPosition>>(
      label, [](const Geometry& g) { return std::optional<PixelPosition>(physical(g.position, g.scale)); });
}

std::expected<double, std::string> HarnessShell::scale_factor(std::string_view label) {
  return read_geometry<double>(label, [](const Geometry& g) { return g.scale; });
}

std::expected<bool, std::string> HarnessShell::is_maximized(std::string_view label) {
  return read_geometry<bool>(label, [](const Geometry& g) { return g.maximized; });
}

std::expected<bool, std::string> HarnessShell::is_fullscreen(std::string_view label) {
  return read_geometry<bool>(label, [](const Geometry& g) { return g.fullscreen; });
}

std::expected<std::optional<MonitorInfo>, std::string> HarnessShell::current_monitor(std::string_view label) {
  return read_geometry<std::optional<MonitorInfo>>(label, [](const Geometry& g) {
    // The work area scales like a window, so at scale 2 the monitor reports 2880×1800; the whole
    // monitor counts as usable.
    const PixelArea area{physical(kWorkArea.position, g.scale), physical(kWorkArea.size, g.scale)};
    return std::optional<MonitorInfo>(
        MonitorInfo{.name = "HARNESS-1", .area = area, .work_area = area, .scale_factor = g.scale});
  });
}

std::expected<void, std::string> HarnessShell::set_inner_size(std::string_view label, PixelSize logical) {
  std::lock_guard lock(records_mutex_);
  Geometry* geometry = geometry_of(label);
  if (geometry == nullptr) return std::unexpected(no_window_text(label));
  geometry->inner = logical;
  // Counted only here, so resizes counts the program's own calls; changes a test makes through
  // change_geometry leave it alone.
  ++geometry->resizes;
  return {};
}

std::expected<void, std::string> HarnessShell::set_position(std::string_view label, PixelPosition logical) {
  std::lock_guard lock(records_mutex_);
  Geometry* geometry = geometry_of(label);
  if (geometry == nullptr) return std::unexpected(no_window_text(label));
  geometry->position = logical;
  // Counted only here, as resizes is in set_inner_size.
  ++geometry->moves;
  return {};
}

std::expected<json::Value, std::string> HarnessShell::geometry(std::string_view label) const {
  return read_geometry<json::Value>(label, [](const Geometry& g) -> json::Value {
    const PixelPosition position = physical(g.position, g.scale);
    return {{"innerSize", size_value(physical(g.inner, g.scale))},
            {"outerSize", size_value(physical(PixelSize{g.inner.width, g.inner.height + kTitleBarHeight}, g.scale))},
            {"outerPosition", {{"x", position.x}, {"y", position.y}}},
            {"scaleFactor", g.scale},
            {"maximized", g.maximized},
            {"fullscreen", g.fullscreen},
            {"resizes", g.resizes},
            {"moves", g.moves}};
  });
}

std::expected<json::Value, std::string> HarnessShell::change_geometry(std::string_view label,
                                                                     const GeometryChange& change) {
  {
    // Fields left empty in the change keep the geometry as it was.
    std::lock_guard lock(records_mutex_);
    Geometry* geometry = geometry_of(label);
    if (geometry == nullptr) return std::unexpected(no_window_text(label));
    if (change.inner) geometry->inner = *change.inner;
    if (change.position) geometry->position = *change.position;
    if (change.scale) geometry->scale = *change.scale;
    if (change.maximized) geometry->maximized = *change.maximized;
    if (change.fullscreen) geometry->fullscreen = *change.fullscreen;
  }
  // Read after the lock is released, since geometry takes records_mutex_ itself.
  return geometry(label);
}

std::optional<std::string> HarnessShell::start_script(std::string_view label) const {
  std::lock_guard lock(records_mutex_);
  const auto* window = find_open(label);
  // Unknown or closed windows, and "main" unless created here, have no script.
  if (window == nullptr) return std::nullopt;
  return window->spec.start_script;
}

void HarnessShell::emit(std::optional<std::string_view> label, std::string_view event, const Json& payload) {
  json::Value record = json::Value::object();
  record["event"] = std::string(event);
  record["payload"] = payload_value(payload);
  // Serialised before locking; the stream message carries no window key.
  std::string message = json::dump(record);
  {
    std::lock_guard lock(records_mutex_);
    json::Value logged = record;
    // The log records the target window, or null when the event went to all.
    logged["window"] = label ? json::Value(std::string(*label)) : json::Value(nullptr);
    events_.push_back(std::move(logged));
  }
  // Published after the lock is released, so the event is logged before any stream sees it.
  streams_.publish(label, message);
}

void HarnessShell::emit_all(std::string_view event, Json payload) { emit(std::nullopt, event, payload); }

void HarnessShell::emit_to(std::string_view label, std::string_view event, Json payload) {
  emit(label, event, payload);
}

std::expected<void, std::string> HarnessShell::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(records_mutex_);
  opened_paths_.push_back(path.string());
  return {};
}

std::expected<void, std::string> HarnessShell::open_url(std::string_view url) {
  // Refused links are not recorded.
  if (!openable_scheme(url))
    return std::unexpected(std::string("Only http, https, mailto and tel links can be opened."));
  std::lock_guard lock(records_mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

void HarnessShell::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(records_mutex_);
  notifications_.emplace_back(title, body);
}

void HarnessShell::set_badge(std::optional<std::int64_t> count) {
  std::lock_guard lock(records_mutex_);
  // nullopt clears the badge, which badge() reports as null.
  badge_ = count;
}

std::string HarnessShell::app_version() const { return QUENRIFT_HARNESS_VERSION; }

Updater& HarnessShell::updater() { return *updater_; }

void HarnessShell::set_updater(std::unique_ptr<Updater> updater) { updater_ = std::move(updater); }

void HarnessShell::relaunch() {
  std::lock_guard lock(records_mutex_);
  // Only counted; nothing restarts.
  ++relaunches_;
}

json::Value HarnessShell::windows_opened() const {
  std::lock_guard lock(records_mutex_);
  json::Value list = json::Value::array();
  // Closed windows are listed too, with open false, in the order they were created.
  for (const auto& window : windows_) {
    json::Value fills = json::Value::array();
    // Each fill as an array [red, green, blue, alpha].
    for (const Rgba& fill : window.fills) fills.push_back({fill.red, fill.green, fill.blue, fill.alpha});
    list.push_back({{"label", window.spec.label},
                    {"title", window.spec.title},
                    {"entry", window.spec.entry},
                    {"width", window.spec.width},
                    {"height", window.spec.height},
                    {"minWidth", window.spec.min_width},
                    {"minHeight", window.spec.min_height},
                    {"startScript", window.spec.start_script},
                    {"open", window.open},
                    {"titlebarFills", std::move(fills)}});
  }
  return list;
}

json::Value HarnessShell::opened() const {
  std::lock_guard lock(records_mutex_);
  return {{"paths", opened_paths_}, {"urls", opened_urls_}, {"relaunches", relaunches_}};
}

json::Value HarnessShell::notifications() const {
  std::lock_guard lock(records_mutex_);
  json::Value list = json::Value::array();
  for (const auto& [title, body] : notifications_) list.push_back({{"title", title}, {"body", body}});
  return list;
}

json::Value HarnessShell::badge() const {
  std::lock_guard lock(records_mutex_);
  return {{"badge", badge_ ? json::Value(*badge_) : json::Value(nullptr)}};
}

json::Value HarnessShell::events() const {
  std::lock_guard lock(records_mutex_);
  // A copy taken under the lock, in emit order.
  return events_;
}

}  // namespace desktop_lib::shell::harness
