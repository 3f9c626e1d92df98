/*
 * Runs a private session bus with a keyring daemon for the Secret Service tests, using the
 * keyring-up and keyring-down scripts, and provides tools that act on that daemon.
 * KeyringPeer::shared starts the bus once per process and points DBUS_SESSION_BUS_ADDRESS at it.
 * StoppedKeyring and SlowKeyring freeze the daemon with SIGSTOP; SlowKeyring lets it run again
 * only while a call it has held long enough is being answered. That schedule relies on
 * KeyringMonitor, whose filter records calls and answers in a map; SlowKeyring's scheduler thread
 * shares the monitor's mutex and condition variable to read it. BareBus starts further, separate
 * buses in temporary directories.
 */
#include "keyring_peer.hpp"

#include <gio/gio.h>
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

// mkdtemp fills in the XXXXXX in place and creates the directory, so the filled pattern is the new
// path.
fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Single-quotes text for the shell, writing each embedded quote as '\''; for example it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `option` is appended without a space, so callers pass it with a leading one. The script must
// exit 0 and write the bus address as the first line of dir/bus.address; otherwise this throws
// with the script's output.
std::string start_bus(const fs::path& dir, const char* option) {
  std::string command = "QUENRIFT_PEER_OWNER_PID=" + std::to_string(::getpid()) + " " +
                        quoted(peer_script("keyring-up").string()) + " " + quoted(dir.string()) + option;
  CommandOutput started = run_shell(command);
  if (started.status != 0) throw std::runtime_error("the keyring peer did not start:\n" + started.output);
  std::ifstream in(dir / "bus.address");
  std::string address;
  std::getline(in, address);
  if (address.empty()) throw std::runtime_error("the keyring peer wrote no bus address");
  return address;
}

// The directory is kept only when QUENRIFT_KEEP_PEER_DIRS is set to any value; errors while
// removing it are ignored.
void stop_bus(const fs::path& dir) {
  run_shell(quoted(peer_script("keyring-down").string()) + " " + quoted(dir.string()));
  std::error_code ignored;
  if (std::getenv("QUENRIFT_KEEP_PEER_DIRS") == nullptr) fs::remove_all(dir, ignored);
}

}  // namespace

// Appending 2>&1 merges stderr into the output. The status is the exit code, or -1 when the shell
// did not exit normally.
CommandOutput run_shell(const std::string& command_line) {
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The static is built on the first call and destroyed at normal process exit.
KeyringPeer& KeyringPeer::shared() {
  static KeyringPeer peer;
  return peer;
}

// setenv overwrites any inherited bus address, so later session-bus clients in this process, and
// any children started afterwards, use the private bus.
KeyringPeer::KeyringPeer() : owner_pid_(::getpid()), dir_(make_temp_dir("quenrift-keyring-")) {
  bus_address_ = start_bus(dir_, "");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
}

KeyringPeer::~KeyringPeer() {
  // A forked child that exits normally also runs this destructor; the pid check keeps that child
  // from stopping the parent's bus.
  if (::getpid() != owner_pid_) return;
  stop_bus(dir_);
}

// dir/pids holds the bus pid followed by the daemon pid; only the second one is returned.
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

KeyringMonitor::KeyringMonitor() {
  GError* error = nullptr;
  const std::string address = KeyringPeer::shared().bus_address();
  // Uses a separate connection because a connection that becomes a monitor can no longer make
  // ordinary calls.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("the keyring monitor could not connect: " + text);
  }
  connection_ = connection;
  // Resolves the unique name that owns the Secret Service, so that calls to either name, and
  // replies sent from it, can be matched.
  GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (owner == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("the keyring has no owner on the bus: " + text);
  }
  const gchar* unique = nullptr;
  // The (&s) format borrows the string from the variant, so it is copied into keyring_name_ before
  // the unref.
  g_variant_get(owner, "(&s)", &unique);
  keyring_name_ = unique;
  g_variant_unref(owner);

  // The filter is added before BecomeMonitor so that watched messages already pass through it. The
  // capture-less lambda converts to the C callback, with this as user data.
  filter_id_ = g_dbus_connection_add_filter(
      connection,
      [](GDBusConnection* from, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
        return static_cast<GDBusMessage*>(filter(from, message, incoming, self));
      },
      this, nullptr);
  const std::string to_keyring = "destination='" + keyring_name_ + "'";
  const std::string from_keyring = "sender='" + keyring_name_ + "'";
  // The rules watch calls to the well-known name and any message to or from the daemon's unique
  // name.
  const gchar* rules[] = {"destination='org.freedesktop.secrets'", to_keyring.c_str(), from_keyring.c_str(), nullptr};
  GVariant* became = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (became == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("the keyring monitor could not watch the bus: " + text);
  }
  g_variant_unref(became);
}

