#pragma once
// Links the desktop hands to the running program.

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace desktop_lib::setup {

// Each valid setup link, in order, opens the settings window with the new-account form filled in (or hands
// it to the open one). Anything else is ignored without a word, and window errors are dropped.
void handle_opened_urls(shell::Shell& shell, const std::vector<std::string>& urls);

}  // namespace desktop_lib::setup
