#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#include <algorithm>
#include <optional>
#include <string>

#include "quenrift/mail/utf8.hpp"

namespace desktop_lib::shell::gtk {

// ---- window geometry -------------------------------------------------------------------------------------
// GTK measures widgets in logical pixels; the page is answered in physical ones. A window's inner size is
// its web view (the content below the header bar), its outer size the window with the header bar.

namespace {

// Before the first allocation the window's own size is its default size.
PixelSize logical_size(GtkWidget* widget, GtkWindow* window) {
  int width = gtk_widget_get_width(widget);
  int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) gtk_window_get_default_size(window, &width, &height);
  return {width, height};
}

PixelSize scaled(PixelSize size, int scale) { return {size.width * scale, size.height * scale}; }

PixelArea scaled(const GdkRectangle& rect, int scale) {
  return {{std::int64_t{rect.x} * scale, std::int64_t{rect.y} * scale},
          {std::int64_t{rect.width} * scale, std::int64_t{rect.height} * scale}};
}

// Only the X11 backend tells the work area (the window manager's _NET_WORKAREA, clipped to the monitor);
// elsewhere the monitor's geometry would include panels and docks, so the work area stays unknown.
std::optional<PixelArea> work_area(GdkMonitor* monitor, int scale) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    GdkRectangle area{};
    gdk_x11_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) return scaled(area, scale);
  }
#endif
  (void)monitor;
  (void)scale;
  return std::nullopt;
}

}  // namespace

std::expected<PixelSize, std::string> GtkShell::inner_size(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  PixelSize inner = logical_size(GTK_WIDGET(window->view), window->window);
  return scaled(inner, scale);
}

std::expected<PixelSize, std::string> GtkShell::outer_size(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  return scaled(logical_size(GTK_WIDGET(window->window), window->window), scale);
}

// GTK 4 keeps where a window is to the window manager (Wayland never tells a client).
std::expected<std::optional<PixelPosition>, std::string> GtkShell::outer_position(std::string_view label) {
  if (find(label) == nullptr) return std::unexpected(window_text(label));
  return std::nullopt;
}

std::expected<double, std::string> GtkShell::scale_factor(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window->window)));
}

std::expected<bool, std::string> GtkShell::is_maximized(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return gtk_window_is_maximized(window->window) != FALSE;
}

std::expected<bool, std::string> GtkShell::is_fullscreen(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return gtk_window_is_fullscreen(window->window) != FALSE;
}

std::expected<std::optional<MonitorInfo>, std::string> GtkShell::current_monitor(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window));
  if (surface == nullptr) return std::nullopt;  // not shown yet
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(window->window)), surface);
  if (monitor == nullptr) return std::nullopt;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  MonitorInfo info;
  if (const char* connector = gdk_monitor_get_connector(monitor); connector != nullptr && *connector != '\0')
    info.name = quenrift_mail_core::utf8::to_lossy(connector);
  info.area = scaled(geometry, scale);
  info.work_area = work_area(monitor, scale);
  info.scale_factor = scale;
  return info;
}

// GTK 4 resizes a shown window through its default size, which it keeps equal to the window's current
// size including the header bar and the frame it draws itself (resize borders, shadow): that difference
// from the content is added to the content size asked for.
std::expected<void, std::string> GtkShell::set_inner_size(std::string_view label, PixelSize logical) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  int current_width = 0, current_height = 0;
  gtk_window_get_default_size(window->window, &current_width, &current_height);
  const PixelSize outer = current_width > 0 && current_height > 0
                              ? PixelSize{current_width, current_height}
                              : logical_size(GTK_WIDGET(window->window), window->window);
  const PixelSize inner = logical_size(GTK_WIDGET(window->view), window->window);
  const std::int64_t frame_width = std::max<std::int64_t>(0, outer.width - inner.width);
  const std::int64_t frame_height = std::max<std::int64_t>(0, outer.height - inner.height);
  gtk_window_set_default_size(window->window, static_cast<int>(logical.width + frame_width),
                              static_cast<int>(logical.height + frame_height));
  return {};
}

// The window manager places GTK 4 windows; a program cannot move them.
std::expected<void, std::string> GtkShell::set_position(std::string_view label, PixelPosition) {
  if (find(label) == nullptr) return std::unexpected(window_text(label));
  return {};
}

}  // namespace desktop_lib::shell::gtk
