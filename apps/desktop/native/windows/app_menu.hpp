#pragma once
// The menu bar. Three items are the program's own ("settings", "check-update", "compose"); every other
// item is a predefined role that the shell performs itself.

#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace desktop_lib {

inline constexpr char kCheckUpdateEvent[] = "quenrift://check-update";

std::vector<shell::Menu> build_app_menu();

// Acts on the program's own item ids; any other id does nothing. Errors are dropped.
void handle_menu_event(shell::Shell& shell, std::string_view id);

}  // namespace desktop_lib
