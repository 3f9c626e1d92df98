#pragma once
// What one piece of work costs when it runs alone: in a child process of its own, so that its peak memory
// is its own. The benchmarks that serve a scripted server from this process run the client side here.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace bench {

struct ChildCost {
  double seconds = -1;  // wall time of the work, measured in the child; -1 when the child failed
  double peak_mb = -1;  // the child's peak resident memory
  // What the work itself added to it: the peak less what the child had resident when it started, which is
  // the parent's memory at the fork (a scripted server's whole script, for instance).
  double grown_mb = -1;
  bool ok = false;      // what the work answered
};

// This process's resident memory now, in KiB (0 when it cannot be read).
inline double resident_kib() {
  double kib = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    std::fclose(status);
  }
  return kib;
}

// `work` returns whether it did what it should.
template <class Work>
ChildCost cost_in_child(Work&& work) {
  int result_pipe[2];
  if (::pipe(result_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result_pipe[0]);
    ::malloc_trim(0);  // what the parent freed and the allocator kept would serve the work unseen
    const double resident_at_start = resident_kib();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double result[3] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                              ok ? 1.0 : 0.0, resident_at_start};
    (void)!::write(result_pipe[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  double result[3] = {-1, 0, 0};
  const bool answered = ::read(result_pipe[0], result, sizeof result) == sizeof result;
  ::close(result_pipe[0]);
  int status = 0;
  rusage usage{};
  ChildCost cost;
  if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answered) {
    cost.seconds = result[0];
    cost.ok = result[1] != 0;
    cost.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cost.grown_mb = (static_cast<double>(usage.ru_maxrss) - result[2]) / 1024.0;
  }
  return cost;
}

}  // namespace bench
