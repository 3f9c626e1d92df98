#pragma once
// Where command bodies and network work run: a worker pool for asynchronous command bodies and poller
// ticks, and a separate blocking pool for IMAP, SMTP and HTTPS exchanges. A body waits on its blocking job;
// keeping the pools apart means a body waiting for a job never holds the thread that job needs.

#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "runtime/thread_pool.hpp"

namespace desktop_lib::runtime {

// A blocking job that did not finish normally: it threw, or the runtime shut down before it ran.
struct Interrupted {
  bool operator==(const Interrupted&) const = default;
};

struct RuntimeLimits {
  std::size_t workers = 64;
  std::size_t blocking = 128;
};

class Runtime {
public:
  explicit Runtime(RuntimeLimits limits = {}) : blocking_(limits.blocking), workers_(limits.workers) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `body` on the worker pool. A body that throws ends there: the exception goes no further
  // (bodies answer their callers themselves and are expected to catch what they can report).
  void spawn(std::function<void()> body);

  // Runs `job` on the blocking pool and waits for it.
  template <class F>
    requires std::invocable<F&>
  auto run_blocking(F job) -> std::expected<std::invoke_result_t<F&>, Interrupted> {
    using R = std::invoke_result_t<F&>;
    using Outcome = std::expected<R, Interrupted>;
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = promise->get_future();
    blocking_.submit([promise, job = std::move(job)]() mutable {
      Outcome result = std::unexpected(Interrupted{});
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          result = Outcome();
        } else {
          result = Outcome(job());
        }
      } catch (...) {  // NOLINT(bugprone-empty-catch): the job ended abnormally; `result` says so
      }
      promise->set_value(std::move(result));
    });
    try {
      return outcome.get();
    } catch (const std::future_error&) {  // the job was dropped unrun
      return std::unexpected(Interrupted{});
    }
  }

  std::size_t worker_threads() { return workers_.thread_count(); }
  std::size_t blocking_threads() { return blocking_.thread_count(); }

private:
  // Declared first so it is destroyed last: workers still finishing may wait on blocking jobs.
  ThreadPool blocking_;
  ThreadPool workers_;
};

}  // namespace desktop_lib::runtime
