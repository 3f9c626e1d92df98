/*
 * Passes each link through read_setup_link; only links it accepts reach open_settings_window, and
 * that call's result is discarded.
 */
#include "setup/opened_urls.hpp"

#include "setup/account_setup.hpp"
#include "windows/app_windows.hpp"

namespace desktop_lib::setup {

void handle_opened_urls(shell::Shell& shell, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    auto record = read_setup_link(url);
    if (record) (void)open_settings_window(shell, std::nullopt, std::move(*record));
  }
}

}  // namespace desktop_lib::setup
