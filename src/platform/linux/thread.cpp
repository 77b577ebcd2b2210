/*
 * Runs work on named threads and keeps exceptions inside them, since one leaving a thread would
 * end the process. Each thread started here names itself, then calls its body through
 * run_guarded(), which reports a throw on stderr. A thread is either detached, joined before the
 * call returns, or owned by a JoinableThread that joins it when destroyed or assigned over.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "core/text.hpp"

namespace tarn::platform {

bool run_guarded(const std::string& where, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal fault in %s: %s\n", where.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "internal fault in %s\n", where.c_str());
  }
  return false;
}

void name_this_thread(const std::string& name) {
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Status start_named(const std::string& name, std::function<void()> body) {
  try {
    // The thread may outlive this call, so it holds its own name and body.
    std::thread([name, body = std::move(body)] {
      name_this_thread(name);
      run_guarded(name, body);
    }).detach();
    return Status::success();
  } catch (const std::system_error& e) {
    return Status::failure(os_error_text(e.code()));
  }
}

bool spawn_named(const std::string& name, std::function<void()> body) {
  return start_named(name, std::move(body)).ok();  // out of threads: the caller goes on without this one
}

// False means either that no thread could be made or that BODY threw.
bool run_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body) {
  // Lives in the caller's frame and only points to the body; the join below keeps both valid until
  // the thread has ended.
  struct Job {
    std::string name;
    const std::function<void()>* body;
    bool ok = false;
  } job{name, &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    name_this_thread(j->name);
    j->ok = run_guarded(j->name, *j->body);
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace tarn::platform

namespace tarn::platform {

Result<JoinableThread> JoinableThread::start(const std::string& name, std::function<void()> body) {
  JoinableThread out;
  out.name_ = name;
  try {
    out.thread_ = std::thread([name, body = std::move(body)] {
      name_this_thread(name);
      run_guarded(name, body);
    });
    // Named from here as well, so the name shows as soon as start() returns.
    pthread_setname_np(out.thread_.native_handle(), name.substr(0, 15).c_str());
  } catch (const std::system_error& e) {
    return Result<JoinableThread>::failure(os_error_text(e.code()));
  }
  return out;
}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would end the process.
    join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

JoinableThread::~JoinableThread() { join(); }

void JoinableThread::join() {
  // Covers a thread never started, moved from or already joined, so join() can be repeated.
  if (!thread_.joinable()) return;
  // Reached when the body itself drops the owner: a thread joining itself throws, which the
  // destructor couldn't let out.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the thread's own last owner: it ends right after this
    return;
  }
  thread_.join();
}

}  // namespace tarn::platform
