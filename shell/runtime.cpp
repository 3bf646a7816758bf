// The shared asynchronous run time: a fixed pool of worker threads, made on
// first use and kept for the life of the process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace pelro::trellis {

namespace {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    for (auto& w : workers_) w.detach();  // workers live until the process ends
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
};

ThreadPool& pool() {
  // Leaked on purpose: detached workers may still run while the process exits.
  static ThreadPool* instance = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().post(std::move(task)); }

}  // namespace pelro::trellis
