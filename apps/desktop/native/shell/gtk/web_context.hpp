#pragma once
// The web context every window's view is made in: the page's own secure scheme, served from the binary,
// and the user's languages. Which web process a view joins, the network session they share and what
// happens when a web process ends are the shell's members in web_context.cpp.

namespace desktop_lib::shell::gtk {

// Once, on the main thread, before the first view is made.
void register_page_scheme();

}  // namespace desktop_lib::shell::gtk
