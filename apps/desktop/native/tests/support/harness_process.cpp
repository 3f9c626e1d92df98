/*
 * Starts the harness executable for end-to-end tests and talks raw HTTP to it over loopback. The
 * constructor forks and execs the harness with its stdout on a pipe, and takes the port and token
 * from its first line. exchange, post and get each open a fresh connection, send one request and
 * read until the server closes; parse_answer then splits those bytes into status, lower-cased
 * headers and body. EventStreamClient keeps one connection open while a reader thread appends
 * every byte under a mutex, and events extracts the completed data messages from that buffer.
 */
#include "harness_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace desktop_test {
namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to the harness");
  }
  return fd;
}

// Loops because send may write only part of the buffer. An error or a zero return stops the loop
// with the rest unsent, and MSG_NOSIGNAL avoids SIGPIPE when the peer has closed.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The status comes from offsets 9 to 11, as in "HTTP/1.1 404 Not Found". Input under 12 bytes, or
// with no blank line after the head, gives status 0 and nothing else. The body is the rest as
// received, with no transfer decoding.
HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // Only leading spaces are removed; a value made only of spaces becomes empty, because find
    // gives npos and erase then takes everything.
    value.erase(0, value.find_first_not_of(' '));
    answer.headers.emplace_back(name, value);
  }
  answer.body = raw.substr(head_end + 4);
  return answer;
}

}  // namespace

// Returns the first header whose name matches exactly, so `name` must be given in lower case.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

HarnessProcess::HarnessProcess(const std::filesystem::path& data_dir,
                               const std::optional<std::filesystem::path>& assets,
                               const std::vector<std::string>& extra_args) {
  // dup2 gives the child a STDOUT copy without O_CLOEXEC, so that is the only end of the pipe that
  // survives execv.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args{QUENRIFT_HARNESS_PATH, "--data-dir", data_dir.string()};
  if (assets) {
    args.emplace_back("--assets");
    args.push_back(assets->string());
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // Built before forking: the child of a threaded process only calls async-signal-safe functions.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child only redirects stdout and execs; if execv fails it calls _exit with 127, so no
  // destructors run in the child.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Reads until a newline arrives, waiting at most 20 s for each chunk; a timeout, EOF or read
  // error ends the loop with whatever has come.
  std::string line;
  pollfd waiting{.fd = out[0], .events = POLLIN, .revents = 0};
  while (line.find('\n') == std::string::npos && ::poll(&waiting, 1, 20000) == 1) {
    char chunk[256];
    ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  std::istringstream words(line);
  std::string word;
  unsigned port = 0;
  // Any other first line, including none at all from a child that already exited, makes this kill
  // and reap the child before throwing, so no process is left behind.
  if (!(words >> word >> port >> token_) || word != "listening") {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the harness did not start: \"" + line + "\"");
  }
  port_ = static_cast<std::uint16_t>(port);
}

// Returns only after the harness has exited, because waitpid blocks until then.
HarnessProcess::~HarnessProcess() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Blocks until the server closes the connection or recv fails.
HttpAnswer HarnessProcess::exchange(const std::string& raw) const {
  int fd = connect_loopback(port_);
  send_all(fd, raw);
  std::string received;
  char chunk[8192];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    received.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return parse_answer(received);
}

HttpAnswer HarnessProcess::post(const std::string& target, const std::string& json_body) const {
  return exchange("POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Quenrift-Token: " + token_ +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) +
                  "\r\n\r\n" + json_body);
}

HttpAnswer HarnessProcess::get(const std::string& target) const {
  return exchange("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Quenrift-Token: " + token_ + "\r\n\r\n");
}

// The token goes in the query string here, not in the header that post and get use.
EventStreamClient::EventStreamClient(const HarnessProcess& harness, const std::string& window) {
  fd_ = connect_loopback(harness.port());
  send_all(fd_, "GET /__quenrift/events?window=" + window + "&token=" + harness.token() +
                    " HTTP/1.1\r\nHost: " + harness.host() + "\r\nAccept: text/event-stream\r\n\r\n");
  reader_ = std::thread([this] {
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
      std::lock_guard lock(mutex_);
      received_.append(chunk, static_cast<std::size_t>(got));
    }
  });
  for (int i = 0; i < 1000 && !has(": connected\n\n"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!has(": connected\n\n")) throw std::runtime_error("the event stream did not open");
}

// shutdown makes the reader's blocked recv return, so join cannot hang. The descriptor is closed
// only after join, so the thread never reads from a closed descriptor.
EventStreamClient::~EventStreamClient() {
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

bool EventStreamClient::has(std::string_view text) {
  std::lock_guard lock(mutex_);
  return received_.find(text) != std::string::npos;
}

std::vector<std::string> EventStreamClient::events() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> data;
  // A message is the text from "\ndata: " (7 bytes) up to the next blank line; for example
  // "\ndata: {\"a\":1}\n\n" gives {"a":1}. A message whose blank line has not arrived yet ends the
  // scan, so later messages wait for it too.
  for (std::size_t at = received_.find("\ndata: "); at != std::string::npos; at = received_.find("\ndata: ", at + 1)) {
    auto end = received_.find("\n\n", at + 1);
    if (end == std::string::npos) break;  // not complete yet
    data.push_back(received_.substr(at + 7, end - at - 7));
  }
  return data;
}

// Polls every 10 ms and can return fewer than count messages if the deadline passes, so callers
// check the size.
std::vector<std::string> EventStreamClient::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (events().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return events();
}

}  // namespace desktop_test
