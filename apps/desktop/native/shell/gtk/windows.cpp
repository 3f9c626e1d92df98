#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <algorithm>
#include <cstdio>
#include <string>

#include "quenrift/mail/json.hpp"
#include "shell/gtk/native_texts.hpp"
#include "shell/gtk/page_assets.hpp"
#include "shell/gtk/page_reports.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/shell_rules.hpp"
#include "shell/gtk/watch_script.hpp"
#include "shell/gtk/window_paint.hpp"

namespace desktop_lib::shell::gtk {
namespace {

namespace json = quenrift_mail_core::json;

// A new window is realised and given its size while it is still off screen, once it holds its web view: the
// view then has the size the page will be shown at, so the page is laid out and painted at that size while it
// loads. When the window maps, the view's size does not change, and WebKit's first paint of it waits (up to half
// a second) for the web process's drawing: the window's first frame on screen has the page in it. A view whose
// size changes as it maps paints at once, empty, and the page is laid out again, whole.
void lay_out_off_screen(GtkWidget* window, int width, int height) {
  gtk_widget_realize(window);
  int least_width = 0;
  int least_height = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &least_width, nullptr, nullptr, nullptr);
  width = std::max(width, least_width);
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &least_height, nullptr, nullptr, nullptr);
  GtkAllocation size{0, 0, width, std::max(height, least_height)};
  gtk_widget_size_allocate(window, &size, -1);
}

// ---- signal trampolines ----------------------------------------------------------------------------------

// How long a new window waits for its page's first message once its web process has the page (the load is
// committed), and then for its page's first view, before it goes on screen regardless. The first limit runs
// from the commit, not from the window's creation: on a busy machine the web process may take seconds to
// start, and a window shown before its process has the page shows nothing of it. A process that never gets
// that far shows the window with its notice (page_notice.cpp).
constexpr guint kRevealLimitMs = 1000;
constexpr guint kDrawLimitMs = 500;

struct WindowTag {
  GtkShell* shell;
  std::string label;
};

void free_tag(gpointer data, GClosure*) { delete static_cast<WindowTag*>(data); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->on_script_message(tag->label, message, reply);
  return TRUE;
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  return tag->shell->on_close_request(tag->label) ? FALSE : TRUE;
}

// The page closes its own window (a composer after handing its message over) with window.close().
void on_view_close(WebKitWebView*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->close_window(tag->label);
}

gboolean on_reveal(gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->reveal(tag->label);
  return G_SOURCE_REMOVE;
}

void delete_tag(gpointer data) { delete static_cast<WindowTag*>(data); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->on_page_committed(tag->label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended";
  tag->shell->on_web_process_ended(tag->label, why);
}

// For tests (trace mode only): the first frame a window drew after it went on screen.
struct FirstPaint {
  std::string label;
  gint64 opened_at = 0;  // GLib's monotonic clock, in microseconds
  gulong handler = 0;
};

void on_first_paint(GdkFrameClock* clock, gpointer data) {
  auto* paint = static_cast<FirstPaint*>(data);
  std::fprintf(stderr, "quenrift-shell: window %s painted %lld ms after it opened\n", paint->label.c_str(),
               static_cast<long long>((g_get_monotonic_time() - paint->opened_at) / 1000));
  g_signal_handler_disconnect(clock, paint->handler);  // frees `paint`
}

void free_first_paint(gpointer data, GClosure*) { delete static_cast<FirstPaint*>(data); }

void on_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->on_window_destroyed(tag->label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool user_link = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (decide_navigation(uri != nullptr ? uri : "", new_window, user_link)) {
    case Navigation::allow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::open_outside:
      (void)shell->open_url(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// ---- windows ---------------------------------------------------------------------------------------------
std::expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
  if (find(spec.label) != nullptr) return std::unexpected("A window labelled `" + spec.label + "` already exists.");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string start = "window.__QUENRIFT_WINDOW__ = " + json::dump(json::Value(spec.label)) + ";\n" + spec.start_script;
  std::string shim = shim_source();
  std::string watch = trace_ ? watch_script() : std::string();
  std::string report = trace_ ? page_report_script() : std::string();
  for (const std::string* source : {&start, &shim, &watch, &report}) {
    if (source->empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (opaque_) paint_canvas_opaque(content);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quenrift", nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::quenrift", G_CALLBACK(gtk::on_script_message),
                        new WindowTag{this, spec.label}, free_tag, GConnectFlags(0));

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The settings are the view's from its construction on: a view related to another one joins a web
  // process that is already running, where its page is made at once.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, trace_ ? TRUE : FALSE);
  if (paint_without_compositing_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* related = related_view(spec.label);
  auto* view = related != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                  "user-content-manager", content, "website-policies", policies,
                                                  nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", network_session(), "settings",
                                                  settings, "user-content-manager", content, "website-policies",
                                                  policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(content);
  paint_backdrop(view, fill_, opaque_);
  g_signal_connect(view, "decide-policy", G_CALLBACK(gtk::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(gtk::on_create), this);
  g_signal_connect_data(view, "close", G_CALLBACK(gtk::on_view_close), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(gtk::on_web_process_terminated),
                        new WindowTag{this, spec.label}, free_tag, GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(gtk::on_load_changed), new WindowTag{this, spec.label},
                        free_tag, GConnectFlags(0));

  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), window_title(spec.label, spec.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // The smallest size is the page's own: the header bar, the menu bar and the frame come on top.
  gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
  gtk_widget_add_css_class(window, "quenrift");
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_add_css_class(header, "quenrift-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  g_signal_connect_data(window, "close-request", G_CALLBACK(gtk::on_close_request), new WindowTag{this, spec.label},
                        free_tag, GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(gtk::on_destroy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));

  Window& made = windows_[spec.label];
  made.window = GTK_WINDOW(window);
  made.view = view;
  made.url = page_url(spec.entry);
  gtk_window_set_child(GTK_WINDOW(window), add_notice(made, spec.label));
  lay_out_off_screen(GTK_WIDGET(window), spec.width, spec.height);
  load_page(made, spec.label);
  return {};
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkShell::windows() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  gtk_window_unminimize(window->window);
  return {};
}

std::expected<void, std::string> GtkShell::show(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  reveal(std::string(label));
  gtk_widget_set_visible(GTK_WIDGET(window->window), TRUE);
  return {};
}

std::expected<void, std::string> GtkShell::first_view_drawn(std::string_view label) {
  if (find(label) == nullptr) return std::unexpected(window_text(label));
  reveal(std::string(label));
  return {};
}

std::expected<void, std::string> GtkShell::focus(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  reveal(std::string(label));
  gtk_window_present(window->window);
  return {};
}

void GtkShell::close_window(std::string_view label) {
  if (Window* window = find(label)) gtk_window_close(window->window);
}

// The mail window keeps running hidden while another window is open, so that its page still receives
// what a composer hands over; the program ends with its last window.
bool GtkShell::on_close_request(const std::string& label) {
  if (label != "main" || windows_.size() == 1) return true;
  gtk_widget_set_visible(GTK_WIDGET(find("main")->window), FALSE);
  return false;
}

// The window goes on screen once: when its page has drawn its first view, at a limit, or when asked to show
// or focus it.
void GtkShell::reveal(std::string label) {  // a copy: the limit's own tag may go with its source
  Window* window = find(label);
  if (window == nullptr || window->revealed) return;
  window->revealed = true;
  if (window->reveal_limit != 0) g_source_remove(window->reveal_limit);
  window->reveal_limit = 0;
  gtk_window_present(window->window);
  keep_renderer_choice_to_this_process();
  if (!trace_) return;
  std::fprintf(stderr, "quenrift-shell: window %s opened\n", label.c_str());
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->window)); clock != nullptr) {
    auto* paint = new FirstPaint{label, g_get_monotonic_time()};
    paint->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_first_paint), paint, free_first_paint,
                                           GConnectFlags{});
  }
}

// The web process has the window's page: the window goes on screen at the latest kRevealLimitMs later, unless
// the page speaks first.
void GtkShell::on_page_committed(const std::string& label) {
  Window* window = find(label);
  if (window == nullptr) return;
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s committed\n", label.c_str());
  if (window->revealed || window->page_spoke || window->reveal_limit != 0) return;
  window->reveal_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kRevealLimitMs, gtk::on_reveal,
                                            new WindowTag{this, label}, gtk::delete_tag);
}

