/*
 * Provides a shell that runs in the test's own process and records what the program asks of the
 * desktop. Windows are only labels in a set, and every window reports one shared geometry, which
 * resizes and moves change. Tasks posted to the "main thread" wait in a queue until the test calls
 * `run_posted`. Events, opened paths and URLs, notifications and badges are kept for later checks.
 * Most of the shared state is guarded by one mutex. `RecordingResponder` keeps the first answer a
 * call gives, counts every answer, and lets a test wait for one.
 */
#include "fake_shell.hpp"

namespace desktop_test {
namespace {

// Reads the shell's `update_check` through a reference on every call, so a test can change that
// field even after the updater exists.
class ScriptedUpdater final : public desktop_lib::shell::Updater {
public:
  explicit ScriptedUpdater(const FakeShell& shell) : shell_(shell) {}
  std::expected<std::optional<desktop_lib::shell::Release>, std::string> check() override {
    return shell_.update_check;
  }
  std::expected<void, std::string> download_and_install(
      std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) override {
    // Install succeeds only when the check holds a release: a value that is a non-empty optional.
    // The progress callback is never called.
    if (shell_.update_check && *shell_.update_check) return {};
    return std::unexpected("No update feed in tests.");
  }

private:
  const FakeShell& shell_;
};

bool openable(std::string_view url) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (url.starts_with(scheme)) return true;
  return false;
}

}  // namespace

int FakeShell::run(desktop_lib::shell::Callbacks callbacks) {
  if (callbacks.setup) {
    // When setup reports failure, nothing posted is run and the exit status is 1.
    if (auto ready = callbacks.setup(*this); !ready) return 1;
  }
  // Runs only the tasks queued so far. Anything these tasks post stays in the queue for a later
  // `run_posted` call.
  run_posted();
  return 0;
}

void FakeShell::quit(int) {}
bool FakeShell::is_main_thread() const { return true; }

void FakeShell::post_to_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

// The queue is swapped out under the lock and run after the lock is released. A task that posts
// again can then take the mutex without deadlocking, and its new task waits for the next call.
void FakeShell::run_posted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

std::expected<std::filesystem::path, std::string> FakeShell::app_data_dir() { return data_dir; }
std::filesystem::path FakeShell::temp_dir() { return temp_root; }

std::expected<void, std::string> FakeShell::create_window(const desktop_lib::shell::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // `insert` reports `false` for a label already in the set, so a second window with the same
  // label is refused.
  if (!windows_.insert(spec.label).second) return std::unexpected("A window with that label already exists.");
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> FakeShell::windows() const {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::expected<void, std::string> FakeShell::unminimize(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return {};
}
// Showing and focusing only check that the window exists, just as `unminimize` does.
std::expected<void, std::string> FakeShell::show(std::string_view label) { return unminimize(label); }
std::expected<void, std::string> FakeShell::first_view_drawn(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  drawn.emplace_back(label);
  return {};
}
std::expected<void, std::string> FakeShell::focus(std::string_view label) { return unminimize(label); }

void FakeShell::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // An unknown label is ignored silently.
  if (auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
}

void FakeShell::tint_titlebar(std::string_view, desktop_lib::shell::Rgba) {}

std::expected<desktop_lib::shell::PixelSize, std::string> FakeShell::inner_size(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  // All geometry queries answer from the one shared `geometry`, whatever the label.
  return geometry.inner;
}

std::expected<desktop_lib::shell::PixelSize, std::string> FakeShell::outer_size(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.outer;
}

std::expected<std::optional<desktop_lib::shell::PixelPosition>, std::string> FakeShell::outer_position(
    std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.position;
}

std::expected<double, std::string> FakeShell::scale_factor(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.scale;
}

std::expected<bool, std::string> FakeShell::is_maximized(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.maximized;
}

std::expected<bool, std::string> FakeShell::is_fullscreen(std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.fullscreen;
}

std::expected<std::optional<desktop_lib::shell::MonitorInfo>, std::string> FakeShell::current_monitor(
    std::string_view label) {
  if (!has_window(label)) return std::unexpected("No such window.");
  return geometry.monitor;
}

std::expected<void, std::string> FakeShell::set_inner_size(std::string_view label,
                                                           desktop_lib::shell::PixelSize logical) {
  if (!has_window(label)) return std::unexpected("No such window.");
  resizes.emplace_back(label, logical);
  // The frame height is kept across the resize. With the default outer 1180x797 and inner 1180x760
  // it is 37. Asking for 800x600 logical at scale 2 gives inner 1600x1200 and outer 1600x1237.
  const auto frame_height = geometry.outer.height - geometry.inner.height;
  geometry.inner = {static_cast<std::int64_t>(logical.width * geometry.scale),
                    static_cast<std::int64_t>(logical.height * geometry.scale)};
  geometry.outer = {geometry.inner.width, geometry.inner.height + frame_height};
  return {};
}

std::expected<void, std::string> FakeShell::set_position(std::string_view label,
                                                         desktop_lib::shell::PixelPosition logical) {
  if (!has_window(label)) return std::unexpected("No such window.");
  moves.emplace_back(label, logical);
  // The logical position is scaled to physical pixels and truncated. At scale 1.5, (10, 21)
  // becomes (15, 31).
  geometry.position = desktop_lib::shell::PixelPosition{static_cast<std::int64_t>(logical.x * geometry.scale),
                                                        static_cast<std::int64_t>(logical.y * geometry.scale)};
  return {};
}

void FakeShell::emit_all(std::string_view event, desktop_lib::shell::Json payload) {
  std::lock_guard lock(mutex_);
  // An empty window label stands for a broadcast, and `emit_to` records the target label instead.
  events_.push_back({"", std::string(event), std::move(payload)});
}

void FakeShell::emit_to(std::string_view label, std::string_view event, desktop_lib::shell::Json payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), std::move(payload)});
}

