/*
 * Builds the watch script: the variable's value is embedded as a string literal, split on ';' into
 * name and selector at the first '=', and each name is posted to the shell's "quenrift" message
 * handler once, two animation frames after its selector first matches.
 */
#include "shell/gtk/watch_script.hpp"

#include <glib.h>
#include <string>

#include "quenrift/mail/json.hpp"

namespace desktop_lib::shell::gtk {
namespace json = quenrift_mail_core::json;

std::string watch_script() {
  const char* wanted = g_getenv("QUENRIFT_SHELL_WATCH");
  // Unset or empty means no script at all, so nothing is added to the page.
  if (wanted == nullptr || *wanted == '\0') return {};
  // Going through the JSON writer makes the value a quoted, escaped literal. A pair without '='
  // gets indexOf -1: its name is all but its last character, its selector the whole pair.
  return "(() => {\n"
         "  const wanted = " + json::dump(json::Value(std::string(wanted))) + ".split(';').map((pair) => {\n"
         "    const at = pair.indexOf('=');\n"
         "    return [pair.slice(0, at), pair.slice(at + 1)];\n"
         "  });\n"
         "  const seen = new Set();\n"
         "  const check = () => {\n"
         "    for (const [name, selector] of wanted) {\n"
         "      if (seen.has(name) || !selector || !document.querySelector(selector)) continue;\n"
         "      seen.add(name);\n"
         "      requestAnimationFrame(() => requestAnimationFrame(() =>\n"
         "        window.webkit.messageHandlers.quenrift.postMessage({ kind: 'seen', name }).catch(() => {})));\n"
         "    }\n"
         "    if (seen.size === wanted.length) observer.disconnect();\n"
         "  };\n"
         "  const observer = new MutationObserver(check);\n"
         "  observer.observe(document, { childList: true, subtree: true });\n"
         "  document.addEventListener('focusin', check, true);\n"  // the caret moved, or the window became
         "  window.addEventListener('focus', check);\n"               // active (":focus" selectors)
         "})();\n";
}

}  // namespace desktop_lib::shell::gtk
