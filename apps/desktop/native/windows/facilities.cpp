#include "windows/facilities.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <quenrift/mail/json.hpp>

namespace desktop_lib {
namespace {

namespace json = quenrift_mail_core::json;
using Answer = std::expected<shell::Json, std::string>;

// One facility call: the calling window, the facility's name and its argument object.
struct Call {
  std::string_view window;
  std::string_view name;
  const json::Record& args;
};
using Facility = Answer (*)(shell::Shell&, const Call&);

// Complaints name the argument and what was wrong with it, never the value sent.
std::unexpected<std::string> refused(std::string_view name, const std::string& complaint) {
  return std::unexpected("The facility `" + std::string(name) + "` cannot read its arguments: " + complaint);
}

// The answer of a facility that has nothing to tell.
shell::Json nothing() { return "null"; }

Answer done(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nothing();
}

Answer send_notification(shell::Shell& shell, const Call& call) {
  auto title = call.args.text("title");
  if (!title) return refused(call.name, title.error());
  auto body = call.args.optional_text("body", json::Null::absent);
  if (!body) return refused(call.name, body.error());
  shell.notify(*title, body->value_or(""));
  return nothing();
}

// No count (absent or null) clears the badge.
Answer set_badge_count(shell::Shell& shell, const Call& call) {
  auto count = call.args.optional_integer("count", INT64_MAX, json::Null::absent);
  if (!count) return refused(call.name, count.error());
  shell.set_badge(*count ? std::optional<std::int64_t>(static_cast<std::int64_t>(**count)) : std::nullopt);
  return nothing();
}

// Which schemes may leave the program is the shell's own rule; it refuses the rest.
Answer open_url(shell::Shell& shell, const Call& call) {
  auto url = call.args.text("url");
  if (!url) return refused(call.name, url.error());
  return done(shell.open_url(*url));
}

Answer close_window(shell::Shell& shell, const Call& call) {
  shell.close_window(call.window);
  return nothing();
}

// A page says when its first view is drawn: a new window goes on screen then, so that it never maps empty.
Answer first_view_drawn(shell::Shell& shell, const Call& call) { return done(shell.first_view_drawn(call.window)); }

Answer app_version(shell::Shell& shell, const Call&) {
  return json::dump(json::Value(shell.app_version()));
}

Answer relaunch(shell::Shell& shell, const Call&) {
  shell.relaunch();
  return nothing();
}

Answer check_update(shell::Shell& shell, const Call&) {
  auto found = shell.updater().check();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return nothing();
  const shell::Release& release = **found;
  return json::dump({{"version", release.version}, {"notes", release.notes}, {"date", release.date}});
}

// Progress is not carried back: the page shows the install as one step.
Answer install_update(shell::Shell& shell, const Call&) {
  return done(shell.updater().download_and_install([](std::uint64_t, std::optional<std::uint64_t>) {}));
}

// ---- window geometry: answers in physical pixels, requests in logical pixels ----

// Larger than any screen, small enough that no window system overflows on it.
constexpr std::int64_t kMaxWindowSide = 16384;
constexpr std::int64_t kMaxCoordinate = 32767;

json::Value size_value(shell::PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }
json::Value position_value(shell::PixelPosition position) { return {{"x", position.x}, {"y", position.y}}; }
json::Value area_value(const shell::PixelArea& area) {
  return {{"position", position_value(area.position)}, {"size", size_value(area.size)}};
}

template <class T, class Write>
Answer answer_with(std::expected<T, std::string> value, Write write) {
  if (!value) return std::unexpected(std::move(value.error()));
  return json::dump(write(*value));
}

// A whole number from `low` to `high`, given as an integer token.
std::expected<std::int64_t, std::string> bounded_integer(const Call& call, std::string_view key, std::int64_t low,
                                                         std::int64_t high) {
  auto found = call.args.find(key);
  if (!found) return refused(call.name, found.error());
  const std::string field = "`" + std::string(key) + "`";
  if (*found == nullptr) return refused(call.name, "missing field " + field);
  const json::Value& value = **found;
  const std::string range = "expected an integer from " + std::to_string(low) + " to " + std::to_string(high);
  if (!value.is_number_integer()) return refused(call.name, "invalid type for field " + field + ": " + range);
  // Unsigned tokens beyond the signed range are out of range before they could wrap.
  const bool fits = !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) &&
                    value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
  if (!fits) return refused(call.name, "invalid value for field " + field + ": " + range);
  return value.get<std::int64_t>();
}

Answer inner_size(shell::Shell& shell, const Call& call) {
  return answer_with(shell.inner_size(call.window), size_value);
}

Answer outer_size(shell::Shell& shell, const Call& call) {
  return answer_with(shell.outer_size(call.window), size_value);
}

Answer outer_position(shell::Shell& shell, const Call& call) {
  return answer_with(shell.outer_position(call.window), [](const std::optional<shell::PixelPosition>& position) {
    return position ? position_value(*position) : json::Value(nullptr);
  });
}

Answer scale_factor(shell::Shell& shell, const Call& call) {
  return answer_with(shell.scale_factor(call.window), [](double factor) { return json::Value(factor); });
}

Answer is_maximized(shell::Shell& shell, const Call& call) {
  return answer_with(shell.is_maximized(call.window), [](bool state) { return json::Value(state); });
}

Answer is_fullscreen(shell::Shell& shell, const Call& call) {
  return answer_with(shell.is_fullscreen(call.window), [](bool state) { return json::Value(state); });
}

// The page sizes windows against the work area, so a monitor whose work area is unknown answers null
// rather than a full-monitor rectangle that would let windows slide under panels.
Answer current_monitor(shell::Shell& shell, const Call& call) {
  return answer_with(shell.current_monitor(call.window), [](const std::optional<shell::MonitorInfo>& monitor) {
    if (!monitor || !monitor->work_area) return json::Value(nullptr);
    json::Value value = json::Value::object();
    if (monitor->name) value["name"] = *monitor->name;
    value["position"] = position_value(monitor->area.position);
    value["size"] = size_value(monitor->area.size);
    value["workArea"] = area_value(*monitor->work_area);
    value["scaleFactor"] = monitor->scale_factor;
    return value;
  });
}

Answer set_size(shell::Shell& shell, const Call& call) {
  auto width = bounded_integer(call, "width", 1, kMaxWindowSide);
  if (!width) return std::unexpected(width.error());
  auto height = bounded_integer(call, "height", 1, kMaxWindowSide);
  if (!height) return std::unexpected(height.error());
  return done(shell.set_inner_size(call.window, {*width, *height}));
}

Answer set_position(shell::Shell& shell, const Call& call) {
  auto x = bounded_integer(call, "x", -kMaxCoordinate, kMaxCoordinate);
  if (!x) return std::unexpected(x.error());
  auto y = bounded_integer(call, "y", -kMaxCoordinate, kMaxCoordinate);
  if (!y) return std::unexpected(y.error());
  return done(shell.set_position(call.window, {*x, *y}));
}

struct Entry {
  std::string_view name;
  Facility run;
  bool may_block = false;
};

constexpr Entry kFacilities[] = {
    {"notification.send", send_notification},
    {"window.setBadgeCount", set_badge_count},
    {"opener.openUrl", open_url},
    {"window.close", close_window},
    {"window.drawn", first_view_drawn},
    {"app.getVersion", app_version},
    {"process.relaunch", relaunch},
    {"updater.check", check_update, true},
    {"updater.downloadAndInstall", install_update, true},
    {"window.innerSize", inner_size},
    {"window.outerSize", outer_size},
    {"window.outerPosition", outer_position},
    {"window.scaleFactor", scale_factor},
    {"window.isMaximized", is_maximized},
    {"window.isFullscreen", is_fullscreen},
    {"window.currentMonitor", current_monitor},
    {"window.setSize", set_size},
    {"window.setPosition", set_position},
};

const Entry* find_facility(std::string_view name) {
  for (const Entry& entry : kFacilities)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

std::expected<shell::Json, std::string> handle_facility(shell::Shell& shell, std::string_view window_label,
                                                        std::string_view name, std::string_view args_json) {
  const Entry* entry = find_facility(name);
  if (entry == nullptr) return std::unexpected("The facility `" + std::string(name) + "` is not available.");
  auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!args) return refused(name, args.error());
  auto record = json::Record::open_object(*args);
  if (!record) return refused(name, record.error());
  return entry->run(shell, Call{window_label, name, *record});
}

bool facility_may_block(std::string_view name) {
  const Entry* entry = find_facility(name);
  return entry != nullptr && entry->may_block;
}

}  // namespace desktop_lib
