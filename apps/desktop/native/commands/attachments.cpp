/*
 * Serves the preview and open commands for a message's attachment. The arguments become an
 * OpenFileRequest, the message comes from the kept-message cache or one IMAP fetch, and the named
 * file is cut out of it. Preview returns a PDF's first page or one of the listed image types as a
 * data URL, and empty text otherwise. Open refuses names and contents that would run, sweeps the
 * private folder, writes the bytes there and hands the path to the shell.
 */
#include "commands/attachments.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <quenrift/mail/imap.hpp>

#include "commands/attachment_folder.hpp"
#include "commands/base64.hpp"
#include "commands/folders.hpp"
#include "commands/mail_access.hpp"
#include "commands/message_commands.hpp"
#include "commands/pdf_preview.hpp"
#include "commands/runnable_files.hpp"

namespace desktop_lib::commands {
namespace {

namespace imap = quenrift_mail_core::imap;

// This is the upper bound given to the record reader, so uid and uidValidity fit the 32-bit casts
// below.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
// The lowered content type is compared exactly, so a value with parameters such as "image/png;
// name=a.png" gets no preview.
constexpr std::array<std::string_view, 4> kImageTypes{"image/png", "image/gif", "image/jpeg", "image/webp"};

// Only A to Z are lowered; every other byte, UTF-8 included, passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::unexpected<CommandError> not_opened() { return std::unexpected(CommandError::message(kAttachmentNotOpened)); }

// Shared front of both call_ functions: argument and request errors come back as CallFailure text
// before `run` ever sees a request.
template <class Run>
CallResult call_with_request(std::string_view command, std::string_view raw_args, Run run) {
  auto args = Arguments::read(command, raw_args);
  if (!args) return std::unexpected(CallFailure(args.error()));
  auto request = open_file_request(*args);
  if (!request) return std::unexpected(CallFailure(request.error()));
  return run(*request);
}

}  // namespace

std::expected<OpenFileRequest, std::string> open_file_request(const Arguments& args) {
  auto record =
      args.request({"accountId", "uid", "uidValidity", "mailbox", "filename", "contentType", "size"}, 5);
  if (!record) return std::unexpected(record.error());
  auto account_id = record->text("accountId");
  if (!account_id) return std::unexpected(args.request_error(account_id.error()));
  auto uid = record->integer("uid", kU32);
  if (!uid) return std::unexpected(args.request_error(uid.error()));
  auto uid_validity = record->integer("uidValidity", kU32);
  if (!uid_validity) return std::unexpected(args.request_error(uid_validity.error()));
  // A missing or null mailbox becomes empty text and is later passed to effective_mailbox.
  auto mailbox = record->optional_text("mailbox");
  if (!mailbox) return std::unexpected(args.request_error(mailbox.error()));
  auto filename = record->text("filename");
  if (!filename) return std::unexpected(args.request_error(filename.error()));
  auto content_type = record->optional_text("contentType");
  if (!content_type) return std::unexpected(args.request_error(content_type.error()));
  auto size = record->optional_integer("size");
  if (!size) return std::unexpected(args.request_error(size.error()));
  // The casts cannot narrow, since both values were read with the kU32 limit.
  return OpenFileRequest{std::move(*account_id),  static_cast<std::uint32_t>(*uid),
                         static_cast<std::uint32_t>(*uid_validity), mailbox->value_or(""),
                         std::move(*filename),    content_type->value_or(""), size->value_or(0)};
}

std::expected<std::string, CommandError> load_message_file(App& app, const OpenFileRequest& request) {
  auto account = stored_account(app.state, request.account_id);
  if (!account) return std::unexpected(account.error());
  auto login = mail_login(app, *account);
  if (!login) return std::unexpected(login.error());
  auto settings = imap_settings(*account);
  if (!settings) return std::unexpected(settings.error());
  const std::string mailbox = effective_mailbox(request.mailbox);
  // One download serves every file of a message: the one its reading kept, or the one made here.
  const KeptMessageKey key = kept_message_key(account->id, *settings, mailbox, request.uid_validity, request.uid);
  std::shared_ptr<const std::string> raw = app.state.kept_messages->find(key);
  if (!raw) {
    auto fetched = server_call(
        app,
        [&] {
          return imap::fetch_message(*settings, *login, mailbox, request.uid_validity, request.uid, app.imap_timeouts);
        },
        kAttachmentInterrupted);
    if (!fetched) return std::unexpected(fetched.error());
    // From here `raw` points at the kept copy, so a later file of the same message skips the
    // fetch.
    raw = app.state.kept_messages->keep(key, std::move(*fetched));
  }
  // The size from the request, zero when it was absent, is passed with the filename to pick the
  // file.
  auto bytes = imap::file_in_message(*raw, request.filename, request.size);
  if (!bytes) return std::unexpected(CommandError(bytes.error()));
  return std::move(*bytes);
}

std::string file_preview(std::string_view filename, std::string_view content_type, std::string_view bytes) {
  const std::string type = ascii_lower(content_type);
  // A PDF is recognised by its type or by a .pdf name in any case, so an application/octet-stream
  // file named report.PDF still renders.
  const bool pdf = type == "application/pdf" || ascii_lower(filename).ends_with(".pdf");
  if (pdf) {
    // Empty and over-limit PDFs preview as empty text, and so does a failed render.
    if (bytes.empty() || bytes.size() > kPdfPreviewLimit) return "";
    auto png = first_page_png(bytes);
    return png ? "data:image/png;base64," + base64_encode(*png) : "";
  }
  // Outside PDFs, the size limit is checked before the type.
  if (bytes.size() > kImagePreviewLimit) return "";
  if (std::find(kImageTypes.begin(), kImageTypes.end(), type) == kImageTypes.end()) return "";
  // For example, content type image/PNG is lowered to image/png and gives "data:image/png;base64,"
  // followed by the encoded bytes.
  return "data:" + type + ";base64," + base64_encode(bytes);
}

std::expected<std::string, CommandError> message_file_preview(App& app, const OpenFileRequest& request) {
  auto bytes = load_message_file(app, request);
  if (!bytes) return std::unexpected(bytes.error());
  return file_preview(request.filename, request.content_type, *bytes);
}

std::expected<void, CommandError> open_message_file(App& app, const OpenFileRequest& request) {
  auto bytes = load_message_file(app, request);
  if (!bytes) return std::unexpected(bytes.error());
  auto name = attachment_file_name(request.filename);
  // A name of "." or ".." and content that would run are both refused before the folder is
  // touched.
  if (!name || runs_when_opened(*name, request.content_type, *bytes)) return not_opened();
  auto folder = attachment_folder(app.shell.temp_dir());
  // Folder, write and shell failures all fall into the same not-opened error, with no detail.
  if (!folder) return not_opened();
  // The sweep runs on each open and drops files older than kAttachmentLifetime before the new one
  // is written.
  sweep_attachment_folder(*folder, std::chrono::system_clock::now());
  auto path = write_attachment(*folder, *name, *bytes);
  if (!path) return not_opened();
  if (!app.shell.open_path(*path)) return not_opened();
  return {};
}

CallResult call_message_file_preview(App& app, std::string_view command, std::string_view raw_args) {
  return call_with_request(command, raw_args, [&app](const OpenFileRequest& request) -> CallResult {
    auto preview = message_file_preview(app, request);
    if (!preview) return std::unexpected(CallFailure(preview.error()));
    json::Value out = json::Value::object();
    // An empty preview still succeeds, as an empty string.
    out["preview"] = std::move(*preview);
    return out;
  });
}

CallResult call_open_message_file(App& app, std::string_view command, std::string_view raw_args) {
  return call_with_request(command, raw_args, [&app](const OpenFileRequest& request) -> CallResult {
    auto opened = open_message_file(app, request);
    if (!opened) return std::unexpected(CallFailure(opened.error()));
    // JSON null is the success reply, since opening returns no fields.
    return nullptr;
  });
}

}  // namespace desktop_lib::commands
