#pragma once
// Everything a command needs, in memory: a migrated store, the in-process shell, a runtime, and a secret
// store over an in-memory back end. `call` goes through the dispatcher as a page's call would.

#include <optional>
#include <string>

#include "commands/app.hpp"
#include "commands/dispatch.hpp"
#include "fake_shell.hpp"
#include "secrets/memory_backend.hpp"
#include "store_fixture.hpp"

namespace desktop_test {

struct CommandFixture {
  CommandFixture();

  // The answer of one call, or none when the dispatcher did not take the name.
  std::optional<RecordingResponder::Answer> call(const std::string& command, const std::string& raw_args);
  // The same call made by the window labelled `window`.
  std::optional<RecordingResponder::Answer> call_from(const std::string& window, const std::string& command,
                                                      const std::string& raw_args);

  store_test::TempDir data_dir;  // the shell's data directory
  desktop_lib::secrets::MemoryBackend backend;
  desktop_lib::secrets::Cache cache;
  desktop_lib::secrets::SecretStore secrets{backend, cache};
  desktop_lib::commands::AppState state{store_test::open_migrated()};
  FakeShell shell;
  desktop_lib::runtime::Runtime runtime;  // after the state: its threads are joined before the state goes
  desktop_lib::commands::App app;
};

}  // namespace desktop_test
