#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/thread.hpp"

namespace tarn::platform {
namespace {

TEST(JoinableThread, JoinWaitsAndAFaultLineKeepsTheFullName) {
  std::atomic<bool> ran{false};
  ::testing::internal::CaptureStderr();
  auto thread = JoinableThread::start("tarn-online-rejoin", [&] {
    ran.store(true);
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(thread.ok()) << thread.error();
  EXPECT_EQ(thread->name(), "tarn-online-rejoin");
  thread.value().join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "internal fault in tarn-online-rejoin: boom\n");
}

TEST(JoinableThread, ItsLastOwnerMayBeTheThreadItself) {
  auto holder = std::make_shared<JoinableThread>();
  std::atomic<bool> held{false};  // the holder has the thread
  std::atomic<bool> done{false};
  auto started = JoinableThread::start("tarn-self-owned", [holder, &held, &done]() mutable {
    while (!held.load()) std::this_thread::yield();
    holder.reset();  // may drop the last hold from inside: no self-join
    done.store(true);
  });
  ASSERT_TRUE(started.ok());
  *holder = std::move(started).value();
  held.store(true);
  holder.reset();
  while (!done.load()) std::this_thread::yield();
}

}  // namespace
}  // namespace tarn::platform
