#pragma once
// A private session bus with an unlocked gnome-keyring on it (tests/peers/keyring-up), for the tests of
// the secret store against the real Secret Service. Started on first use; this process's
// DBUS_SESSION_BUS_ADDRESS then points at it, so it must be started before anything in the process
// talks to the session bus. Stopped when the process exits (or, should it die, by a watcher).
// Failures to start throw std::runtime_error.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace desktop_test {

class KeyringPeer {
public:
  static KeyringPeer& shared();

  const std::string& bus_address() const { return bus_address_; }
  // The keyring daemon's process, for tests that stop it (SIGSTOP) to play a keyring that hangs.
  int keyring_pid() const;

  KeyringPeer(const KeyringPeer&) = delete;
  KeyringPeer& operator=(const KeyringPeer&) = delete;
  ~KeyringPeer();

private:
  KeyringPeer();
  int owner_pid_;
  std::filesystem::path dir_;
  std::string bus_address_;
};

// Stops the shared keyring daemon (SIGSTOP) for its lifetime: the Secret Service's name stays owned and the
// bus delivers calls, but nothing answers them. Resumes it (SIGCONT) when it goes.
class StoppedKeyring {
public:
  StoppedKeyring();
  ~StoppedKeyring();
  StoppedKeyring(const StoppedKeyring&) = delete;
  StoppedKeyring& operator=(const StoppedKeyring&) = delete;

private:
  int pid_;
};

// Watches the shared bus for the calls made to the keyring daemon and its answers (a monitor connection of
// its own, as dbus-monitor makes). Calls are counted from its start.
class KeyringMonitor {
public:
  KeyringMonitor();
  ~KeyringMonitor();
  KeyringMonitor(const KeyringMonitor&) = delete;
  KeyringMonitor& operator=(const KeyringMonitor&) = delete;

  // How many calls to the keyring have been seen.
  int calls() const;
  // Waits until at least `count` calls have been seen; false when `cap` passed first.
  bool wait_for_calls(int count, std::chrono::milliseconds cap) const;

  struct Call {
    std::chrono::steady_clock::time_point seen;
    bool answered = false;
  };
  // Calls still waiting for their answer, by (sender, serial); the monitor's own lock must be held.
  std::map<std::pair<std::string, unsigned>, Call>& waiting() { return waiting_; }
  std::mutex& mutex() const { return mutex_; }
  std::condition_variable& changed() const { return changed_; }

private:
  static void* filter(void* connection, void* message, int incoming, void* self);
  void seen(void* message);

  void* connection_ = nullptr;
  unsigned filter_id_ = 0;
  std::string keyring_name_;  // the daemon's unique name on the bus
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int calls_ = 0;
  std::map<std::pair<std::string, unsigned>, Call> waiting_;
};

// The shared keyring daemon made slow: it is stopped (SIGSTOP) and let go (SIGCONT) only once a call has
// waited `delay` since the bus delivered it, until that call is answered; so every call takes at least
// `delay`, and calls made together wait together. The schedule follows the calls the monitor sees, not a
// clock of its own. Resumes the daemon for good when it goes.
class SlowKeyring {
public:
  explicit SlowKeyring(std::chrono::milliseconds delay);
  ~SlowKeyring();
  SlowKeyring(const SlowKeyring&) = delete;
  SlowKeyring& operator=(const SlowKeyring&) = delete;

  int calls() const { return monitor_.calls(); }

private:
  void run();

  std::chrono::milliseconds delay_;
  int pid_;
  KeyringMonitor monitor_;
  bool stop_ = false;  // under the monitor's lock
  std::thread scheduler_;
};

// A session bus on which nothing offers the Secret Service (with_keyring: a keyring of its own, unlocked as
// keyring-up starts it, does); stopped when the object goes away.
class BareBus {
public:
  explicit BareBus(bool with_keyring = false);
  ~BareBus();
  BareBus(const BareBus&) = delete;
  BareBus& operator=(const BareBus&) = delete;
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

private:
  std::filesystem::path dir_;
  std::string address_;
};

// Starts a keyring daemon, unlocked as keyring-up starts it, on the bus a BareBus() without one made in `dir`,
// with this process's environment (GNOME_KEYRING_TEST_PROMPTER names the prompter it asks to unlock a
// keyring). May be called from another process than the BareBus's. Throws when it does not start.
void start_keyring_on(const std::filesystem::path& dir);

// Runs a shell command line and gives its exit status and combined output.
struct CommandOutput {
  int status;
  std::string output;
};
CommandOutput run_shell(const std::string& command_line);

}  // namespace desktop_test
