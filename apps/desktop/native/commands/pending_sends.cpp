/*
 * Keeps each send request on disk as one JSON file in a private folder, so that a send cut short
 * by a kill or crash can be recovered at the next start. `keep` writes the text from
 * `pending_send_text` under a dot-prefixed temporary name and fsyncs it. It then renames the file
 * to "<uuid>.json" and fsyncs the folder. `remove` deletes that file once the server has taken the
 * message. At start-up, `pending_sends` lists the kept files oldest first and deletes leftover
 * temporary files, and `read_pending_send` parses each one with the same rules as a live send
 * request.
 */
#include "commands/pending_sends.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "commands/arguments.hpp"
#include "runtime/random_ids.hpp"

namespace desktop_lib::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kPartSuffix = ".part";

// Reads errno, so it must run right after the failing call, before another call can change errno.
std::string errno_text() { return std::strerror(errno); }

// Flushes a directory's entries, so that a file created, renamed or removed in it survives a
// crash; false when the folder cannot be opened or flushed.
bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is retried.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The id part of a kept message's file name, or "" for any other name.
std::string_view kept_id(std::string_view name) {
  // For example, "x.part" or "notes.json" gives "", because only a UUID before ".json" counts.
  if (!name.ends_with(kSuffix)) return {};
  std::string_view id = name.substr(0, name.size() - kSuffix.size());
  return runtime::is_uuid(id) ? id : std::string_view{};
}

}  // namespace

json::Value message_record(const SendMessageRequest& request) {
  json::Value files = json::Value::array();
  for (const SendAttachment& file : request.attachments) {
    json::Value entry = json::Value::object();
    entry["filename"] = file.filename;
    entry["contentType"] = file.content_type;
    entry["data"] = file.data;
    files.push_back(std::move(entry));
  }
  json::Value record = json::Value::object();
  record["accountId"] = request.account_id;
  record["to"] = request.to;
  record["cc"] = request.cc;
  record["bcc"] = request.bcc;
  record["subject"] = request.subject;
  record["body"] = request.body;
  record["html"] = request.html;
  record["attachments"] = std::move(files);
  return record;
}

std::string pending_send_text(const SendMessageRequest& request) {
  json::Value record = message_record(request);
  // The signature flag is added here only, so `message_record` on its own leaves it out.
  record["appendSignature"] = request.append_signature;
  return json::dump(record);
}

std::expected<PendingSend, std::string> PendingSend::keep(const fs::path& data_dir, const SendMessageRequest& request) {
  const fs::path folder = data_dir / kPendingSendsFolder;
  // An existing folder is reused. `made` records whether this call created the folder, so that the
  // data directory is synced too.
  bool made = ::mkdir(folder.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return std::unexpected(errno_text());
  const std::string id = runtime::new_uuid();
  // A leading dot and a ".part" ending are the pattern `pending_sends` deletes. O_EXCL refuses a
  // name that already exists, and O_NOFOLLOW refuses a symlink.
  const fs::path part = folder / ("." + id + std::string(kPartSuffix));
  const fs::path kept = folder / (id + std::string(kSuffix));
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  // The fsync comes before the rename, so the final name never points at bytes that are not yet on
  // disk.
  bool written = write_all(fd, pending_send_text(request)) && ::fsync(fd) == 0;
  std::string reason = written ? std::string() : errno_text();
  // A close error counts only when everything before it worked, so the first failure's reason is
  // the one reported.
  if (::close(fd) != 0 && written) {
    written = false;
    reason = errno_text();
  }
  if (written && ::rename(part.c_str(), kept.c_str()) != 0) {
    written = false;
    reason = errno_text();
  }
  // Syncing the folder makes the rename last; when this call made the folder, syncing the data
  // directory makes the folder's own entry last.
  if (written && (!sync_folder(folder) || (made && !sync_folder(data_dir)))) {
    written = false;
    reason = errno_text();
  }
  // Both names are removed, so a failed keep leaves no file behind, even when the rename had
  // already happened.
  if (!written) {
    std::error_code ignored;
    fs::remove(part, ignored);
    fs::remove(kept, ignored);
    return std::unexpected(reason);
  }
  return PendingSend(kept);
}

void PendingSend::remove() const {
  std::error_code ignored;
  // The folder is synced only when a file was actually removed; errors are dropped.
  if (fs::remove(path_, ignored)) (void)sync_folder(path_.parent_path());
}

std::vector<fs::path> pending_sends(const fs::path& data_dir) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  // A missing folder or a read error ends the loop, and the files found so far are returned.
  for (fs::directory_iterator it(data_dir / kPendingSendsFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // `symlink_status` does not follow links, so a symlink or directory with a kept name is
    // skipped.
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    if (name.starts_with(".") && name.ends_with(kPartSuffix)) {
      // Written by a run that ended before the message was whole: that send never started.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
      continue;
    }
    if (kept_id(name).empty()) continue;
    std::error_code no_time;
    // When the time cannot be read, the non-throwing overload returns the minimum time, so that
    // file sorts first.
    found.emplace_back(fs::last_write_time(it->path(), no_time), it->path());
  }
  // Pairs sort by time and then by path, so files with equal times come in path order.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> files;
  for (auto& entry : found) files.push_back(std::move(entry.second));
  return files;
}

std::expected<SendMessageRequest, std::string> read_pending_send(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("The kept message could not be read.");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // `bad` separates a real read error from the normal end of file.
  if (in.bad()) return std::unexpected("The kept message could not be read.");
  // Wrapping the text as the "request" argument of send_message runs it through the same parser
  // and checks as a live send; malformed text yields that parser's error.
  auto args = Arguments::read("send_message", "{\"request\":" + text + "}");
  if (!args) return std::unexpected(args.error());
  return send_message_request(*args);
}

}  // namespace desktop_lib::commands
