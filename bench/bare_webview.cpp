// The floor for the desktop launch benchmark: a bare GTK window with one WebKit view that loads the built page
// from a directory, served on a custom scheme (the page refers to its assets by absolute path, which file://
// would resolve against the filesystem root). Prints "bare: load finished" when the page's load ends.
//   bare_webview <dist directory>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Returns the MIME type of the first row whose extension ends the path, so "/assets/app.js" gives
// "text/javascript" and "/data.json" gives "application/json" because it does not end in ".js";
// any other ending falls back to "application/octet-stream".
const char* content_type_for(std::string_view path) {
  struct Row {
    std::string_view ext;
    const char* type;
  };
  static constexpr Row table[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},      {".json", "application/json"},
      {".woff2", "font/woff2"},     {".mp3", "audio/mpeg"},     {".wav", "audio/wav"},
  };
  for (const auto& row : table)
    if (path.ends_with(row.ext)) return row.type;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer root) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // Any path holding "..", even a name like "a..b", is answered "not found" before the filesystem
  // is touched.
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // The path starts with "/", so root "dist" and path "/index.html" join to "dist/index.html".
  if (!g_file_get_contents((*static_cast<const std::string*>(root) + path).c_str(), &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream frees `contents` with g_free when it goes away; our reference is dropped once the
  // request holds the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), content_type_for(path));
  g_object_unref(stream);
}

// "load-changed" fires for several events; only the finished load prints, and the flush lets a
// process watching stderr see the line at once.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "bare: load finished\n");
    std::fflush(stderr);
  }
}

void activate(GtkApplication* app, gpointer root) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, root, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
}

}  // namespace

// Only argv[0] goes to g_application_run, so GApplication never sees the directory argument. Exit
// status 2 means the directory was not given.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webview <dist directory>\n");
    return 2;
  }
  std::string root = argv[1];
  GtkApplication* app = gtk_application_new("app.vostrale.quenrift.bench", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &root);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
