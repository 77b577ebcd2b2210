// A server client for URL with no token, for tests that talk to a fake server,
// and the short time bounds such tests try.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/api.hpp"

namespace tarn::testing {

inline ApiAgent agent_for(const std::string& url, ApiTimeouts timeouts = {}) {
  auto agent = api_agent(url, "", timeouts);
  EXPECT_TRUE(agent.ok()) << agent.error();
  return agent.value();
}

// A short bound shows a time-out quickly, but a busy machine (or a sanitizer's
// slowdown) can be later than it at a step the test is not about: the head of
// an answer, say, where the test wants a stall inside the body. Such a test
// tries these bounds in turn and takes the first try that reached the step it
// is about; the last one counts whatever it reached.
struct GrowingBound {
  std::chrono::milliseconds bound;
  const char* told;  // as the launcher words it
};
inline constexpr GrowingBound kGrowingBounds[] = {
    {std::chrono::milliseconds(300), "300 ms"}, {std::chrono::seconds(2), "2 s"}, {std::chrono::seconds(10), "10 s"}};
inline bool is_last_bound(const GrowingBound& bound) { return &bound == &std::end(kGrowingBounds)[-1]; }

}  // namespace tarn::testing
