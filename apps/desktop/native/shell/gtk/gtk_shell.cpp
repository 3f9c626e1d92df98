#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <quenrift/mail/json.hpp>
#include <quenrift/mail/utf8.hpp>

#include "shell/gtk/colour_scheme.hpp"
#include "shell/gtk/page_assets.hpp"
#include "shell/gtk/page_reports.hpp"
#include "shell/gtk/render_policy.hpp"
#include "shell/gtk/shell_rules.hpp"
#include "shell/gtk/updater.hpp"
#include "shell/gtk/window_paint.hpp"
#include "windows/app_windows.hpp"
#include "windows/facilities.hpp"

namespace desktop_lib::shell::gtk {
namespace {
namespace json = quenrift_mail_core::json;

constexpr char kAppDirName[] = "app.vostrale.quenrift";

std::string window_text(std::string_view label) { return "No window is labelled `" + std::string(label) + "`."; }

// ---- the page scheme -------------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const char* host = nullptr;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed != nullptr) {
      host = g_uri_get_host(parsed) != nullptr && std::string_view(g_uri_get_host(parsed)) == kPageHost ? kPageHost
                                                                                                          : nullptr;
      g_uri_unref(parsed);
    }
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  GBytes* bytes = host != nullptr ? page_file(path) : nullptr;
  if (bytes == nullptr) return finish_not_found(request);

  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type = content_type_for(path);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The user's languages as the page's preferred languages ("en_US", "fr"), without encodings or "C".
void set_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> kept;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string_view language = *name;
    if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string_view::npos) continue;
    kept.emplace_back(language);
  }
  if (kept.empty()) return;
  std::vector<const char*> list;
  for (const auto& language : kept) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

void register_page_scheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  set_preferred_languages(context);
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

// ---- command answers -------------------------------------------------------------------------------------

// Answers one page call. The reply object belongs to the main thread: answers from elsewhere hop there.
class ScriptReply final : public Responder {
public:
  ScriptReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context, std::string command,
              bool trace)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)), trace_(trace) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) {
      send(false, "The command `" + command_ + "` was dropped before it was answered.");
    } else {
      release();
    }
  }
  void resolve(Json result) override {
    if (!answered_.exchange(true)) send(true, std::move(result));
  }
  void reject(std::string error_text) override {
    if (!answered_.exchange(true)) send(false, std::move(error_text));
  }

private:
  void send(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (trace_) std::fprintf(stderr, "quenrift-shell: command %s %s\n", command_.c_str(), ok ? "resolved" : "rejected");
    shell_.post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        if (value == nullptr) value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void release() {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    shell_.post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  bool trace_;
  std::atomic<bool> answered_{false};
};

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// The property as JSON text; `fallback` when it is undefined.
std::string property_json(JSCValue* object, const char* name, const char* fallback) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text = fallback;
  if (value != nullptr && !jsc_value_is_undefined(value)) {
    char* raw = jsc_value_to_json(value, 0);
    if (raw != nullptr) text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// ---- signal trampolines ----------------------------------------------------------------------------------

// How long a new window waits for its page before it goes on screen regardless.
constexpr guint kRevealLimitMs = 1000;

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

gboolean on_reveal_limit(gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->shell->reveal(tag->label);
  return G_SOURCE_REMOVE;
}

void delete_tag(gpointer data) { delete static_cast<WindowTag*>(data); }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended";
  tag->shell->on_web_process_ended(tag->label, why);
}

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

void on_menu_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<GtkShell*>(data)->on_menu_action(g_variant_get_string(parameter, nullptr));
}

void on_role_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<GtkShell*>(data)->on_role_action(g_variant_get_string(parameter, nullptr));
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

void ignore_js_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // a page not loaded yet, or without listeners: nothing to do
}

