#pragma once
// The desktop's light or dark preference, read from the settings portal and followed while the program
// runs. WebKit derives the page's prefers-color-scheme from GTK's dark-theme setting, which this sets.

namespace desktop_lib::shell::gtk {

// Main thread, after GTK is initialised. Without a settings portal nothing changes.
void follow_desktop_colour_scheme();

}  // namespace desktop_lib::shell::gtk
