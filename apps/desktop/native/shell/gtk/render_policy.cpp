/*
 * Decides at start-up, from the GL renderer that the display's driver reports, whether GTK and
 * WebKit draw in software. It also records which environment variables it set itself, so they can
 * be withdrawn later. choose_renderers must run first: keep_renderer_choice_to_this_process and
 * new_launch_context read the two flags it leaves, so variables the user already had are never
 * removed.
 */
#include "shell/gtk/render_policy.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "shell/gtk/shell_rules.hpp"

namespace desktop_lib::shell::gtk {
namespace {

// Asks the display's GL driver for its name. No GL at all counts as software.
bool gl_is_software(GdkDisplay* display) {
  if (display == nullptr) return true;
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  if (context == nullptr) {
    g_clear_error(&error);
    return true;
  }
  // Starts as software, so a context that fails to realise counts as having no usable GL.
  bool software = true;
  if (gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    software = is_software_renderer(name != nullptr ? name : "");
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_object_unref(context);
  return software;
}

// Set only when this process set the variable itself, not when the user's environment already had
// it.
bool renderer_chosen_here = false;
bool painting_chosen_here = false;

constexpr char kWebPainting[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

bool display_shows_through() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && gdk_display_is_composited(display) && gdk_display_is_rgba(display);
}

bool choose_renderers() {
  GdkDisplay* display = gdk_display_get_default();
  if (!gl_is_software(display)) return false;
  // GTK reads its variable once, when it realises its first window; every web process reads WebKit's.
  if (g_getenv("GSK_RENDERER") == nullptr) renderer_chosen_here = g_setenv("GSK_RENDERER", "cairo", FALSE) != FALSE;
  if (g_getenv(kWebPainting) == nullptr) painting_chosen_here = g_setenv(kWebPainting, "1", FALSE) != FALSE;
  // In software drawing, web views skip compositing only where the display cannot show through
  // windows.
  return !display_shows_through();
}

void keep_renderer_choice_to_this_process() {
  if (!renderer_chosen_here) return;
  g_unsetenv("GSK_RENDERER");
  renderer_chosen_here = false;
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (renderer_chosen_here) g_app_launch_context_unsetenv(context, "GSK_RENDERER");
  if (painting_chosen_here) g_app_launch_context_unsetenv(context, kWebPainting);
  return context;
}

}  // namespace desktop_lib::shell::gtk
