#include "shell/gtk/window_paint.hpp"

#include <webkit/webkit.h>

#include "shell/gtk/shell_rules.hpp"

namespace desktop_lib::shell::gtk {

void paint_canvas_opaque(WebKitUserContentManager* content) {
  // User-level and important: above the page's own rules and the opacity it writes on its root element.
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      ":root { --bg-alpha: 1 !important; background: var(--canvas) !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

void paint_backdrop(WebKitWebView* view, Rgba fill, bool opaque) {
  const Rgba canvas = page_canvas(fill);
  GdkRGBA backdrop{static_cast<float>(canvas.red), static_cast<float>(canvas.green), static_cast<float>(canvas.blue),
                   1.0F};
  if (!opaque) backdrop = GdkRGBA{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &backdrop);
}

}  // namespace desktop_lib::shell::gtk
