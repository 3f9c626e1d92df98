/*
 * Builds the application menu bar from the menus that the build_menu callback returns, and routes
 * each entry to one of two string-target actions. Entries with an id go through "app.menu" to the
 * menu_event callback. Entries with only a role go through "app.role" and are handled in the
 * shell: quit, about, window operations, or a WebKit editing command on the active window's view.
 * Titles come from the native text bundle under "menubar." keys, falling back to the given title
 * or a built-in role title.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/native_texts.hpp"
#include "shell/gtk/shell_rules.hpp"

namespace desktop_lib::shell::gtk {
namespace {

// Handler for "app.menu": the string target is the item's id, and data is the shell connected in
// build_menubar.
void on_menu_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<GtkShell*>(data)->on_menu_action(g_variant_get_string(parameter, nullptr));
}

// Handler for "app.role": the string target is the role name.
void on_role_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<GtkShell*>(data)->on_role_action(g_variant_get_string(parameter, nullptr));
}

}  // namespace

// ---- menu ------------------------------------------------------------------------------------------------

void GtkShell::build_menubar() {
  // One string-typed action per kind serves every item, because each entry carries its id or role
  // as the target value. The action map holds its own reference, so dropping ours right after
  // adding keeps the action alive in app_.
  GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(menu, "activate", G_CALLBACK(gtk::on_menu_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(menu));
  g_object_unref(menu);
  GSimpleAction* role = g_simple_action_new("role", G_VARIANT_TYPE_STRING);
  g_signal_connect(role, "activate", G_CALLBACK(gtk::on_role_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(role));
  g_object_unref(role);

  // Default titles for role items that have an empty title; a role missing from this table keeps
  // its empty title unless the bundle supplies one.
  static constexpr std::pair<std::string_view, std::string_view> kRoles[] = {
      {"about", "About Quenrift"}, {"quit", "Quit"},         {"close-window", "Close Window"},
      {"undo", "Undo"},            {"redo", "Redo"},         {"cut", "Cut"},
      {"copy", "Copy"},            {"paste", "Paste"},       {"select-all", "Select All"},
      {"fullscreen", "Full Screen"}, {"minimize", "Minimize"}, {"maximize", "Maximize"},
  };
  // Only the window-level roles get keys here; editing keys stay with the focused text field.
  static constexpr std::pair<std::string_view, const char*> kRoleKeys[] = {
      {"quit", "<Control>q"}, {"close-window", "<Control>w"}, {"fullscreen", "F11"}};

  // Without a build_menu callback the bar is set but empty.
  std::vector<Menu> menus = callbacks_.build_menu ? callbacks_.build_menu() : std::vector<Menu>{};
  GMenu* bar = g_menu_new();
  for (const Menu& menu : menus) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
    // Appends the current section only when it has items, so leading or repeated separators make
    // no empty section; it then starts a fresh section for the items that follow.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const MenuItem& item : menu.items) {
      if (item.separator) {
        close_section();
        continue;
      }
      std::string title = item.title;
      // An empty id marks a role item: {role "copy", no title} becomes action "app.role", target
      // "copy", title "Copy"; an item with id "open" becomes "app.menu" with target "open".
      std::string action = item.id.empty() ? "app.role" : "app.menu";
      std::string target = item.id.empty() ? item.role : item.id;
      if (item.id.empty()) {
        for (auto [name, text] : kRoles) {
          if (name == item.role && title.empty()) title = std::string(text);
        }
      }
      // Bundle text wins over both the item's title and the role default, e.g. key "menubar.copy".
      title = native_text_or("menubar." + target, title);
      GMenuItem* entry = g_menu_item_new(title.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(entry, action.c_str(), g_variant_new_string(target.c_str()));
      // The detailed form "app.role::copy" is what gtk_application_set_accels_for_action matches,
      // so the key fires only for that target.
      std::string detailed = action + "::" + target;
      // Id items use their own accelerator as converted by gtk_accelerator; role items ignore it
      // and get a key only from kRoleKeys.
      std::optional<std::string> accel = item.id.empty() ? std::nullopt : gtk_accelerator(item.accelerator);
      if (item.id.empty()) {
        for (auto [name, key] : kRoleKeys) {
          if (name == item.role) accel = key;
        }
      }
      if (accel) {
        // GTK expects a null-terminated list of accelerators.
        const char* accels[] = {accel->c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    // Flushes the last section; the fresh one close_section then creates is unused and released
    // below.
    close_section();
    g_object_unref(section);
    std::string menu_key = "menubar.";
    // Only ASCII letters are lowered, so the menu title "File" looks up "menubar.file".
    for (char c : menu.title) menu_key += static_cast<char>(g_ascii_tolower(c));
    const std::string menu_title = native_text_or(menu_key, menu.title);
    g_menu_append_submenu(bar, menu_title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  // The application keeps its own reference to the bar, so ours is released.
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

// Anything the callback throws is caught here so it never unwinds through the GLib signal emission
// that called us.
void GtkShell::on_menu_action(const std::string& id) {
  if (!callbacks_.menu_event) return;
  try {
    callbacks_.menu_event(*this, id);
  } catch (...) {  // NOLINT(bugprone-empty-catch): menu errors are dropped
  }
}

// quit and about work with or without a window; every other role needs an active window and does
// nothing without one.
void GtkShell::on_role_action(const std::string& role) {
  GtkWindow* window = active_window();
  if (role == "quit") {
    quit(0);
    return;
  }
  if (role == "about") {
    gtk_show_about_dialog(window, "program-name", "Quenrift", "version", QUENRIFT_VERSION, "logo-icon-name",
                          kApplicationId, nullptr);
    return;
  }
  if (window == nullptr) return;
  if (role == "close-window") {
    gtk_window_close(window);
  } else if (role == "minimize") {
    gtk_window_minimize(window);
  } else if (role == "maximize") {
    // Acts as a toggle: a maximized window is restored, any other is maximized.
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (role == "fullscreen") {
    gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  } else {
    // Any remaining role maps to a WebKit editing command, run on the view of the windows_ entry
    // whose window is the active one; an unknown role runs nothing.
    static constexpr std::pair<std::string_view, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (auto& [label, entry] : windows_) {
      if (entry.window != window) continue;
      for (auto [name, command] : kEditing) {
        if (name == role) webkit_web_view_execute_editing_command(entry.view, command);
      }
    }
  }
}

}  // namespace desktop_lib::shell::gtk
