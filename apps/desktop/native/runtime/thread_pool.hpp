#pragma once
// A pool of threads that grows on demand up to a limit: a job that finds no idle thread gets a new one
// while the limit allows, otherwise it waits in the queue. Jobs that block (on the network, or on a job of
// another pool) therefore do not starve each other until the limit is reached.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop_lib::runtime {

class ThreadPool {
public:
  explicit ThreadPool(std::size_t max_threads);
  // Runs the queued jobs, then joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `job` must not throw; callers wrap it.
  void submit(std::function<void()> job);

  std::size_t thread_count();

private:
  void work();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace desktop_lib::runtime
