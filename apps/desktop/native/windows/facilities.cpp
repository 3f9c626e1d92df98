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

// The shell has no window geometry to offer; the page falls back to its own defaults.
Answer unavailable(shell::Shell&, const Call&) { return nothing(); }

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
    {"app.getVersion", app_version},
    {"process.relaunch", relaunch},
    {"updater.check", check_update, true},
    {"updater.downloadAndInstall", install_update, true},
    {"window.innerSize", unavailable},
    {"window.outerSize", unavailable},
    {"window.outerPosition", unavailable},
    {"window.scaleFactor", unavailable},
    {"window.isMaximized", unavailable},
    {"window.isFullscreen", unavailable},
    {"window.currentMonitor", unavailable},
    {"window.setSize", unavailable},
    {"window.setPosition", unavailable},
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
