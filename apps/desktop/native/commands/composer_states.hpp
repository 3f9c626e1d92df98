#pragma once
// What each open composer holds (sender, recipients, subject, text, files, the sentence it shows), kept
// on the native side so that the composer's page gets it back when it is loaded again: composers share
// the mail window's web process, and when that process ends every page in it is loaded afresh. Keeping
// the state costs the size of the message; a web process of its own per composer would cost far more.
//
// The same state brings a message back that the server did not take: a failed send, or one that a kill
// cut short (kept in the data directory, see pending_sends.hpp), opens a composer whose state is that
// message, and the composer's page takes it when it starts. Only then is the kept file removed: from
// there on the message is in the person's hands like any text typed in a composer.
//
// The state is the page's record, kept as it was sent:
//   {"accountId", "to", "cc", "bcc", "subject", "body", "html", "attachments": [{filename, contentType,
//    data}], "error": raw failure text or null, "notice": null or "interrupted"}.
// A composer sends "attachments" only when its files changed; the files kept stay otherwise.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quenrift/mail/json.hpp>


namespace desktop_lib::commands {

struct App;
struct SendMessageRequest;

inline constexpr char kComposerPrefix[] = "compose-";
// The notice of a message that a kill may have cut short while it was being sent.
inline constexpr char kInterruptedNotice[] = "interrupted";

class ComposerStates {
public:
  // Replaces the kept fields of a composer with those of `state` (a JSON object); files absent from it stay.
  void keep(const std::string& label, quenrift_mail_core::json::Value state);
  // A composer opened for a message that was not sent: its state, and the file that keeps the message
  // until the page has it.
  void seed(const std::string& label, quenrift_mail_core::json::Value state,
            std::optional<std::filesystem::path> kept_file);
  // The state of a composer's page as JSON text, "null" when nothing is kept. The kept file, if any, goes.
  std::string take(const std::string& label);
  // Forgets the composers that are no longer open.
  void forget_all_but(const std::vector<std::string>& open_labels);
  bool holds(const std::string& label) const;

private:
  struct Entry {
    quenrift_mail_core::json::Value state = quenrift_mail_core::json::Value::object();
    std::optional<std::filesystem::path> kept_file;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// A composer's state holding `request`, with a raw failure text or a notice.
quenrift_mail_core::json::Value unsent_state(const SendMessageRequest& request, std::optional<std::string> error,
                                             std::optional<std::string> notice);

// Opens a composer that holds `state` (main thread). The kept file goes once the page took the state.
std::expected<std::string, std::string> reopen_in_composer(App& app, quenrift_mail_core::json::Value state,
                                                           std::optional<std::filesystem::path> kept_file);

// Start-up: every message that a kill cut short while it was being sent comes back in a composer, with
// the notice that it may not have been sent. A kept file that cannot be read stays where it is. The number
// of composers opened.
std::size_t reopen_pending_sends(App& app, const std::filesystem::path& data_dir);

// Commands of a composer's page: "compose_state" (no arguments) answers the kept state or null;
// "keep_compose_state" {state} keeps it. Other windows keep nothing.
std::expected<std::string, std::string> run_compose_state(App& app, std::string_view window, std::string_view command,
                                                          std::string_view raw_args);
std::expected<std::string, std::string> run_keep_compose_state(App& app, std::string_view window,
                                                               std::string_view command, std::string_view raw_args);

}  // namespace desktop_lib::commands
