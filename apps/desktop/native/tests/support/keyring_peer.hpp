#pragma once
// A private session bus with an unlocked gnome-keyring on it (tests/peers/keyring-up), for the tests of
// the secret store against the real Secret Service. Started on first use; this process's
// DBUS_SESSION_BUS_ADDRESS then points at it, so it must be started before anything in the process
// talks to the session bus. Stopped when the process exits (or, should it die, by a watcher).
// Failures to start throw std::runtime_error.

#include <filesystem>
#include <string>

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

// A session bus on which nothing offers the Secret Service (with_keyring: a keyring of its own, unlocked as
// keyring-up starts it, does); stopped when the object goes away.
class BareBus {
public:
  explicit BareBus(bool with_keyring = false);
  ~BareBus();
  BareBus(const BareBus&) = delete;
  BareBus& operator=(const BareBus&) = delete;
  const std::string& address() const { return address_; }

private:
  std::filesystem::path dir_;
  std::string address_;
};

// Runs a shell command line and gives its exit status and combined output.
struct CommandOutput {
  int status;
  std::string output;
};
CommandOutput run_shell(const std::string& command_line);

}  // namespace desktop_test
