#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/real_time.hpp"

namespace tarn::platform {
namespace {

bool real_time_taken() {
  sched_param param{};
  param.sched_priority = 5;
  if (::sched_setscheduler(0, SCHED_RR, &param) != 0) return false;
  param.sched_priority = 0;
  ::sched_setscheduler(0, SCHED_OTHER, &param);
  return true;
}

// Whether a program started from here takes a real-time policy for itself.
bool program_takes_real_time() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    ::execl("/usr/bin/chrt", "chrt", "-r", "5", "/bin/true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a child process that gave up its right finds, as bits: 1 it took a
// real-time policy itself, 2 a thread it started after took one, 4 a program
// it started took one; 77 when it could take none to begin with.
int after_keeping_from_real_time() {
  if (!real_time_taken()) return 77;
  keep_from_real_time();
  int taken = real_time_taken() ? 1 : 0;
  bool by_thread = false;
  std::thread([&] { by_thread = real_time_taken(); }).join();
  if (by_thread) taken |= 2;
  if (program_takes_real_time()) taken |= 4;
  return taken;
}

// The right can't be taken back: it is given up in a child process of its own.
TEST(RealTime, GivenUpForTheProcessItsLaterThreadsAndItsPrograms) {
  if (::access("/usr/bin/chrt", X_OK) != 0) GTEST_SKIP() << "no chrt to start as a program";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(after_keeping_from_real_time());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this system allows this user no real-time policy anyway";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the process, 2: a later thread, 4: a program took one";
}

}  // namespace
}  // namespace tarn::platform