std::expected<void, std::string> FakeShell::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened.push_back(path.string());
  return {};
}

std::expected<void, std::string> FakeShell::open_url(std::string_view url) {
  // Refused URLs are not recorded in `opened`.
  if (!openable(url)) return std::unexpected(std::string("Only web, e-mail and telephone links can be opened."));
  std::lock_guard lock(mutex_);
  opened.emplace_back(url);
  return {};
}

void FakeShell::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications.emplace_back(title, body);
}
void FakeShell::set_badge(std::optional<std::int64_t> count) {
  std::lock_guard lock(mutex_);
  badges.push_back(count);
}
std::string FakeShell::app_version() const { return "0.0.0-test"; }

desktop_lib::shell::Updater& FakeShell::updater() {
  std::lock_guard lock(mutex_);
  // Created once, on first use, under the lock. Later calls return the same updater, so its view
  // of `update_check` stays live.
  if (!updater_) updater_ = std::make_unique<ScriptedUpdater>(*this);
  return *updater_;
}

void FakeShell::relaunch() {
  std::lock_guard lock(mutex_);
  ++relaunches;
}

std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeShell::events_named(std::string_view name) const {
  std::vector<EmittedEvent> out;
  // Filters a snapshot taken under the lock, so filtering runs without holding the mutex. Matches
  // keep the order in which they were emitted.
  for (EmittedEvent& event : events())
    if (event.name == name) out.push_back(std::move(event));
  return out;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingResponder::resolve(desktop_lib::shell::Json result) { record({true, std::move(result)}); }
void RecordingResponder::reject(std::string error_text) { record({false, std::move(error_text)}); }

void RecordingResponder::record(Answer answer) {
  {
    std::lock_guard lock(mutex_);
    ++count_;
    // Only the first answer is kept, but every answer is counted. A call answered twice therefore
    // shows `answers() == 2` with the first answer still returned.
    if (!answer_) answer_ = std::move(answer);
  }
  answered_.notify_all();
}

std::optional<RecordingResponder::Answer> RecordingResponder::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns as soon as an answer exists, or after `limit` expires. In the second case it answers
  // none.
  answered_.wait_for(lock, limit, [this] { return answer_.has_value(); });
  return answer_;
}

int RecordingResponder::answers() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace desktop_test
