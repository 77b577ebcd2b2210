// Threads of the program: named ones for long jobs, and a fault boundary that
// turns an escaped exception into one line on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "core/result.hpp"

namespace tarn::platform {

// Runs BODY; an exception escaping it is written as one line to standard error
// ("internal fault in WHERE: what") and swallowed. Returns false on a fault.
bool run_guarded(const std::string& where, const std::function<void()>& body);

// Starts a detached thread named NAME (the system keeps at most 15 bytes of it;
// the full name is used in fault messages). A fault ends only that thread.
// False when the system could not create the thread (BODY then never runs).
bool spawn_named(const std::string& name, std::function<void()> body);

// The same, answering the system's error text when the thread could not be
// created (a command that starts a thread answers it).
Status start_named(const std::string& name, std::function<void()> body);

// Runs BODY on a new thread with the given stack size and waits for it.
// Returns false when the thread could not be created or BODY faulted.
bool run_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body);

// Names the calling thread (cut to the system's limit); nothing else.
void name_this_thread(const std::string& name);

// A named thread with an owner that waits for it. The system keeps 15 bytes
// of the name ("tarn-online-rejoin" and "tarn-peer-{id}" are longer); the full
// name is kept here and used in the fault line. A fault ends only the thread.
class JoinableThread {
 public:
  JoinableThread() = default;
  // Failure: the system's error text (BODY then never runs).
  static Result<JoinableThread> start(const std::string& name, std::function<void()> body);

  JoinableThread(JoinableThread&& other) noexcept = default;
  // Waits for the thread this one held before taking OTHER's.
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  // Waits for the thread, as join() does.
  ~JoinableThread();

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread to end. Called from the thread itself it lets the
  // thread go instead (it cannot wait for itself).
  void join();

 private:
  std::string name_;
  std::thread thread_;
};

}  // namespace tarn::platform
