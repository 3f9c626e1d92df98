#include "windows/app_menu.hpp"

#include "windows/app_windows.hpp"

namespace desktop_lib {
namespace {

shell::MenuItem own(std::string id, std::string title, std::string accelerator = {}) {
  shell::MenuItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.accelerator = std::move(accelerator);
  return item;
}

shell::MenuItem role(std::string name) {
  shell::MenuItem item;
  item.role = std::move(name);
  return item;
}

shell::MenuItem separator() {
  shell::MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

// The macOS-only application items (Services, Hide, Hide Others, Show All) have no counterpart here. The
// edit items carry no accelerators of their own: the web view handles those keys inside text fields.
std::vector<shell::Menu> build_app_menu() {
  return {
      {"Quenrift",
       {role("about"), separator(), own("settings", "Settings\u2026", "CmdOrCtrl+Comma"),
        own("check-update", "Check for Updates\u2026"), separator(), role("quit")}},
      {"File", {own("compose", "New Message", "CmdOrCtrl+N"), separator(), role("close-window")}},
      {"Edit", {role("undo"), role("redo"), separator(), role("cut"), role("copy"), role("paste"), role("select-all")}},
      {"View", {role("fullscreen")}},
      {"Window", {role("minimize"), role("maximize"), separator(), role("close-window")}},
      {"Help", {}},
  };
}

void handle_menu_event(shell::Shell& shell, std::string_view id) {
  if (id == "compose") {
    (void)open_compose_window(shell, ComposePrefill{});
  } else if (id == "check-update") {
    shell.emit_all(kCheckUpdateEvent, "null");
  } else if (id == "settings") {
    (void)open_settings_window(shell, std::nullopt, std::nullopt);
  }
}

}  // namespace desktop_lib
