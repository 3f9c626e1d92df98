// What the shell says over a window's page when the page cannot say anything itself: that its web process
// ended each time the page was loaded, so the shell stopped loading it (with a way to try again), or that
// the page has not answered since it was loaded. A native box over the web view, gone once the page answers.
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>

#include "shell/gtk/native_texts.hpp"

namespace desktop_lib::shell::gtk {
namespace {

struct NoticeTag {
  GtkShell* shell;
  std::string label;
};

void free_notice_tag(gpointer data, GClosure*) { delete static_cast<NoticeTag*>(data); }
void delete_notice_tag(gpointer data) { delete static_cast<NoticeTag*>(data); }

void on_try_again(GtkButton*, gpointer data) {
  auto* tag = static_cast<NoticeTag*>(data);
  tag->shell->try_page_again(tag->label);
}

gboolean on_answer_limit(gpointer data) {
  auto* tag = static_cast<NoticeTag*>(data);
  tag->shell->on_page_silent(tag->label);
  return G_SOURCE_REMOVE;
}

// Trace mode only: where the notice's button is once the window has drawn it, so a test can press it.
struct ButtonPoint {
  GtkWidget* button;
  GtkWidget* window;
  std::string label;
  gulong handler = 0;
};

void on_notice_painted(GdkFrameClock* clock, gpointer data) {
  auto* point = static_cast<ButtonPoint*>(data);
  graphene_rect_t bounds;
  if (gtk_widget_compute_bounds(point->button, point->window, &bounds)) {
    std::fprintf(stderr, "quenrift-shell: window %s notice button at %d %d\n", point->label.c_str(),
                 static_cast<int>(bounds.origin.x + bounds.size.width / 2),
                 static_cast<int>(bounds.origin.y + bounds.size.height / 2));
  }
  g_signal_handler_disconnect(clock, point->handler);  // frees `point`
}

void free_button_point(gpointer data, GClosure*) { delete static_cast<ButtonPoint*>(data); }

void on_responsive_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* tag = static_cast<NoticeTag*>(data);
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
    tag->shell->on_page_answered(tag->label);
  } else {
    tag->shell->on_page_silent(tag->label);
  }
}

}  // namespace

// The web view inside an overlay that can hold the notice; the notice starts hidden.
GtkWidget* GtkShell::add_notice(Window& window, const std::string& label) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(window.view));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_add_css_class(box, "osd");
  gtk_widget_add_css_class(box, "quenrift-notice");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  for (auto set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                   gtk_widget_set_margin_end}) {
    set(box, 24);
  }
  GtkWidget* text = gtk_label_new("");
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  for (auto set : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                   gtk_widget_set_margin_end}) {
    set(text, 18);
  }
  GtkWidget* button = gtk_button_new_with_label(native_text_or("webProcess.tryAgain", "Try Again").c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(button, 18);
  g_signal_connect_data(button, "clicked", G_CALLBACK(on_try_again), new NoticeTag{this, label}, free_notice_tag,
                        GConnectFlags(0));
  gtk_box_append(GTK_BOX(box), text);
  gtk_box_append(GTK_BOX(box), button);
  gtk_widget_set_visible(box, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  window.notice = box;
  window.notice_text = text;
  window.notice_button = button;
  g_signal_connect_data(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                        new NoticeTag{this, label}, free_notice_tag, GConnectFlags(0));
  return overlay;
}

void GtkShell::show_notice(Window& window, const std::string& label, const char* key, const char* fallback,
                           bool can_try_again) {
  gtk_label_set_text(GTK_LABEL(window.notice_text), native_text_or(key, fallback).c_str());
  gtk_widget_set_visible(window.notice_button, can_try_again);
  gtk_widget_set_visible(window.notice, TRUE);
  window.notice_shown = key;
  if (can_try_again) gtk_widget_grab_focus(window.notice_button);
  if (!trace_) return;
  std::fprintf(stderr, "quenrift-shell: window %s notice %s\n", label.c_str(), key);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.window));
  if (can_try_again && clock != nullptr) {
    auto* point = new ButtonPoint{window.notice_button, GTK_WIDGET(window.window), label};
    point->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_notice_painted), point,
                                           free_button_point, GConnectFlags{});
  }
}

void GtkShell::hide_notice(Window& window, const std::string& label) {
  if (window.notice_shown.empty()) return;
  gtk_widget_set_visible(window.notice, FALSE);
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s notice %s gone\n", label.c_str(), window.notice_shown.c_str());
  window.notice_shown.clear();
}

// Each load gives the page kAnswerLimitMs to send its first message.
void GtkShell::load_page(Window& window, const std::string& label) {
  window.answered = false;
  if (window.answer_limit != 0) g_source_remove(window.answer_limit);
  window.answer_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kAnswerLimitMs, on_answer_limit,
                                           new NoticeTag{this, label}, delete_notice_tag);
  webkit_web_view_load_uri(window.view, window.url.c_str());
}

void GtkShell::on_page_silent(const std::string& label) {
  Window* window = find(label);
  if (window == nullptr) return;
  window->answer_limit = 0;
  if (window->answered && webkit_web_view_get_is_web_process_responsive(window->view)) return;
  if (window->reloads_stopped) return;
  reveal(label);  // a window still waiting to go on screen shows why it is empty
  show_notice(*window, label, "page.notResponding", "This window’s page is not responding.", false);
}

void GtkShell::on_page_answered(const std::string& label) {
  Window* window = find(label);
  if (window == nullptr) return;
  if (!window->answered && trace_) std::fprintf(stderr, "quenrift-shell: window %s answered\n", label.c_str());
  window->answered = true;
  if (window->answer_limit != 0) g_source_remove(window->answer_limit);
  window->answer_limit = 0;
  if (window->notice_shown == std::string("page.notResponding")) hide_notice(*window, label);
}

// Whether the page may be loaded again after its web process ended: not when it ended kReloadLimit times
// within kReloadPeriod, which a page that ends its process every time it loads would do without end.
bool GtkShell::may_reload(const std::string& label) {
  Window* window = find(label);
  if (window == nullptr || window->reloads_stopped) return false;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(window->ends, [&](auto at) { return now - at > kReloadPeriod; });
  window->ends.push_back(now);
  if (window->ends.size() < kReloadLimit) return true;
  window->reloads_stopped = true;
  if (window->answer_limit != 0) g_source_remove(window->answer_limit);
  window->answer_limit = 0;
  std::fprintf(stderr, "quenrift-shell: web process of window %s ended %zu times in a short time; not loading its page again\n",
               label.c_str(), window->ends.size());
  reveal(label);
  show_notice(*window, label, "webProcess.stopped",
              "This window stopped working each time it was loaded, so Quenrift stopped loading it again.", true);
  return false;
}

void GtkShell::try_page_again(const std::string& label) {
  Window* window = find(label);
  if (window == nullptr) return;
  window->ends.clear();
  window->reloads_stopped = false;
  hide_notice(*window, label);
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s: loading its page again as asked\n", label.c_str());
  load_page(*window, label);
}

}  // namespace desktop_lib::shell::gtk
