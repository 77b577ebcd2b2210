// A server client for URL with no token, for tests that talk to a fake server.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/api.hpp"

namespace tarn::testing {

inline ApiAgent agent_for(const std::string& url, ApiTimeouts timeouts = {}) {
  auto agent = api_agent(url, "", timeouts);
  EXPECT_TRUE(agent.ok()) << agent.error();
  return agent.value();
}

}  // namespace tarn::testing
