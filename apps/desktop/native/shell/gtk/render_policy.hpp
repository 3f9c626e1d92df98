#pragma once
// How this machine draws. With a GPU, GTK and WebKit keep their GL renderers. When the only GL is a
// software rasteriser (or there is none), GTK draws with cairo and WebKit paints the page's layers on the
// CPU: emulating GL on the CPU costs far more memory and time than drawing in software directly.
// WebKit then still composites the layers through GL where the window can be see-through: painted without
// compositing, a translucent page leaves stale pixels behind where its content changes. Where the display
// cannot show what is behind a window, the page is painted without compositing, and opaque (see
// window_paint.hpp).

#include <gio/gio.h>

namespace desktop_lib::shell::gtk {

// Whether the display can show what is behind a window (a compositor runs and windows may be
// translucent). Main thread, once the display is open.
bool display_shows_through();

// Main thread, once the display is open, before the first window is realised and the first web process
// started. When the machine draws in software, GTK is told to use its cairo renderer and WebKit to paint on
// the CPU, each unless the user's environment already says. Returns whether web views are painted without
// compositing (see above).
bool choose_renderers();

// A launch context for programs started from here (a browser for a link): without the choices above, which
// are this program's own.
GAppLaunchContext* new_launch_context();

// Once the first window is realised: GTK has read its renderer for the whole process, and programs started
// from here (a browser for a link) must not inherit the choice. Leaves a GSK_RENDERER the user set alone.
void keep_renderer_choice_to_this_process();

}  // namespace desktop_lib::shell::gtk
