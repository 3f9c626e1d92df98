/*
 * Answers the harness's HTTP requests. handle first checks host, origin and token, then requires
 * JSON on every POST, and routes by path to bridge endpoints, test endpoints or page files.
 * Commands and facilities are handed to the shell's emulated main thread, and the connection's
 * thread blocks on an AnswerSlot until a responder, a fallback or a deleter fills it with a status
 * and a JSON body. Event streams hold their connection open as long as writes succeed and the
 * shell's stream stays open. Every answer carries the same policy and no-cache headers, and HTML
 * pages also get the bridge scripts and the token cookie.
 */
#include "shell/harness/harness_routes.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <quenrift/mail/json.hpp>

#include "shell/harness/asset_files.hpp"
#include "windows/app_menu.hpp"
#include "windows/facilities.hpp"

namespace desktop_lib::shell::harness {
namespace {

namespace json = quenrift_mail_core::json;
using namespace std::chrono_literals;

// Both prefixes end in a slash, so handle can cut them off and route on what follows;
// "/__quenrift" without the slash falls through to the asset files.
constexpr std::string_view kBridgePrefix = "/__quenrift/";
constexpr std::string_view kTestPrefix = "/__test/";
// Name of the cookie that asset sets on HTML pages and that has_token reads back on the page's
// later requests.
constexpr char kTokenCookie[] = "quenrift_token";
// Comments on an idle event stream, so that the page and any proxy see a live connection.
constexpr auto kKeepAlive = 15s;

// Sent with every answer. No referrer: page addresses carry the token.
Headers common_headers(std::string type) {
  // The given type comes first, then the fixed policy headers; callers may append more, as asset
  // does with Set-Cookie.
  return {{"Content-Type", std::move(type)},
          {"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

void send_json(HttpConnection& connection, int status, const json::Value& value) {
  // Every JSON answer, success or refusal, goes out through here, so all of them carry the common
  // headers.
  connection.respond(status, common_headers("application/json"), json::dump(value));
}

// Refusals carry their reason as a JSON string, as command errors do.
void refuse(HttpConnection& connection, int status, std::string reason) {
  send_json(connection, status, json::Value(std::move(reason)));
}

bool same_text(std::string_view given, std::string_view expected) {
  // A length mismatch returns at once, and an empty expected token matches nothing, so an unset
  // token lets no request in.
  if (given.size() != expected.size() || expected.empty()) return false;
  // Compared in full whatever the first difference, so timing does not tell how much of a guess was right.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::optional<std::string> cookie_value(const HttpRequest& request, std::string_view name) {
  auto cookies = request.header("cookie");
  if (!cookies) return std::nullopt;
  std::string_view rest = *cookies;
  // Pairs are split on ';' and only leading spaces are trimmed; the first pair whose name matches
  // wins. Example: "a=1; quenrift_token=abc" gives "abc", and a pair with no '=' is skipped.
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

// Window labels as the program makes them ("main", "settings", "compose-3"); anything else is refused
// before it reaches a script or a stream.
bool valid_label(std::string_view label) {
  // At most 64 ASCII letters, digits, '-' or '_': "compose-3" passes, while "a b", a non-ASCII
  // letter or an empty label fail. The label is later pasted into a script URL in HTML, so only
  // these characters can reach there.
  return !label.empty() && label.size() <= 64 && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Opened in binary mode so the bytes are served unchanged; a file that cannot be opened gives
  // nullopt, which callers turn into 404 or 500.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool is_json_body(const HttpRequest& request) {
  auto type = request.header("content-type");
  // The first 16 characters must be exactly "application/json" and the next, if any, ';' or a
  // space: "application/json; charset=utf-8" passes, while "application/jsonp" and "text/plain"
  // fail.
  return type && type->substr(0, 16) == "application/json" &&
         (type->size() == 16 || (*type)[16] == ';' || (*type)[16] == ' ');
}

// The answer of one command call, filled by the responder on whatever thread answers and awaited by the
// connection's thread.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable filled;
  // Empty until the first fill, and never changed after it.
  std::optional<std::pair<int, std::string>> answer;  // status, body

  void fill(int status, std::string body) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;  // the first answer wins
      answer.emplace(status, std::move(body));
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    filled.notify_all();
  }
  std::pair<int, std::string> wait() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a fill that happened before wait was entered.
    filled.wait(lock, [&] { return answer.has_value(); });
    // Returned by copy, so the caller keeps its answer whatever becomes of the slot.
    return *answer;
  }
};

// Bridges a command's reply to an AnswerSlot: resolve gives 200, reject gives 400 with the error
// as a JSON string, and destruction gives 500; since the first fill wins, the destructor's fill
// only lands when neither was called.
class HttpResponder final : public Responder {
public:
  HttpResponder(std::shared_ptr<AnswerSlot> slot, std::string command)
      : slot_(std::move(slot)), command_(std::move(command)) {}
  // A call dropped without an answer still ends its request.
  ~HttpResponder() override {
    slot_->fill(500, json::dump(json::Value("The command `" + command_ + "` ended without an answer.")));
  }
  // The result is already JSON text and goes out without wrapping.
  void resolve(Json result) override { slot_->fill(200, std::move(result)); }
  void reject(std::string error_text) override { slot_->fill(400, json::dump(json::Value(std::move(error_text)))); }

private:
  std::shared_ptr<AnswerSlot> slot_;
  std::string command_;
};

// A test's geometry change; the error names the first key that is not valid. Sizes and positions come
// in pairs, each a whole number of logical pixels.
std::expected<HarnessShell::GeometryChange, std::string> read_geometry_change(const json::Value& body) {
  // A missing key gives nullopt; a non-integer or out-of-range value gives the key itself as the
  // error.
  auto whole = [&](const char* key, std::int64_t low, std::int64_t high) -> std::expected<std::optional<std::int64_t>, std::string> {
    if (!body.contains(key)) return std::nullopt;
    const json::Value& value = body[key];
    if (!value.is_number_integer()) return std::unexpected(key);
    // The unsigned case is compared as uint64 first, so a value beyond int64's range is refused
    // before any int64 read of it.
    if ((value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) ||
        value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
      return std::unexpected(key);
    return value.get<std::int64_t>();
  };
  auto pair = [&](const char* first, const char* second, std::int64_t low,
                  std::int64_t high) -> std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, std::string> {
    auto a = whole(first, low, high);
    if (!a) return std::unexpected(a.error());
    auto b = whole(second, low, high);
    if (!b) return std::unexpected(b.error());
    // Halves of a pair come together or not at all, and the error names the missing half:
    // {"width": 800} alone reports "height", {"y": 5} alone reports "x".
    if (a->has_value() != b->has_value()) return std::unexpected(a->has_value() ? second : first);
    if (!a->has_value()) return std::nullopt;
    return std::pair{**a, **b};
  };
  auto flag = [&](const char* key) -> std::expected<std::optional<bool>, std::string> {
    if (!body.contains(key)) return std::nullopt;
    if (!body[key].is_boolean()) return std::unexpected(key);
    return body[key].get<bool>();
  };

  HarnessShell::GeometryChange change;
  // Keys are checked in the order width, height, x, y, scaleFactor, maximized, fullscreen and the
  // first bad one is reported; an absent key leaves that part of the change empty, so the window
  // keeps it.
  auto size = pair("width", "height", 1, 16384);
  if (!size) return std::unexpected(size.error());
  if (*size) change.inner = PixelSize{(*size)->first, (*size)->second};
  auto position = pair("x", "y", -32767, 32767);
  if (!position) return std::unexpected(position.error());
  if (*position) change.position = PixelPosition{(*position)->first, (*position)->second};
  if (body.contains("scaleFactor")) {
    const json::Value& scale = body["scaleFactor"];
    // Any JSON number from 0.5 to 8 inclusive, fractions allowed: 1.25 passes, 0.4 and 9 fail.
    if (!scale.is_number() || !(scale.get<double>() >= 0.5 && scale.get<double>() <= 8))
      return std::unexpected("scaleFactor");
    change.scale = scale.get<double>();
  }
  auto maximized = flag("maximized");
  if (!maximized) return std::unexpected(maximized.error());
  change.maximized = *maximized;
  auto fullscreen = flag("fullscreen");
  if (!fullscreen) return std::unexpected(fullscreen.error());
  change.fullscreen = *fullscreen;
  return change;
}

}  // namespace

bool HarnessRoutes::allowed(const HttpRequest& request) const {
  const std::string port = std::to_string(options_.port);
  auto host = request.header("host");
  if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) return false;
  if (request.has_header("origin")) {
    auto origin = request.header("origin");
    if (!origin || *origin != "http://" + std::string(*host)) return false;
  }
  return has_token(request);
}

bool HarnessRoutes::has_token(const HttpRequest& request) const {
  // The first source present decides: a wrong header fails even when the query or cookie holds the
  // right token, and the cookie is read only when neither header nor query has one.
  if (auto header = request.header("x-quenrift-token")) return same_text(*header, options_.token);
  if (auto query = query_value(request.query, "token")) return same_text(*query, options_.token);
  if (auto cookie = cookie_value(request, kTokenCookie)) return same_text(*cookie, options_.token);
  return false;
}

void HarnessRoutes::handle(const HttpRequest& request, HttpConnection& connection) {
  // The access check comes before anything else, so an unauthorised request learns nothing of
  // routes or methods.
  if (!allowed(request)) return refuse(connection, 403, "Forbidden.");
  std::string_view path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  // Every POST, test endpoints included, must declare JSON before any route is chosen.
  if (post && !is_json_body(request)) return refuse(connection, 415, "Requests carry JSON.");

  if (path.starts_with(kBridgePrefix)) {
    std::string_view name = path.substr(kBridgePrefix.size());
    // 7 and 9 are the lengths of "invoke/" and "facility/", leaving the still-encoded name.
    if (name.starts_with("invoke/") && post) return invoke(request, connection, name.substr(7));
    if (name.starts_with("facility/") && post) return facility(request, connection, name.substr(9));
    if (name == "emit" && post) return emit(request, connection);
    if (name == "events" && get) return events(request, connection);
    if (name == "start.js" && get) return start_script(request, connection);
    if (name == "shim.js" && get) {
      auto shim = read_whole_file(options_.shim);
      if (!shim) return refuse(connection, 500, "The bridge shim cannot be read.");
      // Read afresh on each request; a shim that cannot be read answers 500 rather than 404.
      return (void)connection.respond(200, common_headers("text/javascript; charset=utf-8"), *shim);
    }
    // A known prefix with an unknown name is 404 for GET or POST and 405 for any other method.
    return refuse(connection, get || post ? 404 : 405, "No such bridge endpoint.");
  }
  // Test endpoints check their own methods, so a non-GET request to them does not hit the 405
  // below.
  if (path.starts_with(kTestPrefix)) return test_endpoint(request, connection, path.substr(kTestPrefix.size()));
  if (!get) return refuse(connection, 405, "Only GET serves files.");
  asset(request, connection);
}

void HarnessRoutes::invoke(const HttpRequest& request, HttpConnection& connection, std::string_view encoded_name) {
  // Undecodable or empty names get 400 before anything reaches the shell.
  auto command = percent_decode(encoded_name);
  if (!command || command->empty()) return refuse(connection, 400, "The command name is not readable.");
  // Without the window header the call counts as coming from "main".
  std::string window(request.header("x-quenrift-window").value_or("main"));
  if (!valid_label(window)) return refuse(connection, 400, "The window label is not valid.");

  // Shared by the responder, the unknown-command fallback and this thread, so whichever answers
  // first decides and the slot outlives all of them.
  auto slot = std::make_shared<AnswerSlot>();
  IncomingCall call{.command = *command,
                    .raw_args = request.body.empty() ? std::string("{}") : request.body,
                    .window = std::move(window),
                    .reply = std::make_shared<HttpResponder>(slot, *command)};
  // The fallback answers 404 when no command of that name is dispatched.
  shell_.call(std::move(call), [slot](std::string text) { slot->fill(404, json::dump(json::Value(std::move(text)))); });
  // Blocks this connection's thread until the main-thread task, the fallback or the responder
  // fills the slot.
  auto [status, body] = slot->wait();
  connection.respond(status, common_headers("application/json"), body);
}

// Facilities run on the emulated main thread like commands, so that closing a window is ordered with them.
void HarnessRoutes::facility(const HttpRequest& request, HttpConnection& connection, std::string_view encoded_name) {
  auto name = percent_decode(encoded_name);
  if (!name || name->empty()) return refuse(connection, 400, "The facility name is not readable.");
  std::string window(request.header("x-quenrift-window").value_or("main"));
  if (!valid_label(window)) return refuse(connection, 400, "The window label is not valid.");

  // Facilities have no responder, so the slot is filled by the task itself or by the deleter of
  // unanswered.
  auto slot = std::make_shared<AnswerSlot>();
  // A task dropped unrun (the harness is stopping) still ends the request.
  std::shared_ptr<void> unanswered(nullptr, [slot, text = "The facility `" + *name + "` ended without an answer."](void*) {
    slot->fill(500, json::dump(json::Value(text)));
  });
  // unanswered holds no object; its deleter fills 500 once the task's copy and this function's
  // copy are both destroyed, and is ignored if the task already answered. The request body goes to
  // the facility as it is.
  shell_.post_to_main([this, slot, unanswered, name = *name, window = std::move(window), args = request.body] {
    try {
      // An error result is 400 with its text as a JSON string, and any exception becomes 500, so
      // nothing thrown here reaches the main loop.
      auto answer = handle_facility(shell_, window, name, args);
      if (answer) slot->fill(200, std::move(*answer));
      else slot->fill(400, json::dump(json::Value(std::move(answer.error()))));
    } catch (...) {
      slot->fill(500, json::dump(json::Value("The facility `" + name + "` failed unexpectedly.")));
    }
  });
  auto [status, body] = slot->wait();
  connection.respond(status, common_headers("application/json"), body);
}

void HarnessRoutes::emit(const HttpRequest& request, HttpConnection& connection) {
  // The body must be a JSON object with a string "event"; other keys are ignored.
  auto record = json::parse(request.body);
  if (!record || !record->is_object() || !record->contains("event") || !(*record)["event"].is_string())
    return refuse(connection, 400, "An emit names its event.");
  // A missing payload is sent as JSON null.
  const json::Value& payload = record->contains("payload") ? (*record)["payload"] : json::Value(nullptr);
  // Reaches every window's stream and is logged for GET /__test/events.
  shell_.emit_all((*record)["event"].get<std::string>(), json::dump(payload));
  send_json(connection, 200, nullptr);
}

void HarnessRoutes::events(const HttpRequest& request, HttpConnection& connection) {
  auto label = query_value(request.query, "window");
  if (!label || !valid_label(*label)) return refuse(connection, 400, "The window label is not valid.");
  auto stream = shell_.streams().open(*label);
  Headers headers = common_headers("text/event-stream; charset=utf-8");
  // The first comment tells the client its stream is registered: events emitted from now on reach it.
  bool alive = connection.respond_streaming(200, headers) && connection.write(": connected\n\n");
  // Any failed write ends the loop, so a page that went away frees this thread at its next message
  // or keep-alive.
  while (alive) {
    // Waits up to 15 seconds; no message then means either the stream closed or a keep-alive is
    // due.
    if (auto message = stream->next(kKeepAlive)) {
      // The message is one line: the JSON writer escapes every line break inside strings.
      alive = connection.write("data: " + *message + "\n\n");
    } else if (stream->closed()) {
      alive = false;
    } else {
      alive = connection.write(": keep-alive\n\n");
    }
  }
  // Always reached once the loop ends, so the shell stops publishing to this connection.
  shell_.streams().close(stream);
}

void HarnessRoutes::start_script(const HttpRequest& request, HttpConnection& connection) {
  auto label = query_value(request.query, "window");
  if (!label || !valid_label(*label)) return refuse(connection, 400, "The window label is not valid.");
  // Token and label go through the JSON writer, so they are quoted and escaped inside the script
  // text.
  json::Value harness = {{"token", options_.token}, {"window", *label}};
  std::string script = "window.__QUENRIFT_HARNESS__ = " + json::dump(harness) + ";\n" +
                       "window.__QUENRIFT_WINDOW__ = " + json::dump(json::Value(*label)) + ";\n";
  // A window the program opened gets its start record here, as the desktop program injects it.
  if (auto own = shell_.start_script(*label)) script += *own + "\n";
  connection.respond(200, common_headers("text/javascript; charset=utf-8"), script);
}

void HarnessRoutes::test_endpoint(const HttpRequest& request, HttpConnection& connection, std::string_view name) {
  // GET reads records; these take no body and skip the JSON object check below.
  if (request.method == "GET") {
    if (name == "windows") return send_json(connection, 200, shell_.windows_opened());
    if (name == "opened") return send_json(connection, 200, shell_.opened());
    if (name == "notifications") return send_json(connection, 200, shell_.notifications());
    if (name == "badge") return send_json(connection, 200, shell_.badge());
    if (name == "events") return send_json(connection, 200, shell_.events());
    if (name == "geometry") return geometry(request, connection, nullptr);
    return refuse(connection, 404, "No such test endpoint.");
  }
  if (request.method != "POST") return refuse(connection, 405, "Test endpoints take GET or POST.");
  auto record = json::parse(request.body);
  // Every POST body must parse as a JSON object, even for endpoints that read no key.
  if (!record || !record->is_object()) return refuse(connection, 400, "The body is not a JSON object.");
  if (name == "clock/advance") {
    // Only a non-negative whole number passes, so "ms": -5 or 1.5 is answered 400.
    if (!record->contains("ms") || !(*record)["ms"].is_number_unsigned())
      return refuse(connection, 400, "\"ms\" is a whole number of milliseconds.");
    shell_.clock().advance(std::chrono::milliseconds((*record)["ms"].get<std::uint64_t>()));
    return send_json(connection, 200, nullptr);
  }
  if (name == "geometry") return geometry(request, connection, &*record);
  // A menu item chosen, as the desktop's menu bar reports it to the program.
  if (name == "menu") {
    if (!record->contains("id") || !(*record)["id"].is_string()) return refuse(connection, 400, "\"id\" is a text.");
    // Queued to the main thread and answered 200 at once, before the menu handler runs; a test
    // must look for its effect afterwards.
    shell_.post_to_main([this, id = (*record)["id"].get<std::string>()] { handle_menu_event(shell_, id); });
    return send_json(connection, 200, nullptr);
  }
  if (name == "secret") {
    // 404 when the options carry no secret store.
    if (!options_.set_secret) return refuse(connection, 404, "The harness uses the Secret Service.");
    if (!record->contains("account") || !(*record)["account"].is_string() || !record->contains("secret") ||
        !(*record)["secret"].is_string())
      return refuse(connection, 400, "\"account\" and \"secret\" are texts.");
    auto stored = options_.set_secret((*record)["account"].get<std::string>(), (*record)["secret"].get<std::string>());
    // The store's error text is passed through as a 500.
    if (!stored) return refuse(connection, 500, stored.error());
    return send_json(connection, 200, nullptr);
  }
  refuse(connection, 404, "No such test endpoint.");
}

// A window's modelled geometry; a POST changes it first. Sizes and positions are logical pixels.
void HarnessRoutes::geometry(const HttpRequest& request, HttpConnection& connection, const json::Value* change) {
  // The window label comes from the query for both GET and POST.
  auto label = query_value(request.query, "window");
  if (!label || !valid_label(*label)) return refuse(connection, 400, "The window label is not valid.");
  if (change == nullptr) {
    auto current = shell_.geometry(*label);
    // An unknown window is 404 with the shell's text.
    if (!current) return refuse(connection, 404, current.error());
    return send_json(connection, 200, *current);
  }
  auto wanted = read_geometry_change(*change);
  // An invalid key, such as {"width": 0}, answers 400 naming that key.
  if (!wanted) return refuse(connection, 400, "\"" + wanted.error() + "\" is not valid here.");
  // The answer is the geometry after the change, in physical pixels.
  auto changed = shell_.change_geometry(*label, *wanted);
  if (!changed) return refuse(connection, 404, changed.error());
  send_json(connection, 200, *changed);
}

void HarnessRoutes::asset(const HttpRequest& request, HttpConnection& connection) {
  // resolve_asset's error is an HTTP status: 403 answers "Forbidden.", any other status "Not
  // found.".
  auto file = resolve_asset(options_.assets, request.path);
  if (!file) return refuse(connection, file.error(), file.error() == 403 ? "Forbidden." : "Not found.");
  auto body = read_whole_file(*file);
  // A file that resolves but cannot be opened is 404.
  if (!body) return refuse(connection, 404, "Not found.");
  Headers headers = common_headers(content_type(*file));
  // Only HTML responses set the cookie; HttpOnly keeps page scripts from reading it and
  // SameSite=Strict keeps other sites' requests from sending it.
  if (is_html(*file)) {
    std::string label = query_value(request.query, "window").value_or("main");
    // Checked before the label goes into the script URL below.
    if (!valid_label(label)) return refuse(connection, 400, "The window label is not valid.");
    // &amp; is the HTML form of '&' inside the attribute; start.js comes first, so its globals are
    // set before the shim runs.
    const std::string tags = "<script src=\"/__quenrift/start.js?window=" + label + "&amp;token=" + options_.token +
                             "\"></script><script src=\"/__quenrift/shim.js\"></script>";
    *body = insert_at_head_start(std::move(*body), tags);
    // Scripts, styles and images of the page cannot carry the token themselves; the cookie does.
    headers.emplace_back("Set-Cookie",
                         std::string(kTokenCookie) + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict");
  }
  // Other files go out with only the common headers and their content type.
  connection.respond(200, headers, *body);
}

}  // namespace desktop_lib::shell::harness
