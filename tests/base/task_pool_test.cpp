// A pool grows a worker while every one it has is busy, up to its cap, so a
// slow job holds up no other below the cap; a fault escaping a job ends that
// job alone.
#include "base/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarn {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ASlowJobHoldsUpNoOtherBelowTheCap) {
  struct Case {
    const char* label;
    size_t cap;
    bool second_ran_meanwhile;  // while the first still waited
  } cases[] = {
      {"room for a second worker", 2, true},
      {"one worker at most", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Pools live for the whole process, as the launcher's do: a worker may still wait.
    TaskPool& pool = *new TaskPool(std::string("test-pool-") + std::to_string(c.cap), c.cap);
    auto release = std::make_shared<std::promise<void>>();
    auto first_done = std::make_shared<std::atomic<bool>>(false);
    pool.submit([release = release->get_future().share(), first_done] {
      EXPECT_EQ(release.wait_for(30s), std::future_status::ready);
      first_done->store(true);
    });
    auto second = std::make_shared<std::promise<bool>>();  // whether the first was done by then
    pool.submit([second, first_done] { second->set_value(first_done->load()); });
    auto second_ran = second->get_future();
    // Below the cap the second job runs while the first waits; at it, only
    // once the first lets its worker go.
    if (!c.second_ran_meanwhile) release->set_value();
    ASSERT_EQ(second_ran.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(second_ran.get(), !c.second_ran_meanwhile);
    if (c.second_ran_meanwhile) release->set_value();
  }
}

TEST(TaskPool, AFaultEndsThatJobAlone) {
  TaskPool& pool = *new TaskPool("test-faults", 1);
  ::testing::internal::CaptureStderr();
  pool.submit([] { throw std::runtime_error("the job's own fault"); });
  // The same worker, the only one, takes the next job.
  auto next = std::make_shared<std::promise<void>>();
  pool.submit([next] { next->set_value(); });
  const bool ran = next->get_future().wait_for(30s) == std::future_status::ready;
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(said.find("test-faults"), std::string::npos) << said;
  EXPECT_NE(said.find("the job's own fault"), std::string::npos) << said;
}

}  // namespace
}  // namespace tarn