// A window goes on screen once its page says its first view is drawn ("window.drawn"), so the window maps
// with its content instead of empty, and the first commands are not held up while this thread maps it.
// From the page's first message on it has kDrawLimitMs for that: a page that speaks but never says so still
// gets its window on screen.
void GtkShell::on_page_spoke(const std::string& label) {
  on_page_answered(label);
  Window* window = find(label);
  if (window == nullptr || window->revealed || window->page_spoke) return;
  window->page_spoke = true;
  if (window->reveal_limit != 0) g_source_remove(window->reveal_limit);
  window->reveal_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kDrawLimitMs, gtk::on_reveal,
                                            new WindowTag{this, label}, gtk::delete_tag);
}

void GtkShell::on_window_destroyed(const std::string& label) {
  if (Window* window = find(label)) {
    if (window->reveal_limit != 0) g_source_remove(window->reveal_limit);
    if (window->answer_limit != 0) g_source_remove(window->answer_limit);
  }
  windows_.erase(label);
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s closed\n", label.c_str());
  Window* main = find("main");
  if (main != nullptr && main->revealed && windows_.size() == 1 && !gtk_widget_get_visible(GTK_WIDGET(main->window))) {
    gtk_window_destroy(main->window);
  }
}

GtkWindow* GtkShell::active_window() { return gtk_application_get_active_window(app_); }

std::optional<Rgba> GtkShell::starting_titlebar_fill() { return starting_fill_; }

void GtkShell::tint_titlebar(std::string_view, Rgba fill) {
  // One style sheet for every header bar: every window takes the new fill at once.
  auto apply = [this, fill] {
    if (titlebar_css_ == nullptr) return;
    // Without a compositor nothing shows through a translucent title bar but black; the page's colour
    // itself, opaque, is what the fill stands for then, and the windows take the page's canvas colour.
    if (!same_colour(fill, fill_)) remember_fill(fill);
    fill_ = fill;
    Rgba shown = fill;
    if (opaque_) shown.alpha = 1;
    std::string css = titlebar_css(shown, opaque_ ? page_canvas(fill) : Rgba{0, 0, 0, 0});
    gtk_css_provider_load_from_data(titlebar_css_, css.c_str(), static_cast<gssize>(css.size()));
    for (auto& [label, window] : windows_) paint_backdrop(window.view, fill, opaque_);
  };
  if (is_main_thread()) {
    apply();
  } else {
    post_to_main(apply);
  }
}

}  // namespace desktop_lib::shell::gtk
