// The shared asynchronous run time: a pool of worker threads, made on first
// use and kept for the life of the process. An update check may wait on the
// network for ever, so a task never waits for a free worker: when none is
// idle, the pool grows by one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/shell.h"

namespace pelro::trellis {

namespace {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned count) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < count; ++i) add_worker();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (idle_ < queue_.size()) add_worker();
    }
    ready_.notify_one();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Called with the lock held. Workers live until the process ends.
  void add_worker() {
    ++threads_;
    ++idle_;
    std::thread([this] { work(); }).detach();
  }
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
      }
      task();
      std::lock_guard lock(mutex_);
      ++idle_;
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

ThreadPool& pool() {
  // Leaked on purpose: detached workers may still run while the process exits.
  static ThreadPool* instance = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().post(std::move(task)); }

std::size_t run_time_threads() { return pool().size(); }

}  // namespace pelro::trellis
