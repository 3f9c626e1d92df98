#pragma once
// Peers the network tests talk to, all on loopback (scripts in tests/peers/):
//   - test_pki(): a throw-away CA and server certificate, trusted by this process through SSL_CERT_FILE;
//   - DovecotPeer: a real IMAP server (tests/peers/dovecot-up) with plain, STARTTLS and implicit TLS ports;
//   - ScriptedServer: a one-connection fake server that plays C:/S: lines, for faults no real server makes.
// Failures to set a peer up throw std::runtime_error, which GoogleTest reports as a failed test.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenrift_test {

inline constexpr char kAlice[] = "alice@example.test";
inline constexpr char kAlicePassword[] = "alice-pw";
inline constexpr char kAliceToken[] = "tok-alice";
inline constexpr char kBob[] = "bob@example.test";
inline constexpr char kBobPassword[] = "bob-pw";
inline constexpr char kCarol[] = "carol@example.test";  // has a token but no password
inline constexpr char kCarolToken[] = "tok-carol";
// Scratch mailboxes "box1@example.test" … "box32@example.test", one per test that fills a mailbox.
inline std::string scratch_user(int n) { return "box" + std::to_string(n) + "@example.test"; }
inline constexpr char kScratchPassword[] = "box-pw";

struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_file;        // the test CA; SSL_CERT_FILE points here
  std::filesystem::path server_cert;    // signed by ca_file, for DNS:localhost and IP:127.0.0.1 only
  std::filesystem::path server_key;
  std::filesystem::path other_ca_file;  // a CA that signed nothing
};

// Made on first use in a fresh temporary directory (removed at exit, like the Dovecot directory, unless
// QUENRIFT_KEEP_PEER_DIRS is set in the environment); also sets SSL_CERT_FILE to ca_file
// so that code using OpenSSL's default verify paths trusts the test CA.
const TestPki& test_pki();

// A port on 127.0.0.1 on which nothing listens (free when asked; connections to it are refused).
std::uint16_t unused_port();

// A private Dovecot for this process, listening on 127.0.0.1 and 127.0.0.2. Users: kAlice/kAlicePassword,
// kBob/kBobPassword; bearer tokens (XOAUTH2, OAUTHBEARER): kAlice/kAliceToken, kCarol/kCarolToken.
// Folders INBOX, Drafts, Sent, Junk, Trash, Archive with their special uses.
class DovecotPeer {
public:
  // Started on first use on free ports; stopped when the process exits (and, should the process die
  // without exiting, by a watcher that notices within about a second).
  static DovecotPeer& shared();

  std::uint16_t imap_port() const { return imap_port_; }    // plain, STARTTLS offered
  std::uint16_t imaps_port() const { return imaps_port_; }  // implicit TLS
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path config_file() const { return dir_ / "dovecot.conf"; }

  // Every line clients sent since start or the last clear_rawlog(), without the line end (SASL responses
  // included), connection by connection in the order the connections started, each line once. Lines
  // sent inside TLS before login (after STARTTLS, and on the implicit TLS port) cannot be shown and are
  // left out; after login every line is there.
  std::vector<std::string> client_commands();
  void clear_rawlog();

  // The bytes the server sent on all of `user`'s IMAP sessions so far (after login, as the server counts
  // them when a session ends), once every session that logged in has ended: take the difference of two
  // calls to count what the work between them cost.
  std::uint64_t bytes_sent_to(const std::string& user);

  // Stores raw_message in the user's mailbox (doveadm save). Throws on failure.
  void deliver(const std::string& user, const std::string& mailbox, const std::string& raw_message);

  // Writes messages straight into the user's Maildir folder ("INBOX" or a folder name), fast enough for
  // thousands; `flags` per message are Maildir letters ("S" seen, "F" flagged, "T" deleted). The server
  // indexes them on the next SELECT. Throws on failure.
  struct StoredMessage {
    std::string raw;
    std::string flags;
  };
  void fill_maildir(const std::string& user, const std::string& folder, const std::vector<StoredMessage>& messages);

  // Replaces DIR/extra.conf (read after the main configuration) and reloads; returns once new
  // connections see the new configuration. An empty text restores the default. Throws when the
  // configuration is refused.
  void set_extra_config(const std::string& text);

  // Runs `doveadm -c CONF args...` and returns its standard output; throws on a non-zero exit.
  // Example: doveadm({"mailbox", "status", "-u", kAlice, "messages", "Drafts"}) → "Drafts messages=1\n".
  std::string doveadm(const std::vector<std::string>& args);

  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;
  ~DovecotPeer();

private:
  DovecotPeer();
  void start();
  void stop();

  int owner_pid_;
  std::filesystem::path dir_;
  std::uint16_t imap_port_ = 0;
  std::uint16_t imaps_port_ = 0;
  int config_generation_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::uintmax_t> rawlog_cleared_at_;  // file name → bytes already cleared
};

struct ScriptedServerOptions {
  bool implicit_tls = false;  // TLS handshake right after accepting (test_pki() server certificate)
  std::chrono::milliseconds timeout{5000};  // for each client line awaited, and for the final reading
};

// A fake server on 127.0.0.1 (ephemeral port) that accepts one connection and plays a script, one step
// per line (blanks around a line are ignored, empty lines skipped):
//   S: text      send text and CRLF; "{tag}" becomes the last captured tag; "\r", "\n" and "\\" are
//                escapes, so one step can send several lines in one write
//   S-: text     the same without the CRLF
//   C: pattern   read one client line (up to CRLF) and compare: "{tag} " at the start captures the
//                client's first token as the tag, "{any}" at the end matches any rest, "{tag}"
//                elsewhere is the last captured tag, anything else must be equal. A mismatch, a
//                time-out or a closed connection is recorded in errors() and the server hangs up.
//   !starttls    server-side TLS handshake on the connection now
//   !close       hang up now (without a TLS close_notify); the script ends
//   !sleep MS    pause
//   !trickle MS  from here on send one byte at a time, MS before each byte (0: whole steps again)
//   !silence     send nothing more; the script ends
//   !hold        pause until the test calls release() (at once if it already has)
//   !deaf        read and send nothing more until the client hangs up or the server is destroyed, so that
//                what the client writes fills the socket buffers and stays there; the script ends.
//                last_input() tells when the last of it arrived
// After the script the server keeps reading and recording client lines until the client closes or
// `timeout` passes, then closes. Every line the client sent is recorded in order.
class ScriptedServer {
public:
  using Options = ScriptedServerOptions;

  explicit ScriptedServer(std::string script, Options options = {});
  ~ScriptedServer();  // stops the server (also when no client ever connected) and joins its thread
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const;
  // Lets every `!hold` step, now and later, go on.
  void release();
  // While `!deaf`: when bytes last arrived in the connection's receive queue (noted every few ms).
  std::chrono::steady_clock::time_point last_input();

  // Both wait for the server to finish (at most timeout plus a margin, then they stop it).
  std::vector<std::string> client_lines();
  std::vector<std::string> errors();  // empty when the client followed the script
  // How long the client took to hang up once the script had sent its last (`!silence` or the end of the
  // script); empty when the server hung up first or the client never did. Measured where the server
  // stops sending, so that however slowly a busy machine runs the exchange before, a client that waits
  // one time-out shows one here.
  std::optional<std::chrono::steady_clock::duration> quiet_until_hang_up();

private:
  struct State;
  void finish();
  std::unique_ptr<State> state_;
};

}  // namespace quenrift_test
