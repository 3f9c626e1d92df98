/*
 * Finds the OAuth client registrations by layering sources, each one able only to replace values,
 * never to clear them. load_clients starts from the embedded list, then reads every candidate file
 * in turn. Each file is accepted in either the program's own three-member shape or the shape of a
 * client file downloaded from Google. Last come three environment variables, one per field. A
 * source that cannot be opened, is not UTF-8 or does not parse is skipped without notice. So the
 * result always exists, with any missing field left empty.
 */
#include "oauth/clients.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <quenrift/mail/json.hpp>
#include <quenrift/mail/utf8.hpp>

namespace desktop_lib::oauth {

namespace {

namespace json = quenrift_mail_core::json;
namespace utf8 = quenrift_mail_core::utf8;
namespace fs = std::filesystem;

// The embedded list is spliced in at build time as a string literal. The literal's terminating NUL
// is counted by sizeof and dropped again in builtin_clients_text.
constexpr char kBuiltinClients[] =
#include "oauth/builtin_clients.inc"
    ;

// These names are resolved against the current directory. They are skipped entirely when that
// directory cannot be determined.
constexpr const char* kWorkingDirectoryFiles[] = {"oauth.clients.json", "../oauth.clients.json",
                                                  "apps/desktop/oauth.clients.json"};
// These are joined to $HOME. Because load_clients applies files in list order, a non-blank value
// in a later entry here replaces the same value from any earlier file.
constexpr const char* kHomeFiles[] = {
    "Library/Application Support/app.vostrale.quenrift/oauth.clients.json",
    "AppData/Roaming/app.vostrale.quenrift/oauth.clients.json",
    "Library/Application Support/app.quenrift.desktop/oauth.clients.json",
    "AppData/Roaming/app.quenrift.desktop/oauth.clients.json",
    "Library/Application Support/com.zeltoranvik.desktop/oauth.clients.json",
    "AppData/Roaming/com.zeltoranvik.desktop/oauth.clients.json",
};

// A record in the program's own shape that names nothing is treated as not being that shape, so
// parse_clients goes on to try the Google layout.
bool all_blank(const OAuthClients& clients) {
  return utf8::is_blank(clients.google_client_id) && utf8::is_blank(clients.google_client_secret) &&
         utf8::is_blank(clients.microsoft_client_id);
}

// All three reads must succeed for the shape to count. A member that is left out becomes an empty
// string rather than a failure.
std::optional<OAuthClients> read_own_shape(const json::Value& value) {
  auto record = json::Record::open_object(value);
  if (!record) return std::nullopt;
  auto google_id = record->optional_text("googleClientId");
  auto google_secret = record->optional_text("googleClientSecret");
  auto microsoft_id = record->optional_text("microsoftClientId");
  if (!google_id || !google_secret || !microsoft_id) return std::nullopt;
  return OAuthClients{google_id->value_or(""), google_secret->value_or(""), microsoft_id->value_or("")};
}

struct GoogleClient {
  std::string client_id;
  std::string client_secret;
};

// Absent: nothing inside; a client that is present but malformed spoils the whole file.
std::expected<std::optional<GoogleClient>, std::string> read_google_client(const json::Record& file,
                                                                          std::string_view key) {
  // An error from find is passed on, while a missing key or a JSON null means the client is simply
  // not there. Inside a present client, client_id is required and client_secret may be left out.
  auto found = file.find(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::nullopt;
  auto client = json::Record::open_object(**found);
  if (!client) return std::unexpected(client.error());
  auto id = client->text("client_id");
  if (!id) return std::unexpected(id.error());
  auto secret = client->optional_text("client_secret");
  if (!secret) return std::unexpected(secret.error());
  return GoogleClient{std::move(*id), secret->value_or("")};
}

// Both keys are read before one is chosen, so a malformed "web" entry rejects the file even when
// "installed" is good. If both are present, "installed" wins. A Google file never carries a
// Microsoft client id, so that field stays empty.
std::optional<OAuthClients> read_google_file(const json::Value& value) {
  auto file = json::Record::open_object(value);
  if (!file) return std::nullopt;
  auto installed = read_google_client(*file, "installed");
  auto web = read_google_client(*file, "web");
  if (!installed || !web) return std::nullopt;
  std::optional<GoogleClient> chosen = *installed ? std::move(*installed) : std::move(*web);
  if (!chosen || utf8::is_blank(chosen->client_id)) return std::nullopt;
  return OAuthClients{std::move(chosen->client_id), std::move(chosen->client_secret), ""};
}

// A name in the working directory could be a FIFO or a device; only regular files are read, and
// opening never blocks.
std::optional<std::string> read_regular_file(const fs::path& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer. The fstat check below then
  // refuses anything that is not a regular file before any read happens.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> contents;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) {
        contents = std::move(bytes);
        break;
      }
      // A read error discards what was read so far; only a clean end of file yields contents. The
      // descriptor is closed on every path.
      if (n < 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return contents;
}

// A variable that is set but not valid UTF-8 counts as unset.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

// Files come in a fixed order: the one named by QUENRIFT_OAUTH_CLIENTS first, then the
// working-directory names, then the home names. Since later files override earlier ones, the
// explicitly named file has the lowest precedence among files.
std::vector<fs::path> candidate_files() {
  std::vector<fs::path> files;
  if (auto named = environment_text("QUENRIFT_OAUTH_CLIENTS")) files.emplace_back(*named);
  std::error_code error;
  const fs::path working_directory = fs::current_path(error);
  if (!error) {
    for (const char* name : kWorkingDirectoryFiles) files.push_back(working_directory / name);
  }
  if (const char* home = std::getenv("HOME")) {
    for (const char* name : kHomeFiles) files.push_back(fs::path(home) / name);
  }
  return files;
}

// A blank candidate leaves the current value in place, so no source can erase what an earlier one
// supplied.
void override_value(std::string& current, const std::string& candidate) {
  if (!utf8::is_blank(candidate)) current = candidate;
}

void override_from(OAuthClients& clients, const OAuthClients& source) {
  override_value(clients.google_client_id, source.google_client_id);
  override_value(clients.google_client_secret, source.google_client_secret);
  override_value(clients.microsoft_client_id, source.microsoft_client_id);
}

void override_from_environment(std::string& current, const char* name) {
  if (auto value = environment_text(name)) override_value(current, *value);
}

}  // namespace

std::string_view builtin_clients_text() { return {kBuiltinClients, sizeof kBuiltinClients - 1}; }

std::optional<OAuthClients> parse_clients(std::string_view text) {
  auto value = json::parse_records(text);
  if (!value) return std::nullopt;
  // The own shape is tried first. It is used only when at least one of its values is non-blank;
  // otherwise the same parsed value is read as a Google file.
  if (auto own = read_own_shape(*value); own && !all_blank(*own)) return own;
  return read_google_file(*value);
}

OAuthClients load_clients() {
  // An embedded list that does not parse gives all-empty clients rather than an error.
  OAuthClients clients = parse_clients(builtin_clients_text()).value_or(OAuthClients{});
  for (const fs::path& file : candidate_files()) {
    auto contents = read_regular_file(file);
    // Missing, unreadable, non-regular and non-UTF-8 files are all skipped the same way.
    if (!contents || !utf8::valid(*contents)) continue;
    if (auto parsed = parse_clients(*contents)) override_from(clients, *parsed);
  }
  // Environment variables are applied last, so each one beats every file for its own field, but
  // only when set, valid UTF-8 and not blank.
  override_from_environment(clients.google_client_id, "QUENRIFT_GOOGLE_CLIENT_ID");
  override_from_environment(clients.google_client_secret, "QUENRIFT_GOOGLE_CLIENT_SECRET");
  override_from_environment(clients.microsoft_client_id, "QUENRIFT_MICROSOFT_CLIENT_ID");
  return clients;
}

}  // namespace desktop_lib::oauth