// For measurements (trace mode only): QUENRIFT_SHELL_WATCH="name=selector;…" logs "quenrift-shell: seen <name>"
// once an element matching the selector is in the page and a frame holding it was drawn; the selectors are
// tried again when the page changes and when the caret moves.
std::string watch_script() {
  const char* wanted = g_getenv("QUENRIFT_SHELL_WATCH");
  if (wanted == nullptr || *wanted == '\0') return {};
  return "(() => {\n"
         "  const wanted = " + json::dump(json::Value(std::string(wanted))) + ".split(';').map((pair) => {\n"
         "    const at = pair.indexOf('=');\n"
         "    return [pair.slice(0, at), pair.slice(at + 1)];\n"
         "  });\n"
         "  const seen = new Set();\n"
         "  const check = () => {\n"
         "    for (const [name, selector] of wanted) {\n"
         "      if (seen.has(name) || !selector || !document.querySelector(selector)) continue;\n"
         "      seen.add(name);\n"
         "      requestAnimationFrame(() => requestAnimationFrame(() =>\n"
         "        window.webkit.messageHandlers.quenrift.postMessage({ kind: 'seen', name }).catch(() => {})));\n"
         "    }\n"
         "    if (seen.size === wanted.length) observer.disconnect();\n"
         "  };\n"
         "  const observer = new MutationObserver(check);\n"
         "  observer.observe(document, { childList: true, subtree: true });\n"
         "  document.addEventListener('focusin', check, true);\n"  // the caret moved, or the window became
         "  window.addEventListener('focus', check);\n"               // active (":focus" selectors)
         "})();\n";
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
  if (reply_context_ != nullptr) g_object_unref(reply_context_);
  if (session_ != nullptr) g_object_unref(session_);
  g_object_unref(app_);
}

int GtkShell::run(Callbacks callbacks) {
  callbacks_ = std::move(callbacks);
  int status = g_application_run(G_APPLICATION(app_), argc_, argv_);
  if (failed_) return 1;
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
  reply_context_ = jsc_context_new();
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
    }
  }
  if (failed_) {
    std::vector<GtkWindow*> open;
    for (auto& [label, window] : windows_) open.push_back(window.window);
    for (GtkWindow* window : open) gtk_window_destroy(window);
    g_application_quit(G_APPLICATION(app_));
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

// ---- windows ---------------------------------------------------------------------------------------------

WebKitNetworkSession* GtkShell::network_session() {
  if (session_ != nullptr) return session_;
  auto data = app_data_dir();
  if (data) {
    g_mkdir_with_parents(data->c_str(), 0700);
    std::string web_data = (*data / "web").string();
    std::string web_cache = (std::filesystem::path(g_get_user_cache_dir()) / kAppDirName / "web").string();
    session_ = webkit_network_session_new(web_data.c_str(), web_cache.c_str());
  } else {
    session_ = webkit_network_session_new_ephemeral();
  }
  return session_;
}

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
  // The windows that show mail share the web process of one already open (the mail window's while it
  // exists): another window costs its page, not another process. The settings window, where passwords are
  // typed, has a web process of its own, which no other window joins.
  WebKitWebView* related = nullptr;
  if (spec.label != kSettingsLabel) {
    if (const Window* main = find("main")) related = main->view;
    for (auto it = windows_.begin(); related == nullptr && it != windows_.end(); ++it) {
      if (it->first != kSettingsLabel) related = it->second.view;
    }
  }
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

  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // The smallest size is the page's own: the header bar, the menu bar and the frame come on top.
  gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
  gtk_widget_add_css_class(window, "quenrift");
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_add_css_class(header, "quenrift-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_signal_connect_data(window, "close-request", G_CALLBACK(gtk::on_close_request), new WindowTag{this, spec.label},
                        free_tag, GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(gtk::on_destroy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));

  guint limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kRevealLimitMs, gtk::on_reveal_limit,
                                   new WindowTag{this, spec.label}, gtk::delete_tag);
  const std::string url = page_url(spec.entry);
  windows_.emplace(spec.label, Window{GTK_WINDOW(window), view, false, limit, url});
  webkit_web_view_load_uri(view, url.c_str());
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

// The window goes on screen: at its page's first message, at the limit, or when asked to show earlier.
void GtkShell::reveal(std::string label) {  // a copy: the limit's own tag may go with its source
  Window* window = find(label);
  if (window == nullptr || window->revealed) return;
  window->revealed = true;
  if (window->reveal_limit != 0) g_source_remove(window->reveal_limit);
  window->reveal_limit = 0;
  gtk_window_present(window->window);
  keep_renderer_choice_to_this_process();
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s opened\n", label.c_str());
}

void GtkShell::on_window_destroyed(const std::string& label) {
  if (Window* window = find(label); window != nullptr && window->reveal_limit != 0) g_source_remove(window->reveal_limit);
  windows_.erase(label);
  if (trace_) std::fprintf(stderr, "quenrift-shell: window %s closed\n", label.c_str());
  Window* main = find("main");
  if (main != nullptr && main->revealed && windows_.size() == 1 && !gtk_widget_get_visible(GTK_WIDGET(main->window))) {
    gtk_window_destroy(main->window);
  }
}

