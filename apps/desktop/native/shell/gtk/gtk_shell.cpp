#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <thread>

#include "shell/gtk/colour_scheme.hpp"
#include "shell/gtk/native_texts.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/updater.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/window_paint.hpp"

namespace desktop_lib::shell::gtk {
namespace {

void on_startup(GApplication*, gpointer data) { static_cast<GtkShell*>(data)->on_startup_once(); }
void on_activate(GApplication*, gpointer data) { static_cast<GtkShell*>(data)->on_activate(); }

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri != nullptr) urls.emplace_back(uri);
    g_free(uri);
  }
  static_cast<GtkShell*>(data)->on_open(std::move(urls));
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing may unwind into the main loop
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// SIGTERM and SIGINT end the loop like Quit does, so the program exits through its normal path.
gboolean on_terminate(gpointer data) {
  static_cast<GtkShell*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- life cycle ------------------------------------------------------------------------------------------

GtkShell::GtkShell(int argc, char** argv, WindowSpec main_window, std::unique_ptr<Updater> updater)
    : argc_(argc), argv_(argv), main_window_(std::move(main_window)), main_thread_(std::this_thread::get_id()),
      program_(running_program()), updater_(updater ? std::move(updater) : make_updater(program_)),
      trace_(g_getenv("QUENRIFT_SHELL_TRACE") != nullptr) {
  app_ = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app_, "startup", G_CALLBACK(gtk::on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(gtk::on_activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(gtk::on_open), this);
}

GtkShell::~GtkShell() {
  if (titlebar_css_ != nullptr) g_object_unref(titlebar_css_);
  if (session_ != nullptr) g_object_unref(session_);
  g_object_unref(app_);
}

int GtkShell::run(Callbacks callbacks) {
  callbacks_ = std::move(callbacks);
  int status = g_application_run(G_APPLICATION(app_), argc_, argv_);
  if (failed_ && !relaunch_.load()) return 1;
  if (relaunch_.load()) {
    std::fflush(nullptr);
    // The program file under its name at start, which holds the new release after an update; this
    // process's own image (/proc/self/exe) is the replaced file.
    ::execv(program_.empty() ? "/proc/self/exe" : program_.c_str(), argv_);
  }
  return status != 0 ? status : exit_status_.load();
}

void GtkShell::quit(int status) {
  exit_status_.store(status);
  post_to_main([this] { g_application_quit(G_APPLICATION(app_)); });
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
}

void GtkShell::on_startup_once() {
  g_unix_signal_add(SIGTERM, on_terminate, this);
  g_unix_signal_add(SIGINT, on_terminate, this);
  paint_without_compositing_ = choose_renderers();
  opaque_ = !display_shows_through();
  fill_ = starting_fill_ = starting_fill();
  register_page_scheme();
  follow_desktop_colour_scheme();
  titlebar_css_ = gtk_css_provider_new();
  tint_titlebar("main", starting_fill_);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(titlebar_css_),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  build_menubar();
}

// The main window, then the setup hook: once, before any command can arrive.
bool GtkShell::start() {
  if (started_) return !failed_;
  started_ = true;
  if (auto created = create_window(main_window_); !created) {
    std::fprintf(stderr, "Quenrift could not open its window: %s\n", created.error().c_str());
    failed_ = true;
  } else if (callbacks_.setup) {
    std::expected<void, std::string> ready = std::unexpected(std::string("The start-up failed unexpectedly."));
    try {
      ready = callbacks_.setup(*this);
    } catch (...) {  // NOLINT(bugprone-empty-catch): reported below as a failed start
    }
    if (!ready) {
      std::fprintf(stderr, "Quenrift could not start: %s\n", ready.error().c_str());
      failed_ = true;
      start_error_ = ready.error();
    }
  }
  if (failed_) {
    // No page may run without its data: the windows made so far stay off screen with an empty page (a
    // window made off screen and realised is not destroyed before it was shown: GTK would go on calling it),
    // the bridge answers no call, and a window of the shell's own says what is wrong; the program ends when
    // that window is closed.
    for (auto& [label, window] : windows_) {
      if (window.reveal_limit != 0) g_source_remove(window.reveal_limit);
      if (window.answer_limit != 0) g_source_remove(window.answer_limit);
      window.reveal_limit = window.answer_limit = 0;
      window.revealed = true;
      window.reloads_stopped = true;
      webkit_web_view_load_uri(window.view, "about:blank");
    }
    StartFailure failure{native_text_or("startFailure.headline", "Quenrift could not open its data folder."),
                         native_text_or("startFailure.advice", "Check that the folder can be read and written, then start Quenrift again."), start_error_, {}, {}};
    if (callbacks_.start_failure) {
      try {
        failure = callbacks_.start_failure(*this, start_error_);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the plain description above stands
      }
    }
    show_start_failure(std::move(failure));
  }
  return !failed_;
}

void GtkShell::on_activate() {
  if (!start()) return;
  // A main window that has not gone on screen yet does so when its page first speaks.
  if (Window* main = find("main"); main != nullptr && main->revealed) gtk_window_present(main->window);
}

void GtkShell::on_open(std::vector<std::string> urls) {
  if (!start()) return;
  if (trace_) std::fprintf(stderr, "quenrift-shell: opened %zu link(s)\n", urls.size());
  if (!callbacks_.opened_urls) return;
  try {
    callbacks_.opened_urls(*this, std::move(urls));
  } catch (...) {  // NOLINT(bugprone-empty-catch): a link that fails to open is dropped
  }
}

}  // namespace desktop_lib::shell::gtk
