#pragma once
// How this machine draws. With a GPU, GTK and WebKit keep their GL renderers. When the only GL is a
// software rasteriser (or there is none), GTK draws with cairo and WebKit's pages are not composited
// through GL: emulating GL on the CPU costs far more memory and time than drawing in software directly.

namespace desktop_lib::shell::gtk {

// Main thread, once the display is open and before the first window is realised. Returns whether the
// machine draws in software; then GTK is told to use its cairo renderer, unless GSK_RENDERER already names
// one.
bool choose_renderers();

}  // namespace desktop_lib::shell::gtk
