#pragma once
// A mutex that becomes unusable once a holder's scope is left by an exception: the data it guards may
// be half-changed, so later users are told (lock() gives nothing) instead of reading it.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace desktop_lib {

class PoisonableMutex {
public:
  class Guard {
  public:
    explicit Guard(PoisonableMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

  private:
    PoisonableMutex* owner_;
    int exceptions_;
  };

  // The held lock, or nothing when an earlier holder ended abnormally.
  std::optional<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Guard>(std::in_place, *this);
  }

  bool poisoned() const { return poisoned_.load(); }

private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace desktop_lib
