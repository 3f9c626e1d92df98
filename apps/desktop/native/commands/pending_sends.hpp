#pragma once
// A message handed over for sending is kept in the data directory from before its first byte goes to the
// server until the server has accepted it, so that a program killed or crashed in between still has it:
// the next start gives it back to the person in a composer (see composer_states.hpp).
//
// One file per message, "<uuid>.json" in the folder "pending-sends": the send request as the page sent it
// (addresses, subject, texts, attachments), never a password or token. The folder is private (0700), the
// file is written whole under a temporary name, made to last (fsync) and only then renamed into place,
// private to its owner (0600), so a kill never leaves half a message under a name that start-up reads.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <quenrift/mail/json.hpp>

#include "commands/send_message.hpp"

namespace desktop_lib::commands {

inline constexpr char kPendingSendsFolder[] = "pending-sends";

// The message of a send request as the composer gave it: sender account, recipients, subject, texts and
// files, under the send request's keys and in its order.
quenrift_mail_core::json::Value message_record(const SendMessageRequest& request);

// The request as stored: the message and whether the signature is added.
std::string pending_send_text(const SendMessageRequest& request);

// One kept message. Nothing removes its file but `remove`: a send that ends any other way (a kill, a
// crash) leaves it for the next start.
class PendingSend {
public:
  // Writes the request before anything is sent; the error is the system's reason.
  static std::expected<PendingSend, std::string> keep(const std::filesystem::path& data_dir,
                                                      const SendMessageRequest& request);
  const std::filesystem::path& path() const { return path_; }
  void remove() const;

private:
  explicit PendingSend(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The kept messages of a data directory, oldest first (read at start-up, before any send can start).
// Only regular files named "<uuid>.json"; what a kill left under a temporary name is removed.
std::vector<std::filesystem::path> pending_sends(const std::filesystem::path& data_dir);

// One kept message, read with the same rules as a send request.
std::expected<SendMessageRequest, std::string> read_pending_send(const std::filesystem::path& file);

}  // namespace desktop_lib::commands