// A page whose web process ended (killed, crashed, out of memory) would stay blank or frozen for good: it is
// loaded again as it was opened. Its start script comes with it, so the mail window starts as at the
// program's start, a settings window with the account or setup it was opened for, a composer with what it
// was opened with. Every window of that process gets this call.
void GtkShell::on_web_process_ended(const std::string& label, const char* reason) {
  std::fprintf(stderr, "quenrift-shell: web process of window %s %s; loading its page again\n", label.c_str(), reason);
  post_to_main([this, label] {
    if (Window* window = find(label)) webkit_web_view_load_uri(window->view, window->url.c_str());
  });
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

// ---- window geometry -------------------------------------------------------------------------------------
// GTK measures widgets in logical pixels; the page is answered in physical ones. A window's inner size is
// its web view (the content below the header bar), its outer size the window with the header bar.

namespace {

// Before the first allocation the window's own size is its default size.
PixelSize logical_size(GtkWidget* widget, GtkWindow* window) {
  int width = gtk_widget_get_width(widget);
  int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) gtk_window_get_default_size(window, &width, &height);
  return {width, height};
}

PixelSize scaled(PixelSize size, int scale) { return {size.width * scale, size.height * scale}; }

PixelArea scaled(const GdkRectangle& rect, int scale) {
  return {{std::int64_t{rect.x} * scale, std::int64_t{rect.y} * scale},
          {std::int64_t{rect.width} * scale, std::int64_t{rect.height} * scale}};
}

// Only the X11 backend tells the work area (the window manager's _NET_WORKAREA, clipped to the monitor);
// elsewhere the monitor's geometry would include panels and docks, so the work area stays unknown.
std::optional<PixelArea> work_area(GdkMonitor* monitor, int scale) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    GdkRectangle area{};
    gdk_x11_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) return scaled(area, scale);
  }
#endif
  (void)monitor;
  (void)scale;
  return std::nullopt;
}

}  // namespace

std::expected<PixelSize, std::string> GtkShell::inner_size(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  PixelSize inner = logical_size(GTK_WIDGET(window->view), window->window);
  return scaled(inner, scale);
}

std::expected<PixelSize, std::string> GtkShell::outer_size(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window->window));
  return scaled(logical_size(GTK_WIDGET(window->window), window->window), scale);
}

// GTK 4 keeps where a window is to the window manager (Wayland never tells a client).
std::expected<std::optional<PixelPosition>, std::string> GtkShell::outer_position(std::string_view label) {
  if (find(label) == nullptr) return std::unexpected(window_text(label));
  return std::nullopt;
}

std::expected<double, std::string> GtkShell::scale_factor(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window->window)));
}

std::expected<bool, std::string> GtkShell::is_maximized(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return gtk_window_is_maximized(window->window) != FALSE;
}

std::expected<bool, std::string> GtkShell::is_fullscreen(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  return gtk_window_is_fullscreen(window->window) != FALSE;
}

std::expected<std::optional<MonitorInfo>, std::string> GtkShell::current_monitor(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window));
  if (surface == nullptr) return std::nullopt;  // not shown yet
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(window->window)), surface);
  if (monitor == nullptr) return std::nullopt;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  MonitorInfo info;
  if (const char* connector = gdk_monitor_get_connector(monitor); connector != nullptr && *connector != '\0')
    info.name = quenrift_mail_core::utf8::to_lossy(connector);
  info.area = scaled(geometry, scale);
  info.work_area = work_area(monitor, scale);
  info.scale_factor = scale;
  return info;
}

// GTK 4 resizes a shown window through its default size, which it keeps equal to the window's current
// size including the header bar and the frame it draws itself (resize borders, shadow): that difference
// from the content is added to the content size asked for.
std::expected<void, std::string> GtkShell::set_inner_size(std::string_view label, PixelSize logical) {
  Window* window = find(label);
  if (window == nullptr) return std::unexpected(window_text(label));
  int current_width = 0, current_height = 0;
  gtk_window_get_default_size(window->window, &current_width, &current_height);
  const PixelSize outer = current_width > 0 && current_height > 0
                              ? PixelSize{current_width, current_height}
                              : logical_size(GTK_WIDGET(window->window), window->window);
  const PixelSize inner = logical_size(GTK_WIDGET(window->view), window->window);
  const std::int64_t frame_width = std::max<std::int64_t>(0, outer.width - inner.width);
  const std::int64_t frame_height = std::max<std::int64_t>(0, outer.height - inner.height);
  gtk_window_set_default_size(window->window, static_cast<int>(logical.width + frame_width),
                              static_cast<int>(logical.height + frame_height));
  return {};
}

// The window manager places GTK 4 windows; a program cannot move them.
std::expected<void, std::string> GtkShell::set_position(std::string_view label, PixelPosition) {
  if (find(label) == nullptr) return std::unexpected(window_text(label));
  return {};
}

