#pragma once
// For measurements (trace mode only): QUENRIFT_SHELL_WATCH="name=selector;…" makes each window's page tell
// the shell, which logs "quenrift-shell: seen <name>", once an element matching the selector is in the page
// and a frame holding it was drawn; the selectors are tried again when the page changes and when the caret
// moves.

#include <string>

namespace desktop_lib::shell::gtk {

// The page script, or "" when nothing is watched.
std::string watch_script();

}  // namespace desktop_lib::shell::gtk
