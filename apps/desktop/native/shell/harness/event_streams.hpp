#pragma once
// The harness's server-sent event streams: any number of open streams per window label, each with its own
// queue, filled by emits from any thread without blocking and drained by the stream's connection thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_lib::shell::harness {

class EventStreams {
public:
  class Stream {
  public:
    // The next message (JSON text for one "data:" line), or none when `wait` passed without one. A stream
    // that fell too far behind is closed; `closed` then says so.
    std::optional<std::string> next(std::chrono::milliseconds wait);
    bool closed();

  private:
    friend class EventStreams;
    explicit Stream(std::string label) : label_(std::move(label)) {}
    void push(const std::string& message);
    void close();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closed_ = false;
  };

  std::shared_ptr<Stream> open(std::string label);
  void close(const std::shared_ptr<Stream>& stream);
  // `label` none: every open stream.
  void publish(std::optional<std::string_view> label, const std::string& message);

private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace desktop_lib::shell::harness
