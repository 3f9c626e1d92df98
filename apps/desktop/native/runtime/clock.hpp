#pragma once
// Time as the poller and the attachment sweep see it. The program uses the system clock; tests use a
// manual clock that moves only when told, so a 60-second wait costs nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace desktop_lib::runtime {

class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
  std::chrono::system_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

class ManualClock final : public Clock {
public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {}) : now_(start) {}
  std::chrono::system_clock::time_point now() override;
  // Returns once the clock has been advanced past the end of the sleep.
  void sleep_for(std::chrono::milliseconds duration) override;
  void advance(std::chrono::milliseconds duration);
  // How many threads are sleeping now: lets a test advance only once a sleeper is there.
  int sleepers();

private:
  std::mutex mutex_;
  std::condition_variable moved_;
  std::chrono::system_clock::time_point now_;
  int sleepers_ = 0;
};

}  // namespace desktop_lib::runtime