// ---- bridge ----------------------------------------------------------------------------------------------

void GtkShell::on_script_message(const std::string& label, void* raw_message, void* raw_reply) {
  auto* message = static_cast<JSCValue*>(raw_message);
  auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
  reveal(label);
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "The message is not a bridge call.");
    return;
  }
  std::string kind = property_text(message, "kind");
  if (kind == "emit") {
    emit_all(property_text(message, "event"), property_json(message, "payload", "null"));
    JSCValue* done = jsc_value_new_null(reply_context_);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  if (kind == "seen" && trace_) {
    std::fprintf(stderr, "quenrift-shell: seen %s\n", property_text(message, "name").c_str());
    JSCValue* done = jsc_value_new_null(reply_context_);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  if (kind == "report" && trace_) {
    if (Window* window = find(label))
      log_page_report(label, window->window, window->view, property_text(message, "name"), property_text(message, "items"));
    JSCValue* done = jsc_value_new_null(reply_context_);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return;
  }
  if (kind == "facility") {
    std::shared_ptr<ScriptReply> responder;
    try {
      std::string name = property_text(message, "name");
      responder = std::make_shared<ScriptReply>(*this, reply, reply_context_, name, trace_);
      run_facility(label, std::move(name), property_json(message, "args", "{}"), responder);
    } catch (...) {
      // Once the responder exists, dropping it answers the call.
      if (!responder) webkit_script_message_reply_return_error_message(reply, "The facility call failed unexpectedly.");
    }
    return;
  }
  if (kind != "invoke") {
    webkit_script_message_reply_return_error_message(reply, "The message is not a bridge call.");
    return;
  }
  std::string command = property_text(message, "command");
  auto responder = std::make_shared<ScriptReply>(*this, reply, reply_context_, command, trace_);
  IncomingCall call{command, property_json(message, "args", "{}"), label, responder};
  if (trace_) std::fprintf(stderr, "quenrift-shell: command %s called\n", command.c_str());
  try {
    if (!callbacks_.dispatch || !callbacks_.dispatch(std::move(call))) {
      responder->reject("Command `" + command + "` not found.");
    }
  } catch (...) {
    responder->reject("Command `" + command + "` failed unexpectedly.");
  }
}

// Answered through the reply, which hands the answer to the main thread. The updater may wait on the
// network, so it runs on a thread of its own; every other facility runs here, on the main thread.
void GtkShell::run_facility(const std::string& label, std::string name, std::string args,
                            std::shared_ptr<Responder> responder) {
  auto run = [this, label, name, args = std::move(args), responder] {
    try {
      auto answer = handle_facility(*this, label, name, args);
      if (answer) responder->resolve(std::move(*answer));
      else responder->reject(std::move(answer.error()));
    } catch (...) {
      responder->reject("The facility `" + name + "` failed unexpectedly.");
    }
  };
  if (!facility_may_block(name)) return run();
  std::string failed = "The facility `" + name + "` could not be started.";
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    responder->reject(std::move(failed));
  }
}

void GtkShell::deliver(const std::string& label, const std::string& event, const std::string& payload) {
  Window* window = find(label);
  if (window == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      window->view, "window.__QUENRIFT_IPC__.__deliver(event, payload)", -1, g_variant_dict_end(&arguments), nullptr,
      nullptr, nullptr, ignore_js_result, nullptr);
}

void GtkShell::emit_all(std::string_view event, Json payload) {
  std::string name = quenrift_mail_core::utf8::to_lossy(event);
  std::string data = quenrift_mail_core::utf8::to_lossy(payload);
  post_to_main([this, name = std::move(name), data = std::move(data)] {
    for (const std::string& label : windows()) deliver(label, name, data);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, Json payload) {
  std::string target(label);
  std::string name = quenrift_mail_core::utf8::to_lossy(event);
  std::string data = quenrift_mail_core::utf8::to_lossy(payload);
  post_to_main([this, target = std::move(target), name = std::move(name), data = std::move(data)] {
    deliver(target, name, data);
  });
}

// ---- desktop facilities ----------------------------------------------------------------------------------

std::expected<std::filesystem::path, std::string> GtkShell::app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return std::unexpected(std::string("No home directory is known."));
  return std::filesystem::path(base) / kAppDirName;
}

std::filesystem::path GtkShell::temp_dir() { return g_get_tmp_dir(); }

std::expected<void, std::string> GtkShell::open_url(std::string_view url) {
  if (!opener_allows(url)) return std::unexpected(std::string("Only web, e-mail and telephone links can be opened."));
  std::string text(url);
  GError* error = nullptr;
  GAppLaunchContext* launch = new_launch_context();
  const bool launched = g_app_info_launch_default_for_uri(text.c_str(), launch, &error) != FALSE;
  g_object_unref(launch);
  if (!launched) {
    std::string reason = error != nullptr ? error->message : "The link could not be opened.";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(reason);
  }
  return {};
}

std::expected<void, std::string> GtkShell::open_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  GAppLaunchContext* launch = new_launch_context();
  bool opened = g_app_info_launch_default_for_uri(uri, launch, &error);
  g_object_unref(launch);
  g_free(uri);
  if (!opened) {
    std::string reason = error != nullptr ? error->message : "The file could not be opened.";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(reason);
  }
  return {};
}

