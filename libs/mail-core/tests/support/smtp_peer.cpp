/*
 * Runs a Python SMTP server as a child process for tests, shared through one static instance.
 * start picks six distinct free ports, spawns the script with the peer directory, ports and test
 * certificate, and waits on a pipe for its "ready" line. The constructor tries this up to three
 * times and otherwise throws with the collected logs. messages reads what the server stored as
 * .json and .eml pairs in the out folder; stop or the owning process's destructor ends the server.
 */
#include "smtp_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "peers.hpp"

extern char** environ;

namespace quenrift_test {
namespace fs = std::filesystem;
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

fs::path make_peer_dir() {
  std::string pattern = (fs::temp_directory_path() / "quenrift-smtp-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory, so the returned path is unique
  // and exists.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the SMTP peer directory");
  return pattern;
}

std::optional<std::string> optional_text(const nlohmann::json& value) {
  // Null or non-string values, such as an auth_login of null, become empty optionals.
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Waits for the "ready" line on `fd`; false on end of output or time-out.
bool wait_until_ready(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string output;
  // Output is accumulated because the line may arrive split across reads. The deadline is fixed
  // once, so all polls together wait at most 20 seconds.
  while (output.find("ready\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero means end of output: the child's write end was closed before "ready" arrived.
    if (n <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void wait_for_exit(int pid) {
  // Up to 100 checks 50 ms apart, about five seconds, before the process is killed and reaped with
  // a blocking wait.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

SmtpPeer& SmtpPeer::shared() {
  static SmtpPeer peer;
  return peer;
}

SmtpPeer::SmtpPeer() : owner_pid_(::getpid()) {
  test_pki();
  dir_ = make_peer_dir();
  // Another process may take a port between our probe and the server's bind; then try other ports.
  std::string failures;
  // Each failed attempt appends its log to failures, so the exception shows all of them.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(failures)) return;
  }
  std::error_code ignored;
  if (std::getenv("QUENRIFT_KEEP_PEER_DIRS") == nullptr) fs::remove_all(dir_, ignored);
  throw std::runtime_error("the SMTP peer did not start:\n" + failures);
}

bool SmtpPeer::start(std::string& failure) {
  std::set<std::uint16_t> ports;
  while (ports.size() < 6) ports.insert(unused_port());
  auto port = ports.begin();
  starttls_port_ = *port++;
  tls_port_ = *port++;
  plain_port_ = *port++;
  login_port_ = *port++;
  tls_auth_port_ = *port++;
  size_port_ = *port;

  int out[2];
  // O_CLOEXEC keeps the pipe out of the child except for the copy duplicated onto its standard
  // output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const fs::path log = dir_ / "peer.log";
  const TestPki& pki = test_pki();
  std::vector<std::string> args{"/usr/bin/python3",
                                (fs::path(QUENRIFT_SOURCE_DIR) / "tests" / "peers" / "smtp-peer.py").string(),
                                dir_.string(),
                                std::to_string(starttls_port_),
                                std::to_string(tls_port_),
                                std::to_string(plain_port_),
                                std::to_string(login_port_),
                                pki.server_cert.string(),
                                pki.server_key.string(),
                                std::to_string(tls_auth_port_),
                                std::to_string(size_port_)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child gets exactly one QUENRIFT_PEER_OWNER_PID, this process's id; any inherited value is
  // dropped.
  std::vector<std::string> env_text{"QUENRIFT_PEER_OWNER_PID=" + std::to_string(::getpid())};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("QUENRIFT_PEER_OWNER_PID=")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Apart from descriptors 0 to 2, the child inherits none.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot run /usr/bin/python3: " + std::string(std::strerror(rc)));
  }
  // The parent's write end is already closed, so read sees end of output once the child exits.
  bool ready = wait_until_ready(out[0]);
  ::close(out[0]);
  if (ready) {
    pid_ = pid;
    return true;
  }
  ::kill(pid, SIGTERM);
  wait_for_exit(pid);
  // The child's stderr went to peer.log, so this appends the reason for the failed attempt.
  failure += read_file(log);
  return false;
}

void SmtpPeer::stop() {
  // pid_ is set only after a successful start and reset here, so a second call or a call with no
  // server does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_for_exit(pid_);
  pid_ = -1;
}

SmtpPeer::~SmtpPeer() {
  if (::getpid() != owner_pid_) return;  // a forked child exiting leaves the parent's server alone
  stop();
  std::error_code ignored;
  if (std::getenv("QUENRIFT_KEEP_PEER_DIRS") == nullptr) fs::remove_all(dir_, ignored);
}

std::vector<SmtpStoredMessage> SmtpPeer::messages() const {
  std::vector<fs::path> records;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir_ / "out", error))
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  // Sorting gives file-name order; a missing out directory sets error and yields an empty list.
  std::sort(records.begin(), records.end());
  std::vector<SmtpStoredMessage> stored;
  for (const fs::path& record : records) {
    nlohmann::json json = nlohmann::json::parse(read_file(record));
    SmtpStoredMessage message;
    fs::path eml = record;
    // The raw message sits beside its record with the same stem and an .eml extension.
    message.raw = read_file(eml.replace_extension(".eml"));
    message.mail_from = json.value("mail_from", "");
    // A missing list reads as null and adds nothing.
    for (const auto& option : json["mail_options"]) message.mail_options.push_back(option.get<std::string>());
    for (const auto& to : json["rcpt_tos"]) message.rcpt_tos.push_back(to.get<std::string>());
    message.auth_login = optional_text(json["auth_login"]);
    message.auth_mechanism = optional_text(json["auth_mechanism"]);
    message.tls = json.value("tls", false);
    stored.push_back(std::move(message));
  }
  return stored;
}

}  // namespace quenrift_test
