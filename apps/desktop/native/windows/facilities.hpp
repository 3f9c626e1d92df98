#pragma once
// The desktop facilities a page asks for by name ("notification.send", "opener.openUrl", ...), answered
// through the Shell interface. Both shells hand every facility call here, so that the names and their
// arguments mean the same in the desktop program and in the test harness.

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace desktop_lib {

// The JSON answer of the facility `name` called by the window `window_label` with the argument object
// `args_json`, or the text the page's promise rejects with. Window queries answer physical pixels; a
// position or a monitor work area the desktop does not tell answers null, which the page reads as "not
// available here". Sizes and positions asked for are logical pixels, whole numbers.
// Call it where Shell's main-thread functions may be used, unless `facility_may_block(name)`.
std::expected<shell::Json, std::string> handle_facility(shell::Shell& shell, std::string_view window_label,
                                                        std::string_view name, std::string_view args_json);

// True for the facilities that may wait on the network (the updater); shells run those off the main
// thread so that the windows stay responsive. They touch only Shell's any-thread functions.
bool facility_may_block(std::string_view name);

}  // namespace desktop_lib
