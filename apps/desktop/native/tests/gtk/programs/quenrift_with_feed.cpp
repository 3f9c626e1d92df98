// The desktop program as it is built, except that its update feed and signing key come from the
// environment (QUENRIFT_TEST_UPDATE_FEED, QUENRIFT_TEST_UPDATE_KEY) instead of the build's settings, so that
// a test can offer it a release from a feed of its own on 127.0.0.1. A test program only: never installed.
#include <glib.h>

#include "commands/account_edits.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/updater.hpp"
#include "startup/start_up.hpp"
#include "windows/app_windows.hpp"

int main(int argc, char** argv) {
  namespace gtk = desktop_lib::shell::gtk;
  const char* feed = g_getenv("QUENRIFT_TEST_UPDATE_FEED");
  const char* key = g_getenv("QUENRIFT_TEST_UPDATE_KEY");
  auto updater = gtk::make_updater(gtk::UpdaterSettings{feed != nullptr ? feed : "", key != nullptr ? key : "",
                                                        QUENRIFT_VERSION, gtk::running_program(),
                                                        [] { return desktop_lib::commands::app_distribution(); }});
  gtk::GtkShell shell(argc, argv, desktop_lib::main_window_spec(), std::move(updater));
  desktop_lib::run(shell);
}
