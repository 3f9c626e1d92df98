#pragma once
// What the harness answers over HTTP. Every request must come to 127.0.0.1 or localhost on the harness's
// own port (the Host check keeps DNS-rebound pages out), from no origin or the harness's own, and carry the
// per-run token (header, query, or the cookie set with a page); anything else gets 403.
//
//   GET  /, /<file>                 the page's files; HTML pages get the two bridge script tags
//   GET  /__quenrift/start.js       the window's start record (?window=<label>&token=<token>)
//   GET  /__quenrift/shim.js        the bridge shim
//   POST /__quenrift/invoke/<name>  a command: 200 with the JSON result, else a JSON string error
//   POST /__quenrift/emit           {"event", "payload"} to every window
//   GET  /__quenrift/events         server-sent events of one window (?window=<label>)
//   GET  /__test/windows|opened|notifications|badge|events   what the program asked of the desktop
//   POST /__test/clock/advance      {"ms"}: moves the manual clock
//   GET  /__test/geometry           a window's modelled size, position and state (?window=<label>)
//   POST /__test/geometry           changes it first (?window=<label>): {"width", "height"} and {"x", "y"}
//                                   in logical pixels, "scaleFactor", "maximized", "fullscreen"
//   POST /__test/menu               {"id"}: a menu item chosen, handled as the desktop's menu bar has it
//   POST /__test/secret             {"account", "secret"}: stores a secret (in-memory store only)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/harness/harness_shell.hpp"
#include "shell/harness/http_server.hpp"

namespace desktop_lib::shell::harness {

struct RouteOptions {
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path assets;
  std::filesystem::path shim;
  // Stores one secret; empty when the harness uses the Secret Service, whose items tests write themselves.
  std::function<std::expected<void, std::string>(std::string_view account, std::string_view secret)> set_secret;
};

class HarnessRoutes {
public:
  HarnessRoutes(HarnessShell& shell, RouteOptions options) : shell_(shell), options_(std::move(options)) {}

  void handle(const HttpRequest& request, HttpConnection& connection);

private:
  bool allowed(const HttpRequest& request) const;
  bool has_token(const HttpRequest& request) const;
  void invoke(const HttpRequest& request, HttpConnection& connection, std::string_view encoded_name);
  void facility(const HttpRequest& request, HttpConnection& connection, std::string_view encoded_name);
  void emit(const HttpRequest& request, HttpConnection& connection);
  void events(const HttpRequest& request, HttpConnection& connection);
  void start_script(const HttpRequest& request, HttpConnection& connection);
  void test_endpoint(const HttpRequest& request, HttpConnection& connection, std::string_view name);
  void geometry(const HttpRequest& request, HttpConnection& connection, const quenrift_mail_core::json::Value* change);
  void asset(const HttpRequest& request, HttpConnection& connection);

  HarnessShell& shell_;
  RouteOptions options_;
};

}  // namespace desktop_lib::shell::harness