KeyringMonitor::~KeyringMonitor() {
  auto* connection = static_cast<GDBusConnection*>(connection_);
  g_dbus_connection_remove_filter(connection, filter_id_);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

void* KeyringMonitor::filter(void*, void* message, int incoming, void* self) {
  // The bus's own answers (to BecomeMonitor) go on; what the monitor watches goes nowhere else. The filter
  // owns the message.
  const char* sender = g_dbus_message_get_sender(static_cast<GDBusMessage*>(message));
  if (!incoming || (sender != nullptr && std::string_view(sender) == "org.freedesktop.DBus")) return message;
  // seen takes the lock because GDBus runs filters on its own thread, not on the test's thread.
  static_cast<KeyringMonitor*>(self)->seen(message);
  g_object_unref(message);
  return nullptr;
}

void KeyringMonitor::seen(void* raw) {
  auto* message = static_cast<GDBusMessage*>(raw);
  const char* sender = g_dbus_message_get_sender(message);
  const char* destination = g_dbus_message_get_destination(message);
  std::lock_guard lock(mutex_);
  // A call is stored under (sender, serial). The daemon's return or error names the caller as its
  // destination and carries the call's serial as its reply serial. For example, a call from :1.7
  // with serial 12 is erased by a reply to :1.7 with reply serial 12.
  switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
      if (sender == nullptr || destination == nullptr ||
          (std::string_view(destination) != "org.freedesktop.secrets" && destination != keyring_name_))
        return;
      ++calls_;
      waiting_[{sender, g_dbus_message_get_serial(message)}] = Call{std::chrono::steady_clock::now()};
      break;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case G_DBUS_MESSAGE_TYPE_ERROR:
      if (sender == nullptr || destination == nullptr || sender != keyring_name_) return;
      waiting_.erase({destination, g_dbus_message_get_reply_serial(message)});
      break;
    default:
      return;
  }
  // Waiters are woken only for counted calls and matched answers; every other message returns
  // earlier.
  changed_.notify_all();
}

int KeyringMonitor::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Returns true when count was reached, even if that happened just as cap ran out.
bool KeyringMonitor::wait_for_calls(int count, std::chrono::milliseconds cap) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, cap, [&] { return calls_ >= count; });
}

// monitor_ is built before this body runs, so every call the bus delivers after the SIGSTOP is
// seen.
SlowKeyring::SlowKeyring(std::chrono::milliseconds delay) : delay_(delay), pid_(KeyringPeer::shared().keyring_pid()) {
  if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the keyring daemon");
  scheduler_ = std::thread([this] { run(); });
}

// stop_ is set under the lock so the scheduler cannot miss the wake-up. SIGCONT is sent after
// join, so the scheduler cannot stop the daemon again afterwards.
SlowKeyring::~SlowKeyring() {
  {
    std::lock_guard lock(monitor_.mutex());
    stop_ = true;
  }
  monitor_.changed().notify_all();
  scheduler_.join();
  ::kill(pid_, SIGCONT);
}

void SlowKeyring::run() {
  using Clock = std::chrono::steady_clock;
  // The lock is held except inside the waits, so this thread and seen never touch the map at the
  // same time.
  std::unique_lock lock(monitor_.mutex());
  auto& waiting = monitor_.waiting();
  while (!stop_) {
    if (waiting.empty()) {
      monitor_.changed().wait(lock, [&] { return stop_ || !waiting.empty(); });
      continue;
    }
    // The call that has waited longest is let through once it has waited the delay.
    auto first = waiting.begin();
    // The map is ordered by (sender, serial), not by time, so finding the oldest call takes a full
    // scan.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->second.seen < first->second.seen) first = it;
    }
    // The key is copied because seen may erase the entry during the waits below, which would
    // invalidate `first`.
    const auto key = first->first;
    const auto due = first->second.seen + delay_;
    // For example, with a delay of 300 ms, a call seen at t=0 keeps the daemon stopped until t=300
    // ms, unless that call is answered sooner.
    if (Clock::now() < due) {
      monitor_.changed().wait_until(lock, due, [&] { return stop_ || !waiting.contains(key); });
      continue;
    }
    ::kill(pid_, SIGCONT);
    // Until it has answered that call (or, should it not, a generous while).
    monitor_.changed().wait_for(lock, std::chrono::seconds(10), [&] { return stop_ || !waiting.contains(key); });
    ::kill(pid_, SIGSTOP);
    waiting.erase(key);  // answered, or given up on
  }
}

// Each BareBus has its own directory and bus, separate from the shared peer's.
BareBus::BareBus(bool with_keyring) : dir_(make_temp_dir("quenrift-bus-")) {
  address_ = start_bus(dir_, with_keyring ? "" : " --without-keyring");
}

// Runs keyring-up with --keyring-only on an existing BareBus directory; the address that start_bus
// reads back is discarded.
void start_keyring_on(const fs::path& dir) { start_bus(dir, " --keyring-only"); }

BareBus::~BareBus() { stop_bus(dir_); }

}  // namespace desktop_test
