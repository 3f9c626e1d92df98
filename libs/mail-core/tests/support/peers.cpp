/*
 * Provides test peers for the mail library's tests. These are a shared test PKI made by the
 * make-test-pki script, a shared Dovecot server driven by the dovecot-up and dovecot-down scripts,
 * and ScriptedServer, which accepts one loopback connection on its own thread and plays a
 * line-based script against it. Child processes run through posix_spawnp, with unlinked temporary
 * files as their standard streams, and are waited for before results are read. Dovecot's client
 * commands are rebuilt from its per-connection rawlog files, together with dovecot.log.
 * ScriptedServer's owner and its thread share a State whose mutex guards the recorded lines,
 * errors and timings; every result accessor that needs the whole session first calls finish, which
 * joins the thread.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

// run_process appends every entry here after the caller's extra_env entries.
extern char** environ;

namespace quenrift_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path peer_script(const char* name) { return fs::path(QUENRIFT_SOURCE_DIR) / "tests" / "peers" / name; }

bool keep_peer_dirs() { return std::getenv("QUENRIFT_KEEP_PEER_DIRS") != nullptr; }

// Move-only owner of a descriptor, where -1 means none. reset closes the descriptor it holds
// before taking the new one, and the destructor closes whatever is still held.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // On self-assignment the held descriptor stays open and stays held.
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// A file that cannot be opened reads as an empty string.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_whole_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The parent directory must exist. The returned path is the pattern with XXXXXX replaced by
// mkdtemp.
fs::path make_temp_dir(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

// A temporary file, unlinked at once, for a child's standard input or output.
Fd anonymous_file(std::string_view contents) {
  std::string pattern = (fs::temp_directory_path() / "quenrift-io-XXXXXX").string();
  // O_CLOEXEC keeps this descriptor out of the child; only the dup2 copies made by the spawn
  // actions reach it.
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("mkostemp: " + std::string(std::strerror(errno)));
  ::unlink(pattern.c_str());
  // The loop resumes after short writes until every byte is in the file.
  for (std::size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0) throw std::runtime_error("write: " + std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// A child writing through a dup2 copy shares this file offset, which ends at the child's last
// write, so the function seeks back to 0 before reading.
std::string read_fd_from_start(int fd) {
  std::string data;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[8192];
  // Stops at end of file or on the first read error.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with `input` on standard input. Files rather than pipes carry the
// output, so a server the child leaves running in the background cannot keep us waiting, and the
// child inherits none of our descriptors (test sockets in particular).
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                          const std::vector<std::string>& extra_env = {}) {
  // The output files start empty. All three descriptors close when this function returns, which
  // removes the unlinked files.
  Fd in = anonymous_file(input);
  Fd out = anonymous_file({});
  Fd err = anonymous_file({});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // extra_env entries come first, ahead of the inherited environment.
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] has no slash. A failure to start shows up as rc, not
  // errno.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  // A child killed by signal 9 reports 137, which run_checked treats as a failure like any other
  // nonzero code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Output is read only after waitpid returns, so the child has finished writing.
  result.out = read_fd_from_start(out.get());
  result.err = read_fd_from_start(err.get());
  return result;
}

// Joins the arguments with single spaces and no quoting, for error messages only.
std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

// Throws on any nonzero exit code; the message carries the command line, the code and both output
// streams.
ProcessResult run_checked(const std::vector<std::string>& argv, std::string_view input = {},
                          const std::vector<std::string>& extra_env = {}) {
  ProcessResult result = run_process(argv, input, extra_env);
  if (result.exit_code != 0)
    throw std::runtime_error(command_line(argv) + " exited with " + std::to_string(result.exit_code) + "\n" +
                             result.out + result.err);
  return result;
}

Fd tcp_socket() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  return fd;
}

// Builds the address from text with inet_pton; the port is converted to network byte order.
sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  return addr;
}

// Returns the port the kernel bound, in host byte order.
std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Port 0 lets the kernel choose; the backlog of 8 is ample for the tests' connections.
Fd listen_on_loopback() {
  Fd fd = tcp_socket();
  sockaddr_in addr = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0)
    throw std::runtime_error("listen on 127.0.0.1: " + std::string(std::strerror(errno)));
  return fd;
}

// Drains the OpenSSL error queue, joining each entry with "; ", so later calls do not see stale
// errors.
std::string openssl_errors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += (text.empty() ? "" : "; ") + std::string(buffer);
  }
  return text.empty() ? "no OpenSSL error queued" : text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Test PKI

namespace {

// The directory is removed only in the process that created it, only once it has been set, and
// only when QUENRIFT_KEEP_PEER_DIRS is unset.
struct PkiHolder {
  TestPki pki;
  pid_t owner = ::getpid();
  ~PkiHolder() {
    std::error_code ignored;
    if (!pki.dir.empty() && owner == ::getpid() && !keep_peer_dirs()) fs::remove_all(pki.dir, ignored);
  }
};

PkiHolder make_pki() {
  PkiHolder holder;
  holder.pki.dir = make_temp_dir(fs::temp_directory_path(), "quenrift-pki-");
  run_checked({peer_script("make-test-pki").string(), holder.pki.dir.string()});
  holder.pki.ca_file = holder.pki.dir / "ca.pem";
  holder.pki.server_cert = holder.pki.dir / "server.pem";
  holder.pki.server_key = holder.pki.dir / "server.key";
  holder.pki.other_ca_file = holder.pki.dir / "other-ca.pem";
  ::setenv("SSL_CERT_FILE", holder.pki.ca_file.c_str(), 1);
  return holder;
}

}  // namespace

// The PKI is created on the first call; every later call returns the same paths.
const TestPki& test_pki() {
  static const PkiHolder holder = make_pki();
  return holder.pki;
}

// The temporary listener closes at the end of this statement, so nothing listens on the returned
// port once the call returns.
std::uint16_t unused_port() { return local_port(listen_on_loopback().get()); }

// ---------------------------------------------------------------------------------------------------
// Dovecot

namespace {

// Both listeners are open at the same time, so the two ports differ. Both close when this function
// returns.
std::pair<std::uint16_t, std::uint16_t> two_free_ports() {
  Fd first = listen_on_loopback();
  Fd second = listen_on_loopback();
  return {local_port(first.get()), local_port(second.get())};
}

// The greeting line of a new connection to 127.0.0.1:port, without CRLF; empty when none came in time.
std::string read_greeting(std::uint16_t port, std::chrono::milliseconds timeout) {
  Fd fd = tcp_socket();
  // For example, 2500 ms becomes 2 s and 500000 µs.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  std::string line;
  char c;
  while (::recv(fd.get(), &c, 1, 0) == 1) {
    line += c;
    if (line.ends_with("\r\n")) {
      line.resize(line.size() - 2);
      return line;
    }
  }
  return {};
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // The next search starts one past the last hit, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Removes whitespace at both ends, as judged by isspace.
std::string trim(std::string text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// Compared by seconds first, then micros.
struct RawlogTimestamp {
  long long seconds = 0;
  long long micros = 0;
  auto operator<=>(const RawlogTimestamp&) const = default;
};

// The digits after the dot are parsed as a whole integer. A stamp that fails to parse leaves 0 in
// any field not yet filled.
RawlogTimestamp parse_timestamp(std::string_view stamp) {
  RawlogTimestamp t;
  std::size_t dot = stamp.find('.');
  try {
    t.seconds = std::stoll(std::string(stamp.substr(0, dot)));
    if (dot != std::string_view::npos) t.micros = std::stoll(std::string(stamp.substr(dot + 1)));
  } catch (const std::exception&) {
  }
  return t;
}

}  // namespace

DovecotPeer& DovecotPeer::shared() {
  static DovecotPeer peer;
  return peer;
}

// test_pki runs first, so the PKI exists and SSL_CERT_FILE is set before the server's files are
// copied.
DovecotPeer::DovecotPeer() : owner_pid_(::getpid()) {
  const TestPki& pki = test_pki();
  // /tmp rather than TMPDIR: the mail, login and auth processes (other users) must reach into it.
  dir_ = make_temp_dir("/tmp", "quenrift-dovecot-");
  try {
    // The server directory gets its own copies of the CA, server and other-CA files.
    for (const char* name : {"ca.pem", "ca.key", "server.pem", "server.key", "other-ca.pem"})
      fs::copy_file(pki.dir / name, dir_ / name);
    start();
  } catch (...) {
    std::error_code ignored;
    if (!keep_peer_dirs()) fs::remove_all(dir_, ignored);
    throw;
  }
}

DovecotPeer::~DovecotPeer() {
  // This keeps a forked child exiting from stopping the parent's server.
  if (::getpid() != owner_pid_) return;  // a forked child exiting leaves the parent's server alone
  try {
    stop();
  } catch (...) {
  }
  std::error_code ignored;
  if (!keep_peer_dirs()) fs::remove_all(dir_, ignored);
}

void DovecotPeer::start() {
  // Another process may take a port between our probe and Dovecot's bind; then try other ports.
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Both probe sockets are closed again before dovecot-up runs.
    auto [imap, imaps] = two_free_ports();
    ProcessResult result = run_process(
        {peer_script("dovecot-up").string(), dir_.string(), std::to_string(imap), std::to_string(imaps)}, {},
        {"QUENRIFT_PEER_OWNER_PID=" + std::to_string(::getpid())});
    if (result.exit_code == 0) {
      imap_port_ = imap;
      imaps_port_ = imaps;
      return;
    }
    failures += result.out + result.err;
  }
  throw std::runtime_error("Dovecot did not start:\n" + failures);
}

// run_process does not throw on a nonzero exit code, so a failed stop goes unreported here.
void DovecotPeer::stop() { run_process({peer_script("dovecot-down").string(), dir_.string()}); }

// Parses every non-empty .in rawlog into lines, then drops the login process's copies of lines
// that the mail process logged again. It then orders the files by their first record's time and
// skips the bytes that clear_rawlog marked.
std::vector<std::string> DovecotPeer::client_commands() {
  std::lock_guard lock(mutex_);
  struct Line {
    std::string text;
    std::size_t offset;  // of its record in the file
    bool complete;       // ended by LF
  };
  struct RawlogFile {
    RawlogTimestamp started;
    std::string name;
    std::string pid;
    std::vector<Line> lines;
  };
  std::vector<RawlogFile> files;
  // directory_iterator throws if the rawlog directory is missing.
  for (const auto& entry : fs::directory_iterator(dir_ / "rawlog")) {
    if (entry.path().extension() != ".in") continue;
    std::string data = read_whole_file(entry.path());
    if (data.empty()) continue;
    // "<date>-<time>.<pid>.<n>.in"
    RawlogFile file{{}, entry.path().filename().string(), {}, {}};
    std::size_t first_dot = file.name.find('.');
    // The pid is the text between the first and second dot: "D-T.4321.1.in" gives "4321".
    file.pid = file.name.substr(first_dot + 1, file.name.find('.', first_dot + 1) - first_dot - 1);

    // Each record is "<seconds>.<micros> <bytes up to and including LF>".
    for (std::size_t pos = 0; pos < data.size();) {
      std::size_t lf = data.find('\n', pos);
      // A final record with no LF runs to the end of the data and is marked incomplete.
      std::size_t end = lf == std::string::npos ? data.size() : lf;
      std::string_view record(data.data() + pos, end - pos);
      std::size_t record_start = pos;
      pos = lf == std::string::npos ? data.size() : lf + 1;

      std::size_t space = record.find(' ');
      std::string_view stamp = record.substr(0, space);
      std::string_view content = space == std::string_view::npos ? std::string_view{} : record.substr(space + 1);
      // The file's start time is taken from its first record's stamp.
      if (record_start == 0) file.started = parse_timestamp(stamp);
      // A TLS record (handshake) starts: the rest of this connection's log is ciphertext.
      if (content.size() >= 2 && content[0] == '\x16' && content[1] == '\x03') break;
      if (content.ends_with('\r')) content.remove_suffix(1);
      file.lines.push_back({std::string(content), record_start, lf != std::string::npos});
    }
    files.push_back(std::move(file));
  }

  // The login process logs what it read, including commands pipelined after a successful login, and
  // the mail process logs those again when it takes them over: drop the login process's copy.
  std::map<std::string, std::string> mail_pid_of_login_pid;
  {
    std::istringstream log(read_whole_file(dir_ / "dovecot.log"));
    for (std::string line; std::getline(log, line);) {
      // Only dovecot.log lines containing " Login: " can map a login process to a mail process.
      if (line.find(" Login: ") == std::string::npos) continue;
      auto field = [&](std::string_view key) -> std::string {
        std::size_t at = line.find(key);
        if (at == std::string::npos) return {};
        at += key.size();
        // Takes the run of digits after the key: in " lpid=812 mpid=813", the keys give "812" and
        // "813". A key that is missing gives an empty string.
        return line.substr(at, line.find_first_not_of("0123456789", at) - at);
      };
      if (std::string lpid = field(" lpid="), mpid = field(" mpid="); !lpid.empty() && !mpid.empty())
        mail_pid_of_login_pid[lpid] = mpid;
    }
  }
  for (auto& login : files) {
    auto mail_pid = mail_pid_of_login_pid.find(login.pid);
    // A login file with fewer than two lines has only the login command, which must stay.
    if (mail_pid == mail_pid_of_login_pid.end() || login.lines.size() < 2) continue;
    auto mail = std::find_if(files.begin(), files.end(), [&](const RawlogFile& f) { return f.pid == mail_pid->second; });
    if (mail == files.end()) continue;
    // The longest tail of the login log (never the whole: the login command stays) that starts the mail log.
    std::size_t n = login.lines.size();
    // Tries the longest tail first, so the first match is the one kept. For login lines [L, A, B]
    // and mail lines [A, B, C], m=2 matches and login is cut to [L].
    for (std::size_t m = std::min(n - 1, mail->lines.size()); m > 0; --m) {
      bool same = true;
      for (std::size_t i = 0; i < m && same; ++i) {
        const Line& a = login.lines[n - m + i];
        const std::string& b = mail->lines[i].text;
        // A login line without LF may be a command cut off mid-line, so it only needs to be a
        // prefix of the mail process's line.
        same = a.complete ? a.text == b : b.starts_with(a.text);
      }
      if (same) {
        login.lines.resize(n - m);
        break;
      }
    }
  }

  // Files are ordered by their first record's time, with ties broken by name.
  std::sort(files.begin(), files.end(), [](const RawlogFile& a, const RawlogFile& b) {
    return std::tie(a.started, a.name) < std::tie(b.started, b.name);
  });
  std::vector<std::string> lines;
  for (auto& file : files) {
    auto cleared = rawlog_cleared_at_.find(file.name);
    // A file with no clear mark is read from offset 0. Otherwise, lines whose record began before
    // the mark are skipped.
    std::size_t skip = cleared == rawlog_cleared_at_.end() ? 0 : cleared->second;
    for (auto& line : file.lines)
      if (line.offset >= skip) lines.push_back(std::move(line.text));
  }
  return lines;
}

// Waits until dovecot.log shows a session end carrying out= for every logged-in session of the
// user, then sums those out= byte counts.
std::uint64_t DovecotPeer::bytes_sent_to(const std::string& user) {
  const std::string login = "Login: user=<" + user + ">";
  const std::string session = "imap(" + user + ")";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a hang guard only
  for (;;) {
    std::size_t logins = 0, ended = 0;
    std::uint64_t sent = 0;
    std::istringstream log(read_whole_file(dir_ / "dovecot.log"));
    for (std::string line; std::getline(log, line);) {
      if (line.find(login) != std::string::npos) ++logins;
      std::size_t out = line.find(" out=");
      if (line.find(session) == std::string::npos || out == std::string::npos) continue;
      ++ended;
      // stoull reads the digits right after " out=".
      sent += std::stoull(line.substr(out + 5));
    }
    // If the user never logged in, both counts are 0 and the result is 0 at once.
    if (ended >= logins) return sent;
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("sessions of " + user + " never ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the log for the sessions' ends
  }
}

// Files that appear after this call have no mark, so they are read from the start.
void DovecotPeer::clear_rawlog() {
  std::lock_guard lock(mutex_);
  // Connections still open keep writing to their files, so remember how far each file was cleared
  // instead of deleting it.
  for (const auto& entry : fs::directory_iterator(dir_ / "rawlog"))
    if (entry.path().extension() == ".in") rawlog_cleared_at_[entry.path().filename().string()] = entry.file_size();
}

void DovecotPeer::deliver(const std::string& user, const std::string& mailbox, const std::string& raw_message) {
  // The message goes to doveadm save on standard input; run_checked throws if the save fails.
  run_checked({"doveadm", "-c", config_file().string(), "save", "-u", user, "-m", mailbox}, raw_message);
}

void DovecotPeer::fill_maildir(const std::string& user, const std::string& folder,
                               const std::vector<StoredMessage>& messages) {
  // INBOX is the Maildir root itself; any other folder is a dot-prefixed directory beside it.
  const fs::path root = dir_ / "mail" / user / "Maildir";
  const fs::path box = folder == "INBOX" ? root : root / ("." + folder);
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
  // The empty maildirfolder file marks the directory as a subfolder.
  if (folder != "INBOX") write_whole_file(box / "maildirfolder", "");
  // Shared by every call in the process, so names stay distinct across folders and users.
  static unsigned long counter = 0;
  for (const StoredMessage& message : messages) {
    std::string flags = message.flags;
    std::sort(flags.begin(), flags.end());  // Maildir wants the info letters in ASCII order
    // Each message is placed directly in cur/ with a ":2," info suffix; no flags leaves the suffix
    // as just ":2,".
    std::string name = std::to_string(1700000000 + counter) + ".Q" + std::to_string(counter) + ".test:2," + flags;
    ++counter;
    write_whole_file(box / "cur" / name, message.raw);
  }
  // Ownership goes to nobody:nogroup, and run_checked throws if chown fails.
  run_checked({"chown", "-R", "nobody:nogroup", (dir_ / "mail" / user).string()});
}

// Runs doveadm against this server's configuration and returns its standard output; it throws on a
// nonzero exit.
std::string DovecotPeer::doveadm(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"doveadm", "-c", config_file().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_checked(argv).out;
}

// Writes extra.conf and validates it with doveconf -n, restoring the old contents if Dovecot
// refuses them. It then sends SIGHUP and waits until the log shows one more reload and a new
// connection greets with the effective greeting.
void DovecotPeer::set_extra_config(const std::string& text) {
  std::lock_guard lock(mutex_);
  const fs::path extra = dir_ / "extra.conf";
  const fs::path log = dir_ / "dovecot.log";
  const std::string conf = config_file().string();

  // A greeting that names this configuration shows when new connections use it; the text may
  // override it, and then its own greeting is awaited.
  ++config_generation_;
  std::string contents = "login_greeting = Quenrift test IMAP ready (configuration " +
                         std::to_string(config_generation_) + ").\n" + text + "\n";
  // previous stays empty when extra.conf did not exist, and then the file is removed on refusal.
  std::optional<std::string> previous;
  if (fs::exists(extra)) previous = read_whole_file(extra);
  write_whole_file(extra, contents);

  ProcessResult check = run_process({"doveconf", "-c", conf, "-n"});
  if (check.exit_code != 0) {
    if (previous)
      write_whole_file(extra, *previous);
    else
      fs::remove(extra);
    throw std::runtime_error("Dovecot refused the extra configuration:\n" + check.err + check.out);
  }
  // doveconf is asked for the effective greeting, so a greeting set in text is the one awaited.
  const std::string greeting = trim(run_checked({"doveconf", "-c", conf, "-h", "login_greeting"}).out);

  const std::string_view reload_mark = "SIGHUP received - reloading configuration";
  // Reload lines already in the log are counted first, so only a reload that follows the signal
  // satisfies the wait.
  const std::size_t reloads_before = count_occurrences(read_whole_file(log), reload_mark);
  const pid_t pid = static_cast<pid_t>(std::stol(trim(read_whole_file(dir_ / "dovecot.pid"))));
  if (::kill(pid, SIGHUP) != 0) throw std::runtime_error("cannot signal Dovecot: " + std::string(std::strerror(errno)));

  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    // Both conditions must hold. For example, generation 3's greeting must end the line " Quenrift
    // test IMAP ready (configuration 3)."
    if (count_occurrences(read_whole_file(log), reload_mark) > reloads_before &&
        read_greeting(imap_port_, 2s).ends_with(" " + greeting))
      return;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("Dovecot did not reload its configuration within 10 s:\n" + read_whole_file(log));
}

// ---------------------------------------------------------------------------------------------------
// Scripted server

namespace {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// Builds a server context that requires TLS 1.2 or later and loads the test certificate chain and
// key. If any step fails, it throws with the queued OpenSSL errors.
SslCtxPtr server_tls_context() {
  const TestPki& pki = test_pki();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (ctx) SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);  // a client's bare close is an end
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx.get(), pki.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    throw std::runtime_error("server TLS context: " + openssl_errors());
  return ctx;
}

enum class Wait { Ready, TimedOut, Stopped };

// Waits for `events` on fd, or for the stop event, until deadline.
Wait wait_for(int fd, short events, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps 0.4 ms left from becoming a zero-timeout poll that spins.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = 0ms;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    // The timeout is capped so it fits in int; a far deadline such as time_point::max just loops.
    // poll ignores a negative fd, so fd -1 makes this a stoppable sleep.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (n < 0 && errno == EINTR) continue;
    // The stop event is checked before readiness, so a stop wins when both are set.
    if (fds[1].revents != 0) return Wait::Stopped;
    if (n > 0) return Wait::Ready;
    if (Clock::now() >= deadline) return Wait::TimedOut;
  }
}

// The server's side of the one connection: lines in, bytes out, plain or TLS, never past a deadline.
class ServerConnection {
public:
  // Line doubles as "ready" in the result of wait.
  enum class Read { Line, Closed, TimedOut, Stopped, Failed };

  // Non-blocking mode makes every read, write and handshake step return at once, so all waiting
  // goes through poll with its deadline and the stop event.
  ServerConnection(Fd fd, int stop_fd) : fd_(std::move(fd)), stop_fd_(stop_fd) {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  }

  bool tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_.get(); }

  // One line up to CRLF (not included). In plain mode nothing after the CRLF is taken from the socket,
  // so a TLS handshake that follows at once is left for start_tls.
  Read read_line(std::string& line, Clock::time_point deadline) {
    for (;;) {
      if (tls()) {
        // Complete lines already decrypted into pending_ are returned before reading more.
        if (std::size_t at = pending_.find("\r\n"); at != std::string::npos) {
          line = pending_.substr(0, at);
          pending_.erase(0, at + 2);
          return Read::Line;
        }
        char buffer[4096];
        int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (n > 0) {
          pending_.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        int error = SSL_get_error(ssl_.get(), n);
        // With SSL_OP_IGNORE_UNEXPECTED_EOF set, a bare close shows as ZERO_RETURN; a syscall
        // error with an empty error queue is also treated as a close.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
          return Read::Closed;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          last_error_ = "TLS read: " + openssl_errors();
          return Read::Failed;
        }
        if (Read r = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); r != Read::Line) return r;
        continue;
      }

      char buffer[4096];
      // MSG_PEEK looks without consuming, so the second recv below can take exactly up to the
      // CRLF.
      ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_PEEK);
      if (n == 0) return Read::Closed;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          if (errno == ECONNRESET) return Read::Closed;
          last_error_ = "recv: " + std::string(std::strerror(errno));
          return Read::Failed;
        }
        if (Read r = wait(POLLIN, deadline); r != Read::Line) return r;
        continue;
      }
      std::string combined = pending_ + std::string(buffer, static_cast<std::size_t>(n));
      // The search starts one byte back so a CR at the end of pending_ pairs with an LF at the
      // start of new data. For pending "A1 NOOP\r" and peeked "\nX": at=7 and take=1.
      std::size_t from = pending_.empty() ? 0 : pending_.size() - 1;
      std::size_t at = combined.find("\r\n", from);
      std::size_t take = at == std::string::npos ? static_cast<std::size_t>(n) : at + 2 - pending_.size();
      // This consumes the same bytes that were peeked, with nothing beyond the line end.
      if (::recv(fd_.get(), buffer, take, 0) != static_cast<ssize_t>(take)) {
        last_error_ = "recv after peek";
        return Read::Failed;
      }
      if (at == std::string::npos) {
        // No CRLF yet, so all peeked bytes are consumed and kept for the next pass.
        pending_ = std::move(combined);
        continue;
      }
      line = combined.substr(0, at);
      pending_.clear();
      return Read::Line;
    }
  }

  // Bytes of an unfinished line (the client closed or the time ran out in the middle of one).
  std::string take_partial() { return std::exchange(pending_, {}); }

  // Returns false on an I/O error, with last_error_ set, or on timeout or stop, with last_error_
  // unchanged.
  bool write_all(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (tls()) {
        int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        int error = SSL_get_error(ssl_.get(), n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
          last_error_ = "TLS write: " + openssl_errors();
          return false;
        }
        if (wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) != Read::Line) return false;
        continue;
      }
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sends.
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        last_error_ = "send: " + std::string(std::strerror(errno));
        return false;
      }
      if (wait(POLLOUT, deadline) != Read::Line) return false;
    }
    return true;
  }

  // Puts TLS on the existing socket. From then on, tls() is true and reads and writes go through
  // ssl_.
  bool start_tls(SSL_CTX* ctx, Clock::time_point deadline) {
    ssl_.reset(SSL_new(ctx));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) {
      last_error_ = "TLS setup: " + openssl_errors();
      return false;
    }
    for (;;) {
      int rc = SSL_accept(ssl_.get());
      if (rc == 1) return true;
      int error = SSL_get_error(ssl_.get(), rc);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        last_error_ = "TLS handshake failed: " + openssl_errors();
        return false;
      }
      if (Read r = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline); r != Read::Line) {
        last_error_ = r == Read::TimedOut ? "TLS handshake timed out" : "TLS handshake interrupted";
        return false;
      }
    }
  }

  // Orderly end: close_notify in TLS, then FIN.
  void finish() {
    // SSL_shutdown sends close_notify once and does not wait for the client's reply.
    if (tls()) SSL_shutdown(ssl_.get());
    ::shutdown(fd_.get(), SHUT_WR);
  }

  // Hang-up: FIN after what was sent, without close_notify.
  void drop() { ::shutdown(fd_.get(), SHUT_WR); }

  const std::string& last_error() const { return last_error_; }

private:
  // Maps poll outcomes to Read values, with Line meaning the socket is ready.
  Read wait(short events, Clock::time_point deadline) {
    switch (wait_for(fd_.get(), events, stop_fd_, deadline)) {
      case Wait::Ready: return Read::Line;
      case Wait::TimedOut: return Read::TimedOut;
      case Wait::Stopped: return Read::Stopped;
    }
    return Read::Failed;
  }

  Fd fd_;
  // Not owned here; State keeps the eventfd open.
  int stop_fd_;
  SslPtr ssl_;
  // Plain mode keeps an unfinished line here; TLS mode keeps decrypted bytes not yet returned as
  // lines.
  std::string pending_;
  std::string last_error_;
};

struct Step {
  enum Kind { Send, Expect, StartTls, Close, Sleep, Silence, Trickle, Hold, Deaf } kind;
  std::string text;  // Send: unescaped bytes; Expect: pattern
  // False for S-: steps, which send their bytes without an added CRLF.
  bool crlf = true;
  // The length of a Sleep, or the pause before each byte once a Trickle step has set it.
  std::chrono::milliseconds pause{0};
  // The 1-based line in the script, used in error messages.
  std::size_t script_line = 0;
};

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'r' || next == 'n' || next == '\\') {
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Turns each non-blank line into one Step. "S:" and "S-:" send text, "C:" expects a client line,
// and "!" words are control steps. An unknown line or a bad pause throws invalid_argument naming
// its line number.
std::vector<Step> parse_script(const std::string& script) {
  std::vector<Step> steps;
  std::istringstream in(script);
  std::string raw;
  for (std::size_t number = 1; std::getline(in, raw); ++number) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    // Returns what follows the prefix, with one separating space dropped.
    auto argument = [&](std::size_t prefix) {
      std::string_view rest = std::string_view(line).substr(prefix);
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      return std::string(rest);
    };
    // A step starts as a Send with CRLF, carrying its script line number.
    Step step{Step::Send, {}, true, 0ms, number};
    if (line.starts_with("S-:")) {
      step.text = unescape(argument(3));
      step.crlf = false;
    } else if (line.starts_with("S:")) {
      step.text = unescape(argument(2));
    } else if (line.starts_with("C:")) {
      step.kind = Step::Expect;
      // C: patterns are not unescaped; they are compared as written, apart from {tag} and {any}.
      step.text = argument(2);
    } else if (line == "!starttls") {
      step.kind = Step::StartTls;
    } else if (line == "!close") {
      step.kind = Step::Close;
    } else if (line == "!silence") {
      step.kind = Step::Silence;
    } else if (line == "!hold") {
      step.kind = Step::Hold;
    } else if (line == "!deaf") {
      step.kind = Step::Deaf;
    } else if (line.starts_with("!sleep ") || line.starts_with("!trickle ")) {
      step.kind = line.starts_with("!sleep ") ? Step::Sleep : Step::Trickle;
      try {
        // 6 and 8 are the lengths of "!sleep" and "!trickle", so "!sleep 50" gives 50 ms.
        step.pause = std::chrono::milliseconds(std::stoll(argument(step.kind == Step::Sleep ? 6 : 8)));
      } catch (const std::exception&) {
        throw std::invalid_argument("script line " + std::to_string(number) + ": bad pause: " + line);
      }
    } else {
      throw std::invalid_argument("script line " + std::to_string(number) + ": unknown step: " + line);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Compares a client line with a C: pattern; `tag` is the last captured tag and is updated on a match.
bool line_matches(std::string pattern, std::string_view line, std::string& tag) {
  std::string new_tag = tag;
  // A leading "{tag} " captures the line's first word. For pattern "{tag} LOGIN {any}" and line
  // "a1 LOGIN u p", the tag is "a1" and "LOGIN u p" must start with "LOGIN ".
  if (pattern.starts_with("{tag} ")) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    new_tag = std::string(line.substr(0, space));
    line.remove_prefix(space + 1);
    pattern.erase(0, 6);
  }
  // Any other {tag} in the pattern takes the new tag, or the previous one when nothing was
  // captured.
  replace_all(pattern, "{tag}", new_tag);
  bool ok = pattern.ends_with("{any}") ? line.starts_with(std::string_view(pattern).substr(0, pattern.size() - 5))
                                       : line == pattern;
  // A failed match leaves the caller's tag unchanged.
  if (ok) tag = std::move(new_tag);
  return ok;
}

}  // namespace

// The owner sets steps, options, tls_context, the events and port before the thread starts. After
// that, mutex guards finished, last_input, quiet_until_hang_up, lines and errors.
struct ScriptedServer::State {
  std::vector<Step> steps;
  Options options;
  SslCtxPtr tls_context;
  Fd listener;
  // The eventfd is never read, so after one stop it stays readable and every later wait returns
  // Stopped.
  Fd stop_event;
  // Never read either, so after one release every Hold, including later ones, passes at once.
  Fd release_event;
  std::uint16_t port = 0;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  Clock::time_point last_input = Clock::now();
  // Set only when the client closes during read_until_end; it is the time from the start of that
  // reading to the close.
  std::optional<Clock::duration> quiet_until_hang_up;
  std::vector<std::string> lines;
  std::vector<std::string> errors;

  void stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_event.get(), &one, sizeof one);
  }

  void record_line(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }

  void record_error(std::string error) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
  }

  std::string where(const Step& step) const { return "script line " + std::to_string(step.script_line) + ": "; }

  void run() {
    // A client that hangs up while we write must not raise SIGPIPE in the test process; blocking it in
    // this thread only leaves the process's own handling (what the code under test sees) untouched.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    serve();
    // The listener is closed here too when serve returned before accepting.
    listener.reset();
    std::lock_guard lock(mutex);
    finished = true;
    finished_cv.notify_all();
  }

  void serve() {
    // Waits without a deadline until a client connects or stop is called.
    if (wait_for(listener.get(), POLLIN, stop_event.get(), Clock::time_point::max()) != Wait::Ready) {
      record_error("no client connected");
      return;
    }
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener.reset();  // one connection only; later ones are refused
    if (client.get() < 0) {
      record_error("accept: " + std::string(std::strerror(errno)));
      return;
    }
    ServerConnection connection(std::move(client), stop_event.get());
    // The deadline is recomputed at each use, so every step gets the full timeout.
    auto deadline = [&] { return Clock::now() + options.timeout; };

    if (options.implicit_tls && !connection.start_tls(tls_context.get(), deadline())) {
      record_error(connection.last_error());
      return;
    }

    // Send steps replace {tag} with the last tag a C: pattern captured, or with nothing before the
    // first capture.
    std::string tag;
    std::chrono::milliseconds trickle{0};
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Send: {
          std::string bytes = step.text;
          replace_all(bytes, "{tag}", tag);
          if (step.crlf) bytes += "\r\n";
          // Trickling: one byte per write, a pause before each.
          std::size_t piece = trickle.count() > 0 ? 1 : std::max<std::size_t>(bytes.size(), 1);
          for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // A sleep on fd -1 that ends early only when the server is stopped.
            if (trickle.count() > 0 && wait_for(-1, 0, stop_event.get(), Clock::now() + trickle) == Wait::Stopped) return;
            if (!connection.write_all(std::string_view(bytes).substr(at, piece), deadline())) {
              record_error(where(step) + "sending failed: " + connection.last_error());
              // hang_up returns void, so its call can be returned directly.
              return hang_up(connection);
            }
          }
          break;
        }
        case Step::Trickle:
          trickle = step.pause;
          break;
        case Step::Expect: {
          std::string line;
          switch (connection.read_line(line, deadline())) {
            case ServerConnection::Read::Line:
              // The line is recorded before matching, so a mismatch still appears in client_lines.
              record_line(line);
              if (!line_matches(step.text, line, tag)) {
                record_error(where(step) + "expected \"" + step.text + "\", the client sent \"" + line + "\"");
                return hang_up(connection);
              }
              break;
            case ServerConnection::Read::Closed:
              // A closed or stopped connection is not hung up; only a mismatch, a timeout or a
              // send failure is.
              record_partial(connection);
              record_error(where(step) + "the client closed the connection; expected \"" + step.text + "\"");
              return;
            case ServerConnection::Read::TimedOut:
              record_partial(connection);
              record_error(where(step) + "no line from the client within " +
                           std::to_string(options.timeout.count()) + " ms; expected \"" + step.text + "\"");
              return hang_up(connection);
            case ServerConnection::Read::Stopped:
              record_partial(connection);
              record_error(where(step) + "stopped while waiting for \"" + step.text + "\"");
              return;
            case ServerConnection::Read::Failed:
              record_error(where(step) + connection.last_error());
              return;
          }
          break;
        }
        case Step::StartTls:
          // Bytes of an unfinished plain line sent before the handshake are recorded as a line of
          // their own.
          if (std::string partial = connection.take_partial(); !partial.empty()) record_line(partial);
          if (!connection.start_tls(tls_context.get(), deadline())) {
            record_error(where(step) + connection.last_error());
            return;
          }
          break;
        case Step::Close:
          return hang_up(connection);
        case Step::Sleep:
          if (wait_for(-1, 0, stop_event.get(), Clock::now() + step.pause) == Wait::Stopped) return;
          break;
        case Step::Silence:
          // Silence ends the script; the rest of the session is only recorded.
          return read_until_end(connection);
        case Step::Hold:
          // Waits without a deadline for release or stop.
          if (wait_for(release_event.get(), POLLIN, stop_event.get(), Clock::time_point::max()) == Wait::Stopped)
            return;
          break;
        case Step::Deaf:
          return stay_deaf(connection);
      }
    }
    // After the last step, whatever the client still sends is recorded until it closes or the
    // timeout passes.
    read_until_end(connection);
  }

  // Nothing is read, so whatever the client writes piles up in the socket buffers until it gives up; the
  // last time more arrived is noted (late when this thread runs late, never early).
  void stay_deaf(ServerConnection& connection) {
    int last = -1;
    for (;;) {
      int queued = 0;
      // SIOCINQ gives the bytes queued unread; since nothing reads them, a change means more input
      // arrived.
      if (::ioctl(connection.fd(), SIOCINQ, &queued) == 0 && queued != last) {
        last = queued;
        std::lock_guard lock(mutex);
        last_input = Clock::now();
      }
      // Polls every 2 ms and returns when the client shuts down its side (POLLRDHUP), on stop, or
      // on any other poll readiness.
      if (wait_for(connection.fd(), POLLRDHUP, stop_event.get(), Clock::now() + 2ms) != Wait::TimedOut) return;
    }
  }

  void record_partial(ServerConnection& connection) {
    if (std::string partial = connection.take_partial(); !partial.empty()) record_line(std::move(partial));
  }

  // Records what the client sends until it closes or the time-out passes.
  void read_until_end(ServerConnection& connection) {
    // quiet_since is when the script ended, so the duration measures how long the client took to
    // hang up.
    const auto quiet_since = Clock::now();
    const auto end = quiet_since + options.timeout;
    for (;;) {
      std::string line;
      switch (connection.read_line(line, end)) {
        case ServerConnection::Read::Line: record_line(std::move(line)); continue;
        case ServerConnection::Read::TimedOut:
          record_partial(connection);
          // On timeout, the server ends the session itself, with close_notify in TLS.
          connection.finish();
          return;
        case ServerConnection::Read::Closed: {
          record_partial(connection);
          std::lock_guard lock(mutex);
          quiet_until_hang_up = Clock::now() - quiet_since;
          return;
        }
        case ServerConnection::Read::Stopped:
        case ServerConnection::Read::Failed: record_partial(connection); return;
      }
    }
  }

  // Sends FIN after what was written, and records the complete lines already sent by the client before
  // closing (closing with unread input would reset the connection and could destroy what the client
  // has not read yet).
  void hang_up(ServerConnection& connection) {
    connection.drop();
    // A deadline of now reads only what has already arrived, without waiting.
    for (std::string line; connection.read_line(line, Clock::now()) == ServerConnection::Read::Line;)
      record_line(std::move(line));
    record_partial(connection);
  }
};

// parse_script throws before any socket or thread exists. The listener is bound before the thread
// starts, so port() is valid at once.
ScriptedServer::ScriptedServer(std::string script, Options options) : state_(std::make_unique<State>()) {
  state_->steps = parse_script(script);
  state_->options = options;
  // A TLS context is built only when the script or the options need one.
  bool uses_tls = options.implicit_tls ||
                  std::any_of(state_->steps.begin(), state_->steps.end(),
                              [](const Step& step) { return step.kind == Step::StartTls; });
  if (uses_tls) state_->tls_context = server_tls_context();
  state_->listener = listen_on_loopback();
  state_->port = local_port(state_->listener.get());
  state_->stop_event = Fd(::eventfd(0, EFD_CLOEXEC));
  state_->release_event = Fd(::eventfd(0, EFD_CLOEXEC));
  if (state_->stop_event.get() < 0 || state_->release_event.get() < 0)
    throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
  // The thread holds a raw pointer to State; the destructor joins it before state_ is freed.
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

ScriptedServer::~ScriptedServer() {
  // Not joinable once finish has joined; otherwise the thread is stopped and then joined.
  if (state_->thread.joinable()) {
    state_->stop();
    state_->thread.join();
  }
}

std::uint16_t ScriptedServer::port() const { return state_->port; }

// Blocks until the session ends, because finish joins the thread first.
std::optional<std::chrono::steady_clock::duration> ScriptedServer::quiet_until_hang_up() {
  finish();
  std::lock_guard lock(state_->mutex);
  return state_->quiet_until_hang_up;
}

// Does not call finish, so it can be polled while a Deaf step is running.
std::chrono::steady_clock::time_point ScriptedServer::last_input() {
  std::lock_guard lock(state_->mutex);
  return state_->last_input;
}

// Lets a waiting or later Hold step continue.
void ScriptedServer::release() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->release_event.get(), &one, sizeof one);
}

// Waits up to the timeout plus 2 s for the thread to finish. After that it records an error and
// stops the thread.
void ScriptedServer::finish() {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->finished_cv.wait_for(lock, state_->options.timeout + 2s, [&] { return state_->finished; })) {
      state_->errors.push_back("the server was still running " + std::to_string(state_->options.timeout.count()) +
                               " ms + 2 s after the test asked for its results; stopped");
      // The mutex is released before stopping, because the thread needs it to record its last
      // results and set finished.
      lock.unlock();
      state_->stop();
    }
  }
  // A second call finds the thread already joined.
  if (state_->thread.joinable()) state_->thread.join();
}

// Returns every client line recorded, in order, after the session has ended.
std::vector<std::string> ScriptedServer::client_lines() {
  finish();
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

// Returns every error recorded, in order, after the session has ended; finish may add its own
// error.
std::vector<std::string> ScriptedServer::errors() {
  finish();
  std::lock_guard lock(state_->mutex);
  return state_->errors;
}

}  // namespace quenrift_test
