#pragma once
// The program from its first instruction to the running event loop: the callbacks handed to the shell,
// and the setup hook that prepares the local data once the loop starts.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/app.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace desktop_lib {

inline constexpr char kAppId[] = "app.vostrale.quenrift";

// Everything the program keeps for its whole run. Never destroyed: the poller and command tasks may still
// be using it when the loop ends, and the process then ends without running destructors.
struct Program {
  runtime::Runtime runtime;
  runtime::SystemClock clock;
  std::unique_ptr<commands::AppState> state;
  std::optional<commands::App> app;
};

// The setup hook: data directory, older data, database, shared state, title bar, poller. An error is fatal.
std::expected<void, std::string> setup_application(shell::Shell& shell, Program& program);

// What the shell shows when the setup failed with `error`: the data folder's problem in words, and for a
// damaged database the offer to move it aside.
shell::StartFailure describe_start_failure(shell::Shell& shell, const std::string& error);

// The shell's callbacks for `program`.
shell::Callbacks program_callbacks(Program& program);

// Runs the program on `shell` and ends the process with the loop's status; never returns.
[[noreturn]] void run(shell::Shell& shell);

}  // namespace desktop_lib
