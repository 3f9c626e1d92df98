// quenrift_harness: the program's native side behind a loopback HTTP shell, for end-to-end tests. Never
// installed. It opens the store in the data directory given, builds the shared state and the dispatcher
// as the desktop program does, runs its inbox poller on a manual clock, and serves the page to a browser
// (or a test) on 127.0.0.1.
//
//   quenrift_harness --data-dir DIR [--port N] [--assets DIR] [--shim FILE] [--secret-service]
//                    [--oauth-port N] [--sign-in-imap-port N]
//                    [--update-feed URL --update-key KEY --install-target FILE | --no-update-feed]
//
// When ready it prints one line, "listening <port> <token>", on standard output. Secrets live in memory
// (tests store them through /__test/secret) unless --secret-service selects the desktop's Secret Service.
// --oauth-port sends the providers' token and user-information requests to a fake provider on 127.0.0.1
// (TLS, trusted through SSL_CERT_FILE); --sign-in-imap-port makes a browser sign-in check its mailbox on
// 127.0.0.1 over TLS instead of the provider's own server. --update-feed, --update-key and --install-target
// (all three or none) replace the harness's updater, which never finds a release, by the desktop's feed
// updater: the feed at URL (https), releases signed with KEY (a minisign public key line), installed over FILE.
// --no-update-feed gives the desktop's updater as a build without a feed has it: every check fails.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/account_edits.hpp"
#include "commands/app.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatch.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "runtime/runtime.hpp"
#include "secrets/memory_backend.hpp"
#include "secrets/secret_service_backend.hpp"
#include "secrets/secret_store.hpp"
#include "shell/gtk/updater.hpp"
#include "shell/harness/harness_routes.hpp"
#include "shell/harness/harness_shell.hpp"
#include "shell/harness/http_server.hpp"
#include "startup/inbox_poller.hpp"

namespace {

using namespace desktop_lib;
namespace fs = std::filesystem;

struct Options {
  fs::path data_dir;
  std::uint16_t port = 0;
  std::optional<fs::path> assets;
  fs::path shim = fs::path(QUENRIFT_WEB_DIR) / "shim" / "quenrift-ipc.js";
  bool secret_service = false;
  bool no_update_feed = false;
  std::optional<std::uint16_t> oauth_port;
  std::optional<std::uint16_t> sign_in_imap_port;
  std::string update_feed;
  std::string update_key;
  fs::path install_target;
};

std::optional<std::uint16_t> port_number(const std::string& text) {
  char* end = nullptr;
  unsigned long port = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> given;
    if (flag == "--secret-service") {
      options.secret_service = true;
      continue;
    }
    if (flag == "--no-update-feed") {
      options.no_update_feed = true;
      continue;
    }
    if (!(given = value())) return std::nullopt;
    if (flag == "--data-dir") {
      options.data_dir = *given;
    } else if (flag == "--port") {
      auto port = port_number(*given);
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (flag == "--oauth-port" || flag == "--sign-in-imap-port") {
      auto port = port_number(*given);
      if (!port || *port == 0) return std::nullopt;
      (flag == "--oauth-port" ? options.oauth_port : options.sign_in_imap_port) = *port;
    } else if (flag == "--assets") {
      options.assets = *given;
    } else if (flag == "--shim") {
      options.shim = *given;
    } else if (flag == "--update-feed") {
      options.update_feed = *given;
    } else if (flag == "--update-key") {
      options.update_key = *given;
    } else if (flag == "--install-target") {
      options.install_target = *given;
    } else {
      return std::nullopt;
    }
  }
  if (options.data_dir.empty()) return std::nullopt;
  const int update_parts =
      !options.update_feed.empty() + !options.update_key.empty() + !options.install_target.empty();
  if (update_parts != 0 && update_parts != 3) return std::nullopt;
  if (options.no_update_feed && update_parts != 0) return std::nullopt;
  return options;
}

// The built page when there is one, else the placeholder page.
fs::path default_assets() {
  fs::path dist = fs::path(QUENRIFT_WEB_DIR) / "dist";
  if (fs::exists(dist / "index.html")) return dist;
  return fs::path(QUENRIFT_WEB_DIR) / "placeholder";
}

std::optional<std::string> random_token() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t got = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// The in-memory back end, made safe for the worker threads that read secrets while a test stores them.
class LockedMemoryBackend final : public secrets::SecretBackend {
public:
  std::expected<std::string, secrets::BackendFailure> lookup(std::string_view account) override {
    std::lock_guard lock(mutex_);
    return inner_.lookup(account);
  }
  std::expected<void, secrets::BackendFailure> store(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    return inner_.store(account, secret);
  }
  std::expected<void, secrets::BackendFailure> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    return inner_.remove(account);
  }
  std::expected<void, secrets::BackendFailure> unlock() override {
    std::lock_guard lock(mutex_);
    return inner_.unlock();
  }

private:
  std::mutex mutex_;
  secrets::MemoryBackend inner_;
};

