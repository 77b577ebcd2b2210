#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/priority.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace tarn::platform {
namespace {

int this_thread_nice() { return getpriority(PRIO_PROCESS, 0); }

// The nice value of process PID (field 19 of its stat line, after the name).
int nice_of(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19 && rest >> field; i++) {
  }
  return std::stoi(field);
}

// The window's thread takes the display's priority; what it starts of its
// own (named threads, programs) runs at the program's own, while a thread a
// library starts from it (the toolkit's, the web engine's) keeps the display's.
TEST(DisplayPriority, TheWindowsThreadHasItAndWhatTheProgramStartsFromItDoesNot) {
  int normal = this_thread_nice();
  struct Seen {
    int window = 0, named_thread = 0, library_thread = 0, child = 0, detached_child = 0, after_child = 0;
  } seen;
  bool raised = false;
  // A thread of its own, so the test's main thread keeps its priority.
  std::thread window([&] {
    raise_display_priority();
    seen.window = this_thread_nice();
    raised = seen.window < normal;
    if (!raised) return;  // not allowed here
    auto named = JoinableThread::start("test-worker", [&] { seen.named_thread = this_thread_nice(); });
    ASSERT_TRUE(named.ok());
    named.value().join();
    std::thread([&] { seen.library_thread = this_thread_nice(); }).join();
    auto child = run_quiet("/bin/sh", {"-c", "cut -d' ' -f19 /proc/$$/stat"});
    seen.child = child.exit_code == 0 ? std::stoi(child.out) : 99;
    auto detached = start_detached("/bin/sleep", {"30"}, {}, {});
    ASSERT_TRUE(detached.pid.has_value()) << detached.error;
    seen.detached_child = nice_of(*detached.pid);
    kill(static_cast<pid_t>(*detached.pid), SIGKILL);
    seen.after_child = this_thread_nice();
  });
  window.join();
  if (!raised) GTEST_SKIP() << "this system does not allow a higher priority";
  EXPECT_EQ(seen.window, -8);
  EXPECT_EQ(seen.named_thread, normal);
  EXPECT_EQ(seen.library_thread, -8);
  EXPECT_EQ(seen.child, normal);
  EXPECT_EQ(seen.detached_child, normal);
  EXPECT_EQ(seen.after_child, -8);
  EXPECT_EQ(this_thread_nice(), normal);
}

// A program started at a lower priority than normal keeps it: its user asked.
TEST(DisplayPriority, AProgramStartedBelowNormalIsLeftThere) {
  int seen = 0;
  std::thread window([&] {
    setpriority(PRIO_PROCESS, 0, 5);
    raise_display_priority();
    seen = this_thread_nice();
  });
  window.join();
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace tarn::platform
