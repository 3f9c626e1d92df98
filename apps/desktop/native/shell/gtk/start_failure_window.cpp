// The window shown instead of the program when its setup failed (the data folder full, not writable, or
// its database damaged): what is wrong, what the person can do, the system's own words, and the repair the
// program offers, if any. Plain GTK: no page, no web process, nothing that needs the data folder.
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "shell/gtk/native_texts.hpp"

namespace desktop_lib::shell::gtk {
namespace {

struct FailureWindow {
  GtkShell* shell;
  StartFailure failure;
  GtkWidget* window;
  GtkWidget* outcome;
  GtkWidget* repair = nullptr;
  gulong painted = 0;
};

// Trace mode only: where the repair button is once the window has drawn, so a test can press it.
void on_painted(GdkFrameClock* clock, gpointer data) {
  auto* state = static_cast<FailureWindow*>(data);
  graphene_rect_t bounds;
  if (gtk_widget_compute_bounds(state->repair, state->window, &bounds)) {
    std::fprintf(stderr, "quenrift-shell: start failure repair button at %d %d\n",
                 static_cast<int>(bounds.origin.x + bounds.size.width / 2),
                 static_cast<int>(bounds.origin.y + bounds.size.height / 2));
  }
  g_signal_handler_disconnect(clock, state->painted);
  state->painted = 0;
}

GtkWidget* wrapped_label(const std::string& text, const char* css_class, bool selectable = false) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), selectable);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  if (css_class != nullptr) gtk_widget_add_css_class(label, css_class);
  return label;
}

void on_quit(GtkButton*, gpointer data) { gtk_window_destroy(GTK_WINDOW(static_cast<FailureWindow*>(data)->window)); }

void on_repair(GtkButton* button, gpointer data) {
  auto* state = static_cast<FailureWindow*>(data);
  std::expected<void, std::string> repaired = std::unexpected(std::string("The repair failed unexpectedly."));
  try {
    repaired = state->failure.repair();
  } catch (...) {  // NOLINT(bugprone-empty-catch): reported below as a failed repair
  }
  if (!repaired) {
    gtk_label_set_text(GTK_LABEL(state->outcome), repaired.error().c_str());
    gtk_widget_set_visible(state->outcome, TRUE);
    std::fprintf(stderr, "quenrift-shell: start repair failed: %s\n", repaired.error().c_str());
    return;
  }
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  std::fprintf(stderr, "quenrift-shell: start repair done; starting again\n");
  state->shell->relaunch();
}

void free_state(gpointer data) { delete static_cast<FailureWindow*>(data); }

// The program's other windows stay hidden with no page: closing this one ends the program.
void on_failure_window_destroyed(GtkWidget*, gpointer data) {
  static_cast<FailureWindow*>(data)->shell->quit(1);
}

}  // namespace

void GtkShell::show_start_failure(StartFailure failure) {
  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), native_text_or("startFailure.title", "Quenrift could not start").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 560, -1);
  auto* state = new FailureWindow{this, std::move(failure), window, nullptr};
  g_object_set_data_full(G_OBJECT(window), "quenrift-start-failure", state, free_state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_failure_window_destroyed), state);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 24);
  gtk_widget_set_margin_bottom(box, 24);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  gtk_box_append(GTK_BOX(box), wrapped_label(state->failure.headline, "title-3"));
  gtk_box_append(GTK_BOX(box), wrapped_label(state->failure.advice, nullptr));
  gtk_box_append(GTK_BOX(box), wrapped_label(state->failure.detail, "dim-label", true));  // to copy
  state->outcome = wrapped_label("", "error");
  gtk_widget_set_visible(state->outcome, FALSE);
  gtk_box_append(GTK_BOX(box), state->outcome);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  if (!state->failure.repair_label.empty() && state->failure.repair) {
    GtkWidget* repair = gtk_button_new_with_label(state->failure.repair_label.c_str());
    g_signal_connect(repair, "clicked", G_CALLBACK(on_repair), state);
    gtk_box_append(GTK_BOX(buttons), repair);
    state->repair = repair;
  }
  GtkWidget* quit = gtk_button_new_with_label(native_text_or("startFailure.quit", "Quit").c_str());
  g_signal_connect(quit, "clicked", G_CALLBACK(on_quit), state);
  gtk_box_append(GTK_BOX(buttons), quit);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
  if (!trace_) return;
  std::fprintf(stderr, "quenrift-shell: start failure shown: %s\n", state->failure.headline.c_str());
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (state->repair != nullptr && clock != nullptr)
    state->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(on_painted), state);
}

}  // namespace desktop_lib::shell::gtk
