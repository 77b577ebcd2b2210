// Waiting for a state with a deadline, and the names of a process's threads
// (to tell that a named thread has ended).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarn::testing {

// Polls CONDITION until it holds (true) or DEADLINE passes (false).
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The names of the threads of process PID (this process by default), as the
// system keeps them (at most 15 bytes).
inline std::vector<std::string> thread_names(pid_t pid = getpid()) {
  std::vector<std::string> names;
  std::error_code ec;
  auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// How many threads of PID carry a name that begins with PREFIX.
inline size_t threads_named(const std::string& prefix, pid_t pid = getpid()) {
  size_t count = 0;
  for (const auto& name : thread_names(pid)) count += name.starts_with(prefix) ? 1 : 0;
  return count;
}

// True when process PID is gone, or a zombie that nobody reaps (a
// container's first process may not).
inline bool process_ended(int64_t pid) {
  std::ifstream stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// How many threads this process runs, and how many descriptors it holds open:
// what a job that leaks on every start and stop makes grow.
inline size_t thread_count() { return thread_names().size(); }
inline size_t descriptor_count() {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace tarn::testing
