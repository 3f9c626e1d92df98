#pragma once
// A second real IMAP server for the tests beside Dovecot: GNU Mailutils imap4d (tests/peers/imap4d-up),
// on 127.0.0.1, plain IMAP. Unlike Dovecot it announces neither MOVE nor UIDPLUS, refuses a wrong
// password without a response code, and lists its folders without special-use attributes.
// Failures to set it up throw std::runtime_error, which GoogleTest reports as a failed test.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quenrift_test {

// Users: alice@example.test / alice-pw, bob@example.test / bob-pw, box1 … box8@example.test / box-pw, each
// with the folders INBOX, Drafts, Sent, Junk, Trash and Archive.
class Imap4dPeer {
public:
  // Started on first use on a free port; stopped when the process exits (and, should the process die
  // without exiting, by a watcher that notices within about a second).
  static Imap4dPeer& shared();

  std::uint16_t imap_port() const { return imap_port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Every command line clients sent since start or the last clear_commands(), tag included, in the order
  // the server logged them.
  std::vector<std::string> client_commands();
  void clear_commands();

  // Puts raw_message (CRLF or LF line ends) into the user's folder ("alice", "INBOX"); the server sees it
  // at the next SELECT. `flags` are Maildir letters ("S" seen, "F" flagged, "T" deleted).
  void deliver(const std::string& user, const std::string& folder, const std::string& raw_message,
               const std::string& flags = "");
  // The number of messages in the user's folder, read from the disk.
  std::size_t stored_count(const std::string& user, const std::string& folder) const;

  Imap4dPeer(const Imap4dPeer&) = delete;
  Imap4dPeer& operator=(const Imap4dPeer&) = delete;
  ~Imap4dPeer();

private:
  Imap4dPeer();

  int owner_pid_;
  std::filesystem::path dir_;
  std::uint16_t imap_port_ = 0;
  std::uintmax_t log_cleared_at_ = 0;
  std::mutex mutex_;
};

}  // namespace quenrift_test
