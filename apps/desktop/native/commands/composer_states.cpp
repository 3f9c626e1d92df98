/*
 * Keeps the page's JSON state for each composer window label, with an optional file from an
 * interrupted send, all behind one mutex. Commands from a composer's page write the state with
 * keep and read it back with take. At start-up each pending send is read, turned into an unsent
 * state and opened in a composer seeded with it. A kept file is removed only when take hands the
 * state to the page, and forget_all_but drops closed windows except those still holding a file.
 */
#include "commands/composer_states.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/pending_sends.hpp"
#include "commands/send_message.hpp"
#include "windows/app_windows.hpp"

namespace desktop_lib::commands {
namespace {

namespace fs = std::filesystem;

bool is_composer(std::string_view label) { return label.starts_with(kComposerPrefix); }

// Empty when the key is absent or its value is not a string, so a partial state still yields a
// prefill.
std::string text_of(const json::Value& state, const char* key) {
  auto found = state.find(key);
  return found != state.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// operator[] creates an entry for a label seen for the first time. The previous attachments move
// into the new state when it has none, since a composer omits them when its files did not change.
void ComposerStates::keep(const std::string& label, json::Value state) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[label];
  if (!state.contains("attachments")) {
    if (auto files = entry.state.find("attachments"); files != entry.state.end()) state["attachments"] = std::move(*files);
  }
  entry.state = std::move(state);
}

void ComposerStates::seed(const std::string& label, json::Value state, std::optional<fs::path> kept_file) {
  std::lock_guard lock(mutex_);
  entries_[label] = Entry{std::move(state), std::move(kept_file)};
}

// The entry stays after take, so a later reload of the same page gets the state again. The kept
// file is swapped out under the lock, so only the first take removes it; removal happens after
// unlocking, and its errors are ignored.
std::string ComposerStates::take(const std::string& label) {
  std::optional<fs::path> kept_file;
  std::string text = "null";
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(label);
    if (found == entries_.end()) return text;
    text = json::dump(found->second.state);
    kept_file = std::exchange(found->second.kept_file, std::nullopt);
  }
  if (kept_file) {
    std::error_code ignored;
    fs::remove(*kept_file, ignored);
  }
  return text;
}

void ComposerStates::forget_all_but(const std::vector<std::string>& open_labels) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) {
    // A message not yet given to its page stays, whatever happened to the window: its file is the record.
    if (entry.second.kept_file) return false;
    // Entries without a file go when their label is not among the open windows.
    return std::find(open_labels.begin(), open_labels.end(), entry.first) == open_labels.end();
  });
}

bool ComposerStates::holds(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(label);
}

json::Value unsent_state(const SendMessageRequest& request, std::optional<std::string> error,
                         std::optional<std::string> notice) {
  json::Value state = message_record(request);
  state["error"] = error ? json::Value(*error) : json::Value(nullptr);
  state["notice"] = notice ? json::Value(*notice) : json::Value(nullptr);
  return state;
}

std::expected<std::string, std::string> reopen_in_composer(App& app, json::Value state,
                                                           std::optional<fs::path> kept_file) {
  // The start record names what the window is for; the page takes the whole message from the kept state.
  ComposePrefill prefill{.account_id = text_of(state, "accountId"), .to = text_of(state, "to"),
                         .cc = text_of(state, "cc"), .subject = text_of(state, "subject"), .body = ""};
  auto label = open_labelled_compose_window(app.shell, prefill);
  if (!label) return label;
  app.composers->seed(*label, std::move(state), std::move(kept_file));
  return label;
}

std::size_t reopen_pending_sends(App& app, const fs::path& data_dir) {
  std::size_t opened = 0;
  for (const fs::path& file : pending_sends(data_dir)) {
    auto request = read_pending_send(file);
    if (!request) {
      // The file stays in place and the loop moves on, so one unreadable file does not stop the
      // others.
      std::fprintf(stderr, "quenrift: a message kept while it was sent could not be read (%s); it stays in %s\n",
                   request.error().c_str(), file.c_str());
      continue;
    }
    // The file is passed as the kept file, so it survives until the page takes the state.
    auto label = reopen_in_composer(app, unsent_state(*request, std::nullopt, std::string(kInterruptedNotice)), file);
    if (!label) {
      std::fprintf(stderr, "quenrift: a message kept while it was sent could not be shown: %s\n", label.error().c_str());
      continue;
    }
    ++opened;
  }
  return opened;
}

std::expected<std::string, std::string> run_compose_state(App& app, std::string_view window, std::string_view command,
                                                          std::string_view raw_args) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(args.error());
  // Arguments are checked first, so a malformed call is rejected even from a window that is not a
  // composer; otherwise such a window gets null.
  if (!is_composer(window)) return std::string("null");
  return app.composers->take(std::string(window));
}

std::expected<std::string, std::string> run_keep_compose_state(App& app, std::string_view window,
                                                               std::string_view command, std::string_view raw_args) {
  // Read once: the state may hold the composer's files.
  auto parsed = json::parse(raw_args);
  if (!parsed || !parsed->is_object()) {
    // The shell's own text for arguments that are no object at all.
    auto args = Arguments::read(command, raw_args);
    if (!args) return std::unexpected(args.error());
    // Valid JSON that is not an object reports "invalid type"; unparsable text reports the
    // parser's message.
    return std::unexpected(argument_error(command, "state", parsed ? "invalid type" : parsed.error()));
  }
  auto found = parsed->find("state");
  if (found == parsed->end()) return std::unexpected(argument_error(command, "state", "missing field `state`"));
  if (!found->is_object()) return std::unexpected(argument_error(command, "state", "invalid type: expected an object"));
  if (is_composer(window)) {
    app.composers->keep(std::string(window), std::move(*found));
    // Pruning runs on every keep, against the shell's current window labels.
    app.composers->forget_all_but(app.shell.windows());
  }
  return std::string("null");
}

}  // namespace desktop_lib::commands
