/*
 * Fans messages out to per-label queues: publish holds the registry lock while it pushes into each
 * matching stream under that stream's own lock, and a reader's next waits only on its stream.
 * close marks a stream closed before dropping it, so a waiting reader wakes.
 */
#include "shell/harness/event_streams.hpp"

#include <algorithm>

namespace desktop_lib::shell::harness {
namespace {

// A page that stops reading must not make the harness hold its events without end.
constexpr std::size_t kMaxQueued = 10000;

}  // namespace

std::optional<std::string> EventStreams::Stream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  // Messages queued before a close are still handed out; none comes only once the queue is empty.
  if (queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool EventStreams::Stream::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventStreams::Stream::push(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A push that finds 10000 unread messages closes the stream and drops its whole queue, so next
    // returns none at once and closed reports true.
    if (queue_.size() == kMaxQueued) {
      closed_ = true;
      queue_.clear();
    } else {
      queue_.push_back(message);
    }
  }
  ready_.notify_all();
}

void EventStreams::Stream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::shared_ptr<EventStreams::Stream> EventStreams::open(std::string label) {
  auto stream = std::shared_ptr<Stream>(new Stream(std::move(label)));
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  stream->close();
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void EventStreams::publish(std::optional<std::string_view> label, const std::string& message) {
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_)
    if (!label || stream->label_ == *label) stream->push(message);
}

}  // namespace desktop_lib::shell::harness
