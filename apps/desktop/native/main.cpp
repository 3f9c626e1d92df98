// The desktop program.
#include "shell/gtk/gtk_shell.hpp"
#include "startup/start_up.hpp"
#include "windows/app_windows.hpp"

// Builds the GTK shell with the main window's spec and hands it to run.
int main(int argc, char** argv) {
  desktop_lib::shell::gtk::GtkShell shell(argc, argv, desktop_lib::main_window_spec());
  desktop_lib::run(shell);
}