void GtkShell::notify(std::string_view title, std::string_view body) {
  std::string heading = quenrift_mail_core::utf8::to_lossy(title);
  std::string text = quenrift_mail_core::utf8::to_lossy(body);
  post_to_main([this, heading = std::move(heading), text = std::move(text)] {
    GNotification* notification = g_notification_new(heading.c_str());
    // Notification servers may read markup in the body; mail text must show as it is.
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    g_notification_set_body(notification, escaped);
    g_free(escaped);
    g_application_send_notification(G_APPLICATION(app_), nullptr, notification);
    g_object_unref(notification);
  });
}

// The launcher-entry signal that docks and panels listen for; without a listener it goes nowhere.
void GtkShell::set_badge(std::optional<std::int64_t> count) {
  post_to_main([this, count] {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (bus == nullptr) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() && *count > 0));
    std::string app_uri = std::string("application://") + kApplicationId + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/app/vostrale/quenrift", "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
  });
}

std::string GtkShell::app_version() const { return QUENRIFT_VERSION; }

Updater& GtkShell::updater() { return *updater_; }

void GtkShell::relaunch() {
  relaunch_.store(true);
  quit(0);
}

// ---- menu ------------------------------------------------------------------------------------------------

void GtkShell::build_menubar() {
  GSimpleAction* menu = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(menu, "activate", G_CALLBACK(gtk::on_menu_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(menu));
  g_object_unref(menu);
  GSimpleAction* role = g_simple_action_new("role", G_VARIANT_TYPE_STRING);
  g_signal_connect(role, "activate", G_CALLBACK(gtk::on_role_activate), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(role));
  g_object_unref(role);

  static constexpr std::pair<std::string_view, std::string_view> kRoles[] = {
      {"about", "About Quenrift"}, {"quit", "Quit"},         {"close-window", "Close Window"},
      {"undo", "Undo"},            {"redo", "Redo"},         {"cut", "Cut"},
      {"copy", "Copy"},            {"paste", "Paste"},       {"select-all", "Select All"},
      {"fullscreen", "Full Screen"}, {"minimize", "Minimize"}, {"maximize", "Maximize"},
  };
  // Only the window-level roles get keys here; editing keys stay with the focused text field.
  static constexpr std::pair<std::string_view, const char*> kRoleKeys[] = {
      {"quit", "<Control>q"}, {"close-window", "<Control>w"}, {"fullscreen", "F11"}};

  std::vector<Menu> menus = callbacks_.build_menu ? callbacks_.build_menu() : std::vector<Menu>{};
  GMenu* bar = g_menu_new();
  for (const Menu& menu : menus) {
    GMenu* submenu = g_menu_new();
    GMenu* section = g_menu_new();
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
      std::string action = item.id.empty() ? "app.role" : "app.menu";
      std::string target = item.id.empty() ? item.role : item.id;
      if (item.id.empty()) {
        for (auto [name, text] : kRoles) {
          if (name == item.role && title.empty()) title = std::string(text);
        }
      }
      GMenuItem* entry = g_menu_item_new(title.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(entry, action.c_str(), g_variant_new_string(target.c_str()));
      std::string detailed = action + "::" + target;
      std::optional<std::string> accel = item.id.empty() ? std::nullopt : gtk_accelerator(item.accelerator);
      if (item.id.empty()) {
        for (auto [name, key] : kRoleKeys) {
          if (name == item.role) accel = key;
        }
      }
      if (accel) {
        const char* accels[] = {accel->c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    close_section();
    g_object_unref(section);
    g_menu_append_submenu(bar, menu.title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void GtkShell::on_menu_action(const std::string& id) {
  if (!callbacks_.menu_event) return;
  try {
    callbacks_.menu_event(*this, id);
  } catch (...) {  // NOLINT(bugprone-empty-catch): menu errors are dropped
  }
}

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
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  } else if (role == "fullscreen") {
    gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  } else {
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
