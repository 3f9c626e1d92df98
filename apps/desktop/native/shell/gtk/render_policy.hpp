#pragma once
// How this machine draws. With a GPU, GTK keeps its GL renderer. When the only GL is a software rasteriser
// (or there is none), GTK draws with cairo: emulating GL on the CPU costs far more memory and time than
// drawing in software directly. (WebKit keeps compositing its pages through GL either way: without it, the
// translucent page leaves stale pixels behind where content changes.)

namespace desktop_lib::shell::gtk {

// Main thread, once the display is open and before the first window is realised. When the machine draws in
// software, GTK is told to use its cairo renderer, unless GSK_RENDERER already names one.
void choose_renderers();

// Once the first window is realised: GTK has read its renderer for the whole process, and programs started
// from here (a browser for a link) must not inherit the choice. Leaves a GSK_RENDERER the user set alone.
void keep_renderer_choice_to_this_process();

}  // namespace desktop_lib::shell::gtk
