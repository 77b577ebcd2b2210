// A job handed to a pool runs with the file rights of whoever handed it over,
// whatever the worker that takes it ran before or was born with.
#include "base/task_pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes FILE with the calling thread's file rights: the errno, or 0.
int make_file(const fs::path& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// What JOB answers when POOL runs it, handed over with the caller's rights.
int run_on(TaskPool& pool, const std::function<int()>& job) {
  std::promise<int> result;
  auto answer = result.get_future();
  pool.submit([&] { result.set_value(job()); });
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
  return answer.get();
}

TEST(TaskPool, AJobRunsWithItsGiversRightsNotItsWorkers) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));  // the player may look in, not write
  const fs::path roots = tmp.mkdir("root");
  const platform::FileIdentity player{testing::kNobody, testing::kNoGroup, {testing::kNoGroup}};
  // One worker, born while its first giver acts as the player. Pools live
  // for the whole process, as the launcher's do: a worker may still wait.
  TaskPool& pool = *new TaskPool("test-rights", 1);
  {
    platform::ActingAs acting(&player);
    ASSERT_TRUE(acting.taken());
    EXPECT_EQ(run_on(pool, [&] { return make_file(roots / "by-players-job"); }), EACCES);
  }
  // Root's own job on that same worker: root's rights.
  EXPECT_EQ(run_on(pool, [&] { return make_file(roots / "by-roots-job"); }), 0);
  {
    // And the player's job after root's, on that worker again.
    platform::ActingAs acting(&player);
    EXPECT_EQ(run_on(pool, [&] { return make_file(roots / "by-players-second-job"); }), EACCES);
  }
  // Handed over naming the rights it takes.
  std::promise<int> named;
  pool.submit_as(player, [&] { named.set_value(make_file(roots / "by-named-job")); });
  EXPECT_EQ(named.get_future().get(), EACCES);
  EXPECT_EQ(testing::names_in(roots), std::vector<std::string>{"by-roots-job"});
}

TEST(TaskPool, ABlockingCallTakesItsCallersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));  // the player may look in, not write
  const fs::path roots = tmp.mkdir("root");
  const platform::FileIdentity player{testing::kNobody, testing::kNoGroup, {testing::kNoGroup}};
  platform::ActingAs acting(&player);
  EXPECT_EQ(run_blocking([&] { return make_file(roots / "by-chat-call"); }), EACCES);
  EXPECT_TRUE(testing::names_in(roots).empty());
}

}  // namespace
}  // namespace tarn
