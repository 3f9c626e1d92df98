#pragma once
// How a window is painted under and around its page. Where the display can show what is behind a window
// (a compositor runs), the window and its web view are transparent and the page's translucent canvas lets
// the desktop show through, as much as its transparency setting says. Where it cannot (X11 without a
// compositor), nothing but black would show through: there the page paints its canvas opaque whatever the
// setting, and the window and the web view's backdrop (what shows where the page has not painted yet) take
// the canvas colour too, so that every setting is legible and looks the same.
//
// The colours come from the title-bar fill the page sends. The page sends it only once it runs, seconds
// after its window appears on a busy machine, so the shell keeps the last one from run to run: from the
// first frame, a window shows the page's canvas and title-bar colours of the theme chosen.

#include "shell/shell.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop_lib::shell::gtk {

// The fill the page sent last, in an earlier run; else the one the page's default appearance sends on this
// desktop (its light or dark scheme, 60 % transparency). Main thread.
Rgba starting_fill();

// Keeps `fill` for the next start (a file in the user's cache directory); a failure is ignored.
void remember_fill(Rgba fill);

// Makes the page paint its canvas opaque: a user style sheet that overrides the page's opacity and fills
// its root with its canvas colour (the page's --bg-alpha and --canvas properties).
void paint_canvas_opaque(WebKitUserContentManager* content);

// The web view's backdrop: the page's canvas colour under `fill` where the page is painted opaque,
// transparent elsewhere.
void paint_backdrop(WebKitWebView* view, Rgba fill, bool opaque);

}  // namespace desktop_lib::shell::gtk
