#pragma once
// The loopback harness as end-to-end tests drive it: the executable started on a data directory, raw HTTP
// exchanges (so that tests can send any Host, Origin or path they like), and an event-stream reader.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktop_test {

// One exchange on a fresh connection: the request as given, the answer read until the server closes.
struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

class HarnessProcess {
public:
  // Starts the harness and waits for its "listening <port> <token>" line. Throws when it does not come.
  // `extra_args` are further options for the harness, such as "--secret-service".
  HarnessProcess(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& assets = {},
                 const std::vector<std::string>& extra_args = {});
  ~HarnessProcess();  // ends the process
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends `raw` (a whole request) and returns the answer.
  HttpAnswer exchange(const std::string& raw) const;
  // A POST with the token, the harness's own Host and a JSON body.
  HttpAnswer post(const std::string& target, const std::string& json_body) const;
  HttpAnswer get(const std::string& target) const;

private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// A reader of one window's event stream; `events` gives the data of every message so far.
class EventStreamClient {
public:
  // Returns once the harness has registered the stream (its ": connected" comment has arrived).
  EventStreamClient(const HarnessProcess& harness, const std::string& window);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  std::vector<std::string> events();
  // Waits until at least `count` messages have arrived (or `limit` passed) and returns them all.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
  bool has(std::string_view text);

  int fd_ = -1;
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

}  // namespace desktop_test
