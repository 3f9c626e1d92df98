#pragma once
// The one place command names are recognised. Synchronous commands run inside the call, on the main
// thread; asynchronous ones run as tasks on the worker pool and answer when they finish. Every handled call
// is answered exactly once: a JSON result, a CommandError's page string, or a text of the shell.

#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "shell/shell.hpp"

namespace desktop_lib::commands {

// False when `call.command` is not one of the program's commands (matched exactly, case-sensitively); the
// shell then answers with `unknown_command_text`.
bool dispatch_command(App& app, shell::IncomingCall call);

// The number of command names known.
std::size_t command_count();

// Texts of the shell itself: neither codes nor "sync: " texts.
std::string unknown_command_text(std::string_view command);
std::string failed_unexpectedly_text(std::string_view command);

}  // namespace desktop_lib::commands
