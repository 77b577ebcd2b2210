// Elastic thread pools for blocking work. Command bodies block for seconds
// (server calls, downloads, long polls), so a pool grows a thread whenever no
// worker is idle, up to a generous cap, and idle workers end after a while.
// A few slow jobs therefore never starve the others, even on two cores.
// A job runs with the file rights of whoever handed it over, whichever
// worker takes it and whatever that worker ran before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "platform/file_identity.hpp"

namespace tarn {

class TaskPool {
 public:
  TaskPool(std::string name, size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues JOB, to run with the calling thread's file identity. A fault
  // escaping it is written to standard error and ends that job only.
  void submit(std::function<void()> job);
  // Queues JOB to run with IDENTITY's file rights. When the system refuses
  // them, REFUSED runs in its place (on the worker, with its rights as they
  // are, so it must touch no file); without one the job is dropped with a line
  // on standard error.
  void submit_as(const platform::FileIdentity& identity, std::function<void()> job,
                 std::function<void()> refused = nullptr);

 private:
  struct Job {
    platform::FileIdentity identity;
    std::function<void()> work;
    std::function<void()> refused;
  };
  void worker();

  std::string name_;
  size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// The pool that runs asynchronous commands.
TaskPool& command_pool();
// The separate pool for blocking calls that must not hold a command worker (chat).
TaskPool& blocking_pool();
// The pool where a synchronous command's body runs, while the window's thread
// waits for it, when the body takes rights other than that thread's own (a
// player's): the window's thread never takes them.
TaskPool& sync_pool();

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
