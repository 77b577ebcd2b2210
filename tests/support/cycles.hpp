// Whether a job started and stopped over and over leaves threads or
// descriptors behind.
#pragma once

#include <chrono>
#include <string>

#include "support/threads.hpp"

namespace tarn::testing {

// Runs CYCLE once (so that first-use state, a client library's for one, is in
// place), then COUNT times more. Empty when the process's threads and
// descriptors come back within DEADLINE to where they stood after the first
// run; else what stayed.
template <class Cycle>
std::string what_cycles_leave(Cycle cycle, int count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  cycle();
  const size_t threads = thread_count();
  const size_t descriptors = descriptor_count();
  for (int i = 0; i < count; ++i) cycle();
  if (wait_until([&] { return thread_count() <= threads && descriptor_count() <= descriptors; }, deadline)) return "";
  return std::to_string(thread_count()) + " threads (" + std::to_string(threads) + " before), " +
         std::to_string(descriptor_count()) + " descriptors (" + std::to_string(descriptors) + " before)";
}

}  // namespace tarn::testing
