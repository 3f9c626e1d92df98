#pragma once
// One attachment of one message: downloaded, then shown inline (images as themselves, a PDF's first page
// as a PNG) or written to the private attachment folder and opened with the desktop's default application.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/arguments.hpp"
#include "commands/command_error.hpp"

namespace desktop_lib::commands {

inline constexpr char kAttachmentInterrupted[] = "Opening the attachment was interrupted.";
inline constexpr char kAttachmentNotOpened[] = "The attachment could not be opened.";
inline constexpr std::uint64_t kImagePreviewLimit = 1'500'000;
inline constexpr std::uint64_t kPdfPreviewLimit = 20'000'000;

struct OpenFileRequest {
  std::string account_id;
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  std::string mailbox;  // blank means INBOX
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;  // 0: any size
};

std::expected<OpenFileRequest, std::string> open_file_request(const Arguments& args);

// The attachment's decoded bytes.
std::expected<std::string, CommandError> load_message_file(App& app, const OpenFileRequest& request);

// "" when there is no preview, otherwise a data URL.
std::string file_preview(std::string_view filename, std::string_view content_type, std::string_view bytes);

std::expected<std::string, CommandError> message_file_preview(App& app, const OpenFileRequest& request);
std::expected<void, CommandError> open_message_file(App& app, const OpenFileRequest& request);

}  // namespace desktop_lib::commands
