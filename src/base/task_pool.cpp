#include "base/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/thread.hpp"

namespace tarn {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

TaskPool::TaskPool(std::string name, size_t max_threads) : name_(std::move(name)), max_threads_(max_threads) {}

void TaskPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker(); }).detach();
}

void TaskPool::worker() {
  platform::name_this_thread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    platform::run_guarded(name_, job);
    job = nullptr;  // what the job holds goes before the worker waits again
    lock.lock();
  }
}

// The pools live for the whole process (never destroyed: detached workers may
// still be running when the program exits).
TaskPool& command_pool() {
  static TaskPool* pool = new TaskPool("tarn-command", 128);
  return *pool;
}

TaskPool& blocking_pool() {
  static TaskPool* pool = new TaskPool("tarn-blocking", 128);
  return *pool;
}

bool parallel_for(const std::string& name, size_t count, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};  // set by a fault: the remaining items are left undone
  auto work = [&] {
    while (!stop.load()) {
      size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (!platform::run_guarded(name, [&] { body(i); })) stop.store(true);
    }
  };
  size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    helpers.emplace_back([&] {
      platform::name_this_thread(name);
      work();
    });
  }
  work();  // the caller's thread takes its share, keeping its own name
  for (auto& helper : helpers) helper.join();
  return !stop.load();
}

}  // namespace tarn
