// Elastic thread pools for blocking work. Command bodies block for seconds
// (server calls, downloads, long polls), so a pool grows a thread whenever no
// worker is idle, up to a generous cap, and idle workers end after a while.
// A few slow jobs therefore never starve the others, even on two cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace tarn {

class TaskPool {
 public:
  TaskPool(std::string name, size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues JOB. A fault escaping it is written to standard error and ends
  // that job only.
  void submit(std::function<void()> job);

 private:
  void worker();

  std::string name_;
  size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// The pool that runs asynchronous commands.
TaskPool& command_pool();
// The separate pool for blocking calls that must not hold a command worker (chat).
TaskPool& blocking_pool();

// Runs BODY(i) for every i below COUNT on up to one thread per core (named
// NAME), and returns once all are done: the caller owns the threads and joins
// them. A fault in one BODY is written to standard error and stops the items
// not yet started; the answer is then false.
bool parallel_for(const std::string& name, size_t count, const std::function<void(size_t)>& body);

// Runs F on the blocking pool and waits for its result.
template <class F>
auto run_blocking(F f) -> decltype(f()) {
  using Result = decltype(f());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(f));
  auto result = task->get_future();
  blocking_pool().submit([task] { (*task)(); });
  return result.get();
}

}  // namespace tarn
