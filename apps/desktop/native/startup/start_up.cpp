#include "startup/start_up.hpp"

#include <cstdio>

#include "commands/composer_states.hpp"
#include "commands/pending_sends.hpp"
#include "commands/unfinished_saves.hpp"

#include <cstdlib>
#include <iostream>

#include "commands/dispatch.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "secrets/secret_store.hpp"
#include "setup/opened_urls.hpp"
#include "startup/inbox_poller.hpp"
#include "startup/older_data.hpp"
#include "startup/start_failure.hpp"
#include "windows/app_menu.hpp"
#include "windows/titlebar.hpp"

namespace desktop_lib {
namespace fs = std::filesystem;

std::expected<void, std::string> setup_application(shell::Shell& shell, Program& program) {
  auto data_dir = shell.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  fs::path db_path = *data_dir / startup::kDatabaseFile;

  std::error_code missing;
  if (fs::symlink_status(db_path, missing).type() == fs::file_type::not_found) {
    (void)startup::move_older_installation(*data_dir);
  }
  if (auto created = startup::create_data_dir(*data_dir); !created) return created;

  auto connection = db::Connection::open(db_path.string());
  if (!connection) return std::unexpected(connection.error());
  if (auto migrated = db::migrate(*connection); !migrated) {
    std::string text = migrated.error();
    { db::Connection closing = std::move(*connection); }
    return std::unexpected(text);
  }

  program.state = std::make_unique<commands::AppState>(std::move(*connection));
  program.app.emplace(commands::App{shell, program.runtime, *program.state, secrets::process_store(),
                                    oauth::load_clients, std::nullopt, {}});

  // Until the page sends its own fill, title bars show the one the shell starts with, when it has one.
  if (auto fill = shell.starting_titlebar_fill()) {
    if (auto locked = TITLEBAR_FILL().lock()) **locked = *fill;
  }
  if (shell.has_window("main")) prepare_titlebar(shell, "main");
  (void)startup::start_inbox_poller(*program.app, program.clock);
  // The secrets of this store's saves that a crash cut short are removed, away from the window's thread:
  // the keyring may be slow to answer or not there at all. The saves are read now, before any command
  // can start one.
  const std::vector<std::string> unfinished = commands::unfinished_saves(*data_dir);
  if (!unfinished.empty()) {
    program.runtime.spawn([&program, dir = *data_dir, unfinished] {
      const std::size_t removed = commands::remove_unfinished_saves(*program.app, dir, unfinished);
      std::fprintf(stderr, "quenrift: removed the secrets of %zu of %zu saves cut short\n", removed, unfinished.size());
    });
  }
  // Messages that a kill or crash cut short while they were being sent come back in composers, once the
  // loop runs (the windows of start-up are made first).
  if (!commands::pending_sends(*data_dir).empty()) {
    shell.post_to_main([&program, dir = *data_dir] { (void)commands::reopen_pending_sends(*program.app, dir); });
  }
  return {};
}

shell::StartFailure describe_start_failure(shell::Shell& shell, const std::string& error) {
  auto data_dir = shell.app_data_dir();
  const startup::DataProblem problem =
      data_dir ? startup::classify_start_failure(*data_dir, error) : startup::DataProblem::other;
  startup::StartFailureText text = startup::start_failure_text(problem);
  shell::StartFailure failure{text.headline, text.advice, error, {}, {}};
  if (data_dir) failure.detail = "Data folder: " + data_dir->string() + "\n" + error;
  if (problem == startup::DataProblem::damaged && data_dir) {
    failure.repair_label = "Move the damaged file aside and start afresh";
    failure.repair = [dir = *data_dir]() -> std::expected<void, std::string> {
      auto moved = startup::move_database_aside(dir);
      if (!moved) return std::unexpected(moved.error());
      return {};
    };
  }
  return failure;
}

shell::Callbacks program_callbacks(Program& program) {
  return shell::Callbacks{
      .setup = [&program](shell::Shell& shell) { return setup_application(shell, program); },
      .start_failure = describe_start_failure,
      .dispatch = [&program](shell::IncomingCall call) { return commands::dispatch_command(*program.app, std::move(call)); },
      .build_menu = [] { return build_app_menu(); },
      .menu_event = [](shell::Shell& shell, std::string_view id) { handle_menu_event(shell, id); },
      .opened_urls = [](shell::Shell& shell, std::vector<std::string> urls) { setup::handle_opened_urls(shell, urls); },
  };
}

void run(shell::Shell& shell) {
  auto* program = new Program();  // never freed: see Program
  int status = shell.run(program_callbacks(*program));
  std::cout.flush();
  std::cerr.flush();
  // Detached threads may still hold the shared state; static destructors must not run under them.
  std::_Exit(status);
}

}  // namespace desktop_lib
