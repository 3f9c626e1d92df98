#pragma once
// What one piece of work costs when it runs alone: in a child process of its own, so that its peak memory
// is its own. The benchmarks that serve a scripted server from this process run the client side here.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace bench {

struct ChildCost {
  double seconds = -1;  // wall time of the work, measured in the child; -1 when the child failed
  double peak_mb = -1;  // the child's peak resident memory
  bool ok = false;      // what the work answered
};

// `work` returns whether it did what it should.
template <class Work>
ChildCost cost_in_child(Work&& work) {
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result_pipe[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double result[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                              ok ? 1.0 : 0.0};
    (void)!::write(result_pipe[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  double result[2] = {-1, 0};
  const bool answered = ::read(result_pipe[0], result, sizeof result) == sizeof result;
  ::close(result_pipe[0]);
  int status = 0;
  rusage usage{};
  ChildCost cost;
  if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answered) {
    cost.seconds = result[0];
    cost.ok = result[1] != 0;
    cost.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  return cost;
}

}  // namespace bench
