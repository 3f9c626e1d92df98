#pragma once
// What the page shows, reported to the shell's trace for tests that drive the real program (trace mode
// only): QUENRIFT_SHELL_REPORT="name=selector;…" makes each window's page report, once a frame with a
// change was drawn, the text and the box of every element matching each selector (an element's text
// includes the documents of the frames inside it). The shell writes each report as one line
//   quenrift-shell: report <window> <name> <x>,<y> <JSON array of {text, x, y, width, height}>
// where <x>,<y> is where the page's top left corner lies in the window, so that a test can point at an
// element by its place in the window.

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace desktop_lib::shell::gtk {

// The page script, or "" when no report is asked for.
std::string page_report_script();

// Writes one report that the page sent (a message {kind: "report", name, items}) to standard error.
void log_page_report(const std::string& label, GtkWindow* window, WebKitWebView* view, const std::string& name,
                     const std::string& items);

}  // namespace desktop_lib::shell::gtk
