/*
 * Starts one imap4d test server per process through the imap4d-up launcher script, in a fresh
 * temporary directory, and stops it through imap4d-down when the owning process destroys its
 * function-local static instance. The constructor probes the kernel for a free loopback port,
 * hands it to the script, and tries up to three ports. Tests read client commands back from the
 * server's imap4d.log, starting at the byte offset that clear_commands records. Tests also drop
 * messages straight into Maildir folders under dir_/mail. The mutex serialises log reads, clears
 * and deliveries made from different threads.
 */
#include "imap4d_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Read by run_script, which copies every inherited entry into the child's environment.
extern char** environ;

namespace quenrift_test {
namespace {

namespace fs = std::filesystem;

// code is the exit status, or 128 plus the signal number when a signal ended the child; output
// holds standard output and standard error together.
struct Exit {
  int code = -1;
  std::string output;
};

// Runs a launcher script with its output in a file (a server it leaves running cannot keep us waiting on
// a pipe), inheriting none of our descriptors.
Exit run_script(const std::vector<std::string>& argv, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, and standard error is a duplicate of standard output, so the
  // file keeps both streams in the order they were written.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The owner's pid goes ahead of the inherited entries. posix_spawn does not search PATH, so
  // argv[0] must be the script's full path.
  std::vector<std::string> env_strings{"QUENRIFT_PEER_OWNER_PID=" + std::to_string(::getpid())};
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  // waitpid is retried only when a signal interrupted it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(output);
  std::ostringstream text;
  text << in.rdbuf();
  // For example, a script killed by SIGTERM (15) reports 143.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

// Launcher scripts live in tests/peers under the directory named by QUENRIFT_SOURCE_DIR.
fs::path peer_script(const char* name) { return fs::path(QUENRIFT_SOURCE_DIR) / "tests" / "peers" / name; }

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The socket is
// closed before returning, so the port is free only at the moment of the probe.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1: " + std::string(std::strerror(errno)));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string local_name(const std::string& user) { return user.substr(0, user.find('@')); }

}  // namespace

// Built on the first call, and destroyed at normal process exit.
Imap4dPeer& Imap4dPeer::shared() {
  static Imap4dPeer peer;
  return peer;
}

Imap4dPeer::Imap4dPeer() : owner_pid_(::getpid()) {
  // mkdtemp overwrites the XXXXXX in place, so pattern then holds the created directory's path.
  std::string pattern = (fs::temp_directory_path() / "quenrift-imap4d-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  dir_ = pattern;
  // Another process may take the port between our probe and the server's bind; then try another.
  std::string failures;
  // The loop stops as soon as a start succeeds. failures gathers the script output of each failed
  // attempt for the final message.
  for (int attempt = 0; attempt < 3 && imap_port_ == 0; ++attempt) {
    std::uint16_t port = free_port();
    Exit started = run_script({peer_script("imap4d-up").string(), dir_.string(), std::to_string(port)},
                              dir_ / "up.out");
    if (started.code == 0) imap_port_ = port;
    else failures += started.output;
  }
  if (imap_port_ == 0) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw std::runtime_error("imap4d did not start:\n" + failures);
  }
}

Imap4dPeer::~Imap4dPeer() {
  if (::getpid() != owner_pid_) return;  // a forked child exiting leaves the parent's server alone
  try {
    // up.out and down.out are truncated per run. Any exception is swallowed, because a destructor
    // must not throw.
    run_script({peer_script("imap4d-down").string(), dir_.string()}, dir_ / "down.out");
  } catch (...) {
  }
  std::error_code ignored;
  // Setting QUENRIFT_KEEP_PEER_DIRS leaves the directory and its logs for inspection.
  if (std::getenv("QUENRIFT_KEEP_PEER_DIRS") == nullptr) fs::remove_all(dir_, ignored);
}

std::vector<std::string> Imap4dPeer::client_commands() {
  std::lock_guard lock(mutex_);
  std::ifstream log(dir_ / "imap4d.log", std::ios::binary);
  // log_cleared_at_ is a file size taken by clear_commands, so seeking there skips every line
  // logged before the last clear; it starts at 0.
  log.seekg(static_cast<std::streamoff>(log_cleared_at_));
  std::vector<std::string> commands;
  constexpr std::string_view mark = "imap4d: C: ";
  for (std::string line; std::getline(log, line);) {
    if (!line.starts_with(mark)) continue;
    // getline has already removed the LF; this drops the CR of a CRLF line end.
    if (line.ends_with('\r')) line.pop_back();
    commands.push_back(line.substr(mark.size()));
  }
  return commands;
}

void Imap4dPeer::clear_commands() {
  std::lock_guard lock(mutex_);
  // fs::file_size throws if imap4d.log does not exist yet.
  log_cleared_at_ = fs::file_size(dir_ / "imap4d.log");
}

void Imap4dPeer::deliver(const std::string& user, const std::string& folder, const std::string& raw_message,
                         const std::string& flags) {
  std::lock_guard lock(mutex_);
  // The counter is shared by all calls in the process and guarded by the mutex, so each file name
  // is distinct.
  static unsigned counter = 0;
  // The server keeps messages with LF line ends on disk and writes CRLF on the wire.
  std::string stored;
  // Every CR is dropped, including a stray CR that is not followed by LF.
  for (char c : raw_message)
    if (c != '\r') stored += c;
  std::string sorted = flags;
  std::sort(sorted.begin(), sorted.end());
  const fs::path box = dir_ / "mail" / local_name(user) / folder;
  const std::string name = std::to_string(1700000000 + counter) + ".Q" + std::to_string(counter) + "." +
                           std::to_string(::getpid()) + ".test";
  ++counter;
  // Flags "SF" sort to "FS". Empty flags put the file in new/ with a plain name; otherwise it goes
  // in cur/, with the suffix ":2,FS" appended to the name.
  const fs::path path = sorted.empty() ? box / "new" / name : box / "cur" / (name + ":2," + sorted);
  std::ofstream out(path, std::ios::binary);
  out << stored;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Takes no lock. directory_iterator throws if the folder's new or cur directory is missing.
std::size_t Imap4dPeer::stored_count(const std::string& user, const std::string& folder) const {
  const fs::path box = dir_ / "mail" / local_name(user) / folder;
  std::size_t count = 0;
  for (const char* sub : {"new", "cur"})
    for (const auto& entry : fs::directory_iterator(box / sub)) count += entry.is_regular_file();
  return count;
}

}  // namespace quenrift_test
