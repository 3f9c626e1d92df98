/*
 * A real clock for the program and a manual one whose time moves only through advance, waking each
 * sleeper once it reaches that sleeper's end.
 */
#include "runtime/clock.hpp"

#include <thread>

namespace desktop_lib::runtime {

std::chrono::system_clock::time_point SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::chrono::system_clock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The end is fixed from the clock's time at the call: at 10 s a 5 s sleep ends at 15 s, so
  // advance(3 s) leaves it asleep and a further advance(2 s) wakes it.
  const auto until = now_ + duration;
  ++sleepers_;
  moved_.notify_all();
  moved_.wait(lock, [&] { return now_ >= until; });
  --sleepers_;
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  moved_.notify_all();
}

int ManualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace desktop_lib::runtime
