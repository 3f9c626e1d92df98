/*
 * Follows the desktop's colour-scheme setting through the settings portal on the session bus.
 * follow_desktop_colour_scheme creates a proxy asynchronously. on_proxy connects the change signal
 * and then reads the current value. Both that read and each SettingChanged signal pass the value
 * to apply, which sets GTK's prefer-dark flag.
 */
#include "shell/gtk/colour_scheme.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace desktop_lib::shell::gtk {
namespace {

constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// The portal wraps the value in one or two variants depending on its version.
void apply(GVariant* value) {
  // Each wrapping variant is peeled off. For example, a variant holding a variant holding uint32 1
  // unwraps twice and ends as dark.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // A value of any other type leaves the GTK setting as it was.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    // 1: prefer dark; 0 (no preference) and 2 (prefer light): light.
    gboolean dark = g_variant_get_uint32(inner) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(inner);
}

void on_changed(GDBusProxy*, const char*, const char* signal, GVariant* parameters, gpointer) {
  if (std::string_view(signal) != "SettingChanged") return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  // Signals for other namespaces or keys are ignored; the value is released either way.
  if (std::string_view(name_space) == kNamespace && std::string_view(key) == kKey) apply(value);
  g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr);
  if (reply == nullptr) return;  // no portal, or no such setting
  GVariant* value = g_variant_get_child_value(reply, 0);
  apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (proxy == nullptr) return;
  // Kept for the life of the program: it carries the change signal.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_changed), nullptr);
  // The read times out after 2000 ms; a failure or timeout arrives in on_read as a null reply.
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                    on_read, nullptr);
}

}  // namespace

void follow_desktop_colour_scheme() {
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                           "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

}  // namespace desktop_lib::shell::gtk
