/*
 * Builds an opt-in page script that reports the text and boxes of elements matching selectors
 * named in QUENRIFT_SHELL_REPORT, and writes each report the page posts back to standard error.
 * The report line gets the view's offset within the window's surface, so coordinates refer to the
 * window.
 */
#include "shell/gtk/page_reports.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

#include <quenrift/mail/json.hpp>

namespace desktop_lib::shell::gtk {

std::string page_report_script() {
  // Unset or empty means no reporting, so no script is injected.
  const char* wanted = g_getenv("QUENRIFT_SHELL_REPORT");
  if (wanted == nullptr || *wanted == '\0') return {};
  namespace json = quenrift_mail_core::json;
  // The environment value is embedded through a JSON dump, so quotes and backslashes become a
  // valid JS string literal. The script sends a selector's result only when its JSON differs from
  // the last one sent under that name. It coalesces mutations, frame loads and resizes into one
  // report after two animation frames, so the change has been laid out and drawn before it is
  // measured.
  return "(() => {\n"
         "  const wanted = " + json::dump(json::Value(std::string(wanted))) + ".split(';').filter(Boolean).map((pair) => {\n"
         "    const at = pair.indexOf('=');\n"
         "    return [pair.slice(0, at), pair.slice(at + 1)];\n"
         "  });\n"
         "  const textOf = (element) => {\n"
         "    let text = element.innerText ?? element.textContent ?? '';\n"
         "    for (const frame of element.querySelectorAll('iframe')) {\n"
         "      try { text += '\\n' + (frame.contentDocument?.body?.innerText ?? ''); } catch {}\n"
         "    }\n"
         "    return text.replace(/\\s+/g, ' ').trim();\n"
         "  };\n"
         "  const last = new Map();\n"
         "  const report = () => {\n"
         "    for (const [name, selector] of wanted) {\n"
         "      const items = [...document.querySelectorAll(selector)].map((element) => {\n"
         "        const box = element.getBoundingClientRect();\n"
         "        return { text: textOf(element), x: Math.round(box.left), y: Math.round(box.top),\n"
         "                 width: Math.round(box.width), height: Math.round(box.height) };\n"
         "      });\n"
         "      const value = JSON.stringify(items);\n"
         "      if (last.get(name) === value) continue;\n"
         "      last.set(name, value);\n"
         "      window.webkit.messageHandlers.quenrift.postMessage({ kind: 'report', name, items: value }).catch(() => {});\n"
         "    }\n"
         "  };\n"
         "  let queued = false;\n"
         "  const soon = () => {\n"
         "    if (queued) return;\n"
         "    queued = true;\n"
         "    requestAnimationFrame(() => requestAnimationFrame(() => { queued = false; report(); }));\n"
         "  };\n"
         "  new MutationObserver(soon).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });\n"
         "  document.addEventListener('load', soon, true);\n"  // frames inside the page
         "  window.addEventListener('resize', soon);\n"
         "})();\n";
}

// Element boxes arrive relative to the page, so only the page origin needs placing in the window.
void log_page_report(const std::string& label, GtkWindow* window, WebKitWebView* view, const std::string& name,
                     const std::string& items) {
  graphene_point_t origin{};
  graphene_point_t in_window{};
  // If the point cannot be computed, the view is taken to sit at the window's origin.
  if (!gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(window), &origin, &in_window)) in_window = origin;
  double surface_x = 0, surface_y = 0;
  // Adds the offset of the window's contents within its surface, e.g. room taken by client-side
  // decoration shadows.
  gtk_native_get_surface_transform(GTK_NATIVE(window), &surface_x, &surface_y);
  std::fprintf(stderr, "quenrift-shell: report %s %s %d,%d %s\n", label.c_str(), name.c_str(),
               static_cast<int>(in_window.x + surface_x), static_cast<int>(in_window.y + surface_y), items.c_str());
}

}  // namespace desktop_lib::shell::gtk
