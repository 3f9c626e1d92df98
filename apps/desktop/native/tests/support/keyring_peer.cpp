#include "keyring_peer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace desktop_test {

namespace fs = std::filesystem;

namespace {

fs::path peer_script(const char* name) { return fs::path(QUENRIFT_SOURCE_DIR) / "tests" / "peers" / name; }

fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string start_bus(const fs::path& dir, bool with_keyring) {
  std::string command = "QUENRIFT_PEER_OWNER_PID=" + std::to_string(::getpid()) + " " +
                        quoted(peer_script("keyring-up").string()) + " " + quoted(dir.string()) +
                        (with_keyring ? "" : " --without-keyring");
  CommandOutput started = run_shell(command);
  if (started.status != 0) throw std::runtime_error("the keyring peer did not start:\n" + started.output);
  std::ifstream in(dir / "bus.address");
  std::string address;
  std::getline(in, address);
  if (address.empty()) throw std::runtime_error("the keyring peer wrote no bus address");
  return address;
}

void stop_bus(const fs::path& dir) {
  run_shell(quoted(peer_script("keyring-down").string()) + " " + quoted(dir.string()));
  std::error_code ignored;
  if (std::getenv("QUENRIFT_KEEP_PEER_DIRS") == nullptr) fs::remove_all(dir, ignored);
}

}  // namespace

CommandOutput run_shell(const std::string& command_line) {
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

KeyringPeer& KeyringPeer::shared() {
  static KeyringPeer peer;
  return peer;
}

KeyringPeer::KeyringPeer() : owner_pid_(::getpid()), dir_(make_temp_dir("quenrift-keyring-")) {
  bus_address_ = start_bus(dir_, true);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

KeyringPeer::~KeyringPeer() {
  if (::getpid() != owner_pid_) return;
  stop_bus(dir_);
}

int KeyringPeer::keyring_pid() const {
  std::ifstream in(dir_ / "pids");
  int bus = 0;
  int keyring = 0;
  if (!(in >> bus >> keyring)) throw std::runtime_error("the keyring peer wrote no daemon pid");
  return keyring;
}

StoppedKeyring::StoppedKeyring() : pid_(KeyringPeer::shared().keyring_pid()) {
  if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the keyring daemon");
}

StoppedKeyring::~StoppedKeyring() { ::kill(pid_, SIGCONT); }

BareBus::BareBus(bool with_keyring) : dir_(make_temp_dir("quenrift-bus-")) {
  address_ = start_bus(dir_, with_keyring);
}

BareBus::~BareBus() { stop_bus(dir_); }

}  // namespace desktop_test
