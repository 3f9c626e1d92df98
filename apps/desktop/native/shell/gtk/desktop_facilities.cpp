/*
 * Implements the shell's desktop-facing services on GLib and GTK: the data and temporary
 * directories, opening links and files with the desktop's default handler, notifications, the
 * launcher badge, the version, the updater and relaunch. Notifications and the badge are posted to
 * the main thread, so they may be requested from any thread. relaunch only sets a flag and quits;
 * run acts on that flag after the loop ends.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <string>

#include "quenrift/mail/utf8.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/shell_rules.hpp"

namespace desktop_lib::shell::gtk {

// ---- desktop facilities ----------------------------------------------------------------------------------

std::expected<std::filesystem::path, std::string> GtkShell::app_data_dir() {
  const char* base = g_get_user_data_dir();
  // An empty or unknown user data directory is an error; otherwise the result is that directory
  // joined with kAppDirName.
  if (base == nullptr || *base == '\0') return std::unexpected(std::string("No home directory is known."));
  return std::filesystem::path(base) / kAppDirName;
}

std::filesystem::path GtkShell::temp_dir() { return g_get_tmp_dir(); }

std::expected<void, std::string> GtkShell::open_url(std::string_view url) {
  // The scheme check runs before anything is launched, so a refused link never reaches the
  // desktop's handler.
  if (!opener_allows(url)) return std::unexpected(std::string("Only web, e-mail and telephone links can be opened."));
  std::string text(url);
  GError* error = nullptr;
  GAppLaunchContext* launch = new_launch_context();
  const bool launched = g_app_info_launch_default_for_uri(text.c_str(), launch, &error) != FALSE;
  g_object_unref(launch);
  if (!launched) {
    // GLib's own message is returned when it gives one; otherwise a fixed text is used.
    std::string reason = error != nullptr ? error->message : "The link could not be opened.";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(reason);
  }
  return {};
}

std::expected<void, std::string> GtkShell::open_path(const std::filesystem::path& path) {
  // The path becomes a file URI, so the desktop's default handler for that file type opens it.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  GAppLaunchContext* launch = new_launch_context();
  bool opened = g_app_info_launch_default_for_uri(uri, launch, &error);
  g_object_unref(launch);
  g_free(uri);
  if (!opened) {
    std::string reason = error != nullptr ? error->message : "The file could not be opened.";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(reason);
  }
  return {};
}

void GtkShell::notify(std::string_view title, std::string_view body) {
  // Converted to valid UTF-8 before posting, because GLib strings must be valid UTF-8.
  std::string heading = quenrift_mail_core::utf8::to_lossy(title);
  std::string text = quenrift_mail_core::utf8::to_lossy(body);
  post_to_main([this, heading = std::move(heading), text = std::move(text)] {
    GNotification* notification = g_notification_new(heading.c_str());
    // Notification servers may read markup in the body; mail text must show as it is.
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    g_notification_set_body(notification, escaped);
    g_free(escaped);
    // A null id makes each notification a new one instead of replacing an earlier one.
    g_application_send_notification(G_APPLICATION(app_), nullptr, notification);
    g_object_unref(notification);
  });
}

// The launcher-entry signal that docks and panels listen for; without a listener it goes nowhere.
void GtkShell::set_badge(std::optional<std::int64_t> count) {
  post_to_main([this, count] {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    // Without a bus connection the badge is not sent at all.
    if (bus == nullptr) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // An absent count is sent as 0 and hidden. A count of 3 is shown, while 0 or a negative count
    // is sent as given but marked not visible.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() && *count > 0));
    std::string app_uri = std::string("application://") + kApplicationId + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/app/vostrale/quenrift", "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
  });
}

std::string GtkShell::app_version() const { return QUENRIFT_VERSION; }

Updater& GtkShell::updater() { return *updater_; }

void GtkShell::relaunch() {
  // The flag is stored before quitting, so run sees it once the loop ends and starts the program
  // file again instead of exiting.
  relaunch_.store(true);
  quit(0);
}

}  // namespace desktop_lib::shell::gtk
