/*
 * A growing pool: submit queues a job and starts a thread when queued jobs outnumber idle threads,
 * up to the limit; workers take jobs in order, and the destructor lets them drain the queue before
 * joining.
 */
#include "runtime/thread_pool.hpp"

#include <algorithm>

namespace desktop_lib::runtime {

// A limit of 0 becomes 1, so the first job still gets a thread.
ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the threads out under the lock with stopping_ set keeps submit from adding threads
    // that would go unjoined.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Queued jobs beyond the idle threads need threads of their own.
    if (!stopping_ && queue_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
}

std::size_t ThreadPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Returns only when stopping and the queue is empty, so queued jobs run first.
    if (queue_.empty()) return;  // stopping, nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace desktop_lib::runtime
