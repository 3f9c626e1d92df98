/*
 * Runs one command through the real dispatcher against an in-memory app and hands back the answer
 * it recorded, so tests can see either the result or an error.
 */
#include "command_fixture.hpp"

#include <memory>

namespace desktop_test {

CommandFixture::CommandFixture()
    : app{shell, runtime, state, secrets, [] { return desktop_lib::oauth::OAuthClients{}; }, std::nullopt,
          {std::chrono::seconds(5), std::chrono::seconds(10)}} {
  // This is set in the body, after `app` is built, so `app_data_dir()` answers the fixture's
  // temporary directory from here on.
  shell.data_dir = data_dir.path();
}

std::optional<RecordingResponder::Answer> CommandFixture::call(const std::string& command,
                                                               const std::string& raw_args) {
  return call_from("main", command, raw_args);
}

std::optional<RecordingResponder::Answer> CommandFixture::call_from(const std::string& window, const std::string& command,
                                                                    const std::string& raw_args) {
  auto reply = std::make_shared<RecordingResponder>();
  // A false return means no handler took the name. The caller then gets none, which is different
  // from a failed call.
  if (!desktop_lib::commands::dispatch_command(app, {command, raw_args, window, reply})) return std::nullopt;
  auto answer = reply->wait();
  // The command was taken but gave no answer within the wait limit. It is reported as a rejection
  // so a test sees a failure instead of an empty result.
  if (!answer) return RecordingResponder::Answer{false, "(no answer)"};
  return answer;
}

}  // namespace desktop_test
