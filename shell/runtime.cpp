// The shared asynchronous run time: a pool of worker threads, made on first
// use and kept for the life of the process. An update check may wait on the
// network for ever, so a task never waits for a free worker: when none is
// idle, the pool grows by one. When the system cannot start that thread, the
// task is not taken and the caller gets the reason.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/shell.h"

namespace pelro::trellis {

namespace {

class ThreadPool {
 public:
  // Starts up to `count` workers; fewer when the system refuses threads (the
  // pool grows later, as tasks need it).
  explicit ThreadPool(unsigned count) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < count; ++i) {
      if (!add_worker()) break;
    }
  }
  [[nodiscard]] std::expected<void, std::string> post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (idle_ <= queue_.size()) {
        // No idle worker for this task: it needs a new one, or it might wait
        // for ever behind tasks that never end.
        if (auto added = add_worker(); !added) return std::unexpected("cannot start a thread: " + added.error());
      }
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return {};
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Called with the lock held. Workers live until the process ends. The
  // error is the system's reason when the thread cannot be started.
  [[nodiscard]] std::expected<void, std::string> add_worker() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().message());
    }
    ++threads_;
    ++idle_;
    return {};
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

std::expected<void, std::string> spawn(std::function<void()> task) { return pool().post(std::move(task)); }

std::size_t run_time_threads() { return pool().size(); }

}  // namespace pelro::trellis
