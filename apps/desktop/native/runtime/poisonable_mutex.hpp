#pragma once
// A mutex that becomes unusable once a holder's scope is left by an exception: the data it guards may
// be half-changed, so later users are told (lock() gives nothing) instead of reading it. The poison is
// permanent for the life of the mutex.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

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

  // Blocks until the mutex is free. The held lock, or nothing (the mutex released again at once) when
  // an earlier holder ended abnormally.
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

// A value reachable only through a PoisonableMutex.
template <class T>
class Poisonable {
public:
  class Locked {
  public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

  private:
    friend class Poisonable;
    Locked(PoisonableMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    PoisonableMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  std::optional<Locked> lock() {
    auto guard = mutex_.lock();
    if (!guard) return std::nullopt;
    return Locked(std::move(*guard), value_);
  }

  bool poisoned() const { return mutex_.poisoned(); }

private:
  PoisonableMutex mutex_;
  T value_;
};

}  // namespace desktop_lib
