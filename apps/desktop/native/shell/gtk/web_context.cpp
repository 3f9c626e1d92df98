#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/gtk/native_texts.hpp"
#include "shell/gtk/page_assets.hpp"
#include "shell/gtk/shell_rules.hpp"
#include "shell/gtk/web_context.hpp"
#include "windows/app_windows.hpp"

namespace desktop_lib::shell::gtk {

namespace {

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

// The user's languages as the page's preferred languages ("en_US", "fr"), without encodings or "C"; the
// shell's own texts take the page's language from the same list (native_texts.hpp).
void set_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> kept = preferred_languages();
  if (kept.empty()) return;
  std::vector<const char*> list;
  for (const auto& language : kept) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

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

// The windows that show mail share the web process of one already open (the mail window's while it
// exists): another window costs its page, not another process. The settings window, where passwords are
// typed, has a web process of its own, which no other window joins. None: a web process of its own.
WebKitWebView* GtkShell::related_view(const std::string& label) {
  WebKitWebView* related = nullptr;
  if (label != kSettingsLabel) {
    if (const Window* main = find("main")) related = main->view;
    for (auto it = windows_.begin(); related == nullptr && it != windows_.end(); ++it) {
      if (it->first != kSettingsLabel) related = it->second.view;
    }
  }
  return related;
}

// A page whose web process ended (killed, crashed, out of memory) would stay blank or frozen for good: it is
// loaded again as it was opened. Its start script comes with it, so the mail window starts as at the
// program's start, a settings window with the account or setup it was opened for, a composer with what it
// was opened with. Every window of that process gets this call. A page whose process ends each time it
// loads is not loaded again without end: see may_reload (page_notice.cpp).
void GtkShell::on_web_process_ended(const std::string& label, const char* reason) {
  if (!may_reload(label)) {
    std::fprintf(stderr, "quenrift-shell: web process of window %s %s\n", label.c_str(), reason);
    return;
  }
  std::fprintf(stderr, "quenrift-shell: web process of window %s %s; loading its page again\n", label.c_str(), reason);
  post_to_main([this, label] {
    if (Window* window = find(label)) load_page(*window, label);
  });
}

}  // namespace desktop_lib::shell::gtk