db::Result<db::Connection> open_store(const fs::path& data_dir) {
  auto connection = db::Connection::open((data_dir / "quenrift.db").string());
  if (!connection) return connection;
  if (auto migrated = db::migrate(*connection); !migrated) return std::unexpected(migrated.error());
  return connection;
}

int fail(const std::string& text) {
  std::cerr << "quenrift_harness: " << text << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto options = parse_options(argc, argv);
  if (!options)
    return fail(
        "usage: quenrift_harness --data-dir DIR [--port N] [--assets DIR] [--shim FILE] [--secret-service] "
        "[--oauth-port N] [--sign-in-imap-port N] [--update-feed URL --update-key KEY --install-target FILE | --no-update-feed]");

  std::error_code error;
  fs::create_directories(options->data_dir, error);
  if (error) return fail("cannot create the data directory: " + error.message());
  fs::permissions(options->data_dir, fs::perms::owner_all, fs::perm_options::replace, error);
  auto token = random_token();
  if (!token) return fail("cannot read /dev/urandom");

  auto connection = open_store(options->data_dir);
  if (!connection) return fail("cannot open the store: " + connection.error());
  commands::AppState state(std::move(*connection));

  LockedMemoryBackend memory;
  secrets::SecretBackend& backend =
      options->secret_service ? secrets::secret_service_backend() : static_cast<secrets::SecretBackend&>(memory);
  secrets::Cache cache;
  secrets::SecretStore store(backend, cache);

  auto server = shell::harness::HttpServer::bind_loopback(options->port);
  if (!server) return fail(server.error());
  const std::uint16_t port = (*server)->port();

  shell::harness::HarnessShell host(options->data_dir,
                                    [&] { std::cout << "listening " << port << " " << *token << std::endl; });
  if (!options->update_feed.empty())
    host.set_updater(shell::gtk::make_updater({options->update_feed, options->update_key, QUENRIFT_HARNESS_VERSION,
                                               options->install_target,
                                               [] { return commands::app_distribution(); }}));
  if (options->no_update_feed)
    host.set_updater(shell::gtk::make_updater({"", "", QUENRIFT_HARNESS_VERSION, {},
                                               [] { return commands::app_distribution(); }}));
  runtime::Runtime runtime;
  commands::App app{host, runtime, state, store, oauth::load_clients, std::nullopt, {}};
  if (options->oauth_port) app.token_endpoint = oauth::HttpsTarget{"127.0.0.1", *options->oauth_port};
  if (options->sign_in_imap_port)
    app.sign_in_imap_server = oauth::ServerSettings{"127.0.0.1", *options->sign_in_imap_port, "ssl"};
  // The desktop program's inbox poller, asleep on the harness clock: a test's /__test/clock/advance
  // of a full period is one tick.
  if (!startup::start_inbox_poller(app, host.clock())) return fail("cannot start the inbox poller");

  shell::harness::RouteOptions routes_options;
  routes_options.port = port;
  routes_options.token = *token;
  routes_options.assets = options->assets.value_or(default_assets());
  routes_options.shim = options->shim;
  if (!options->secret_service)
    routes_options.set_secret = [&store](std::string_view account, std::string_view secret) {
      return store.set_password(account, secret);
    };
  auto routes = std::make_shared<shell::harness::HarnessRoutes>(host, std::move(routes_options));
  (*server)->serve([routes](const auto& request, auto& connection) { routes->handle(request, connection); });

  shell::Callbacks callbacks;
  callbacks.setup = [](shell::Shell&) -> std::expected<void, std::string> { return {}; };
  callbacks.dispatch = [&app](shell::IncomingCall call) { return commands::dispatch_command(app, std::move(call)); };
  int status = host.run(std::move(callbacks));
  // Connection threads and worker tasks may still be running: leave without tearing anything down.
  std::cout.flush();
  std::_Exit(status);
}
