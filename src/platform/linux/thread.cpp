#include "platform/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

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

bool spawn_named(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      name_this_thread(name);
      run_guarded(name, body);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;  // out of threads: the caller goes on without this one
  }
}

bool run_with_stack(size_t stack_bytes, const std::string& name, const std::function<void()>& body) {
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
