/*
 * Builds window specifications and opens the settings and compose windows through the shell.
 * Settings lives under one fixed label, and when that window already exists the new task reaches
 * it as an event instead of a second window being created. Each compose window takes the next
 * number from a shared atomic counter as its label suffix, so every call gets a different label.
 * The title bar of each newly created window is prepared under the same label.
 */
#include "windows/app_windows.hpp"

#include <quenrift/mail/json.hpp>

#include "windows/titlebar.hpp"

namespace desktop_lib {

std::atomic<std::uint64_t> COMPOSE_SEQUENCE{1};

namespace {

shell::WindowSpec window_spec(std::string label, std::string title, int width, int height, int min_width,
                              int min_height, std::string start_script) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.title = std::move(title);
  spec.width = width;
  spec.height = height;
  spec.min_width = min_width;
  spec.min_height = min_height;
  spec.start_script = std::move(start_script);
  return spec;
}

}  // namespace

// The mail window loads its own document, which holds the window's frame before the page's script has run.
shell::WindowSpec main_window_spec() {
  shell::WindowSpec spec = window_spec("main", "Quenrift", 1180, 760, 640, 640, "");
  spec.entry = "mail.html";
  return spec;
}

shell::WindowSpec settings_window_spec(std::string start_script) {
  return window_spec(kSettingsLabel, "Settings", 960, 840, 560, 480, std::move(start_script));
}

shell::WindowSpec compose_window_spec(std::uint64_t number, std::string start_script) {
  return window_spec("compose-" + std::to_string(number), "New Message", 720, 640, 480, 420,
                     std::move(start_script));
}

namespace {

// An open settings window gets the new task as an event (a failed emit is dropped) and comes forward.
std::expected<void, std::string> refocus_settings(shell::Shell& shell, const std::optional<std::string>& account_id,
                                                  const std::optional<setup::AccountSetup>& setup) {
  namespace json = quenrift_mail_core::json;
  if (setup) {
    // A setup takes precedence over an account id; with neither, no event is sent and the window
    // is only brought forward.
    shell.emit_to(kSettingsLabel, kSetupAccountEvent, json::dump(setup->serialize()));
  } else if (account_id) {
    shell.emit_to(kSettingsLabel, kEditAccountEvent, json::dump(json::Value(*account_id)));
  }
  (void)shell.unminimize(kSettingsLabel);
  if (auto shown = shell.show(kSettingsLabel); !shown) return shown;
  return shell.focus(kSettingsLabel);
}

}  // namespace

std::expected<void, std::string> open_settings_window(shell::Shell& shell, std::optional<std::string> account_id,
                                                      std::optional<setup::AccountSetup> setup) {
  // An existing window keeps the start script it was built with; only a new window gets a script
  // built from this task.
  if (shell.has_window(kSettingsLabel)) return refocus_settings(shell, account_id, setup);
  auto built = shell.create_window(settings_window_spec(settings_start_script(account_id, setup)));
  if (!built) return built;
  prepare_titlebar(shell, kSettingsLabel);
  return {};
}

std::expected<void, std::string> open_compose_window(shell::Shell& shell, const ComposePrefill& prefill) {
  auto label = open_labelled_compose_window(shell, prefill);
  if (!label) return std::unexpected(std::move(label.error()));
  return {};
}

std::expected<std::string, std::string> open_labelled_compose_window(shell::Shell& shell, const ComposePrefill& prefill) {
  // fetch_add returns the previous value, so the first composer is "compose-1" and the counter
  // then reads 2; a failed create still uses up its number.
  std::uint64_t number = COMPOSE_SEQUENCE.fetch_add(1);
  shell::WindowSpec spec = compose_window_spec(number, compose_start_script(prefill));
  auto built = shell.create_window(spec);
  if (!built) return std::unexpected(std::move(built.error()));
  prepare_titlebar(shell, spec.label);
  // The label is taken from the spec the shell received, so callers get exactly the label the
  // window was created under.
  return spec.label;
}

namespace commands {

std::expected<void, std::string> open_compose(shell::Shell& shell, std::optional<std::string> account_id,
                                              std::optional<std::string> to, std::optional<std::string> cc,
                                              std::optional<std::string> subject, std::optional<std::string> body) {
  ComposePrefill prefill{.account_id = std::move(account_id), .to = std::move(to).value_or(""),
                         .cc = std::move(cc).value_or(""), .subject = std::move(subject).value_or(""),
                         .body = std::move(body).value_or("")};
  return open_compose_window(shell, prefill);
}

}  // namespace commands
}  // namespace desktop_lib
