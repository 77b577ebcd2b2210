#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn::platform {
namespace {

TEST(Process, ChildrenInheritOnlyTheStandardStreams) {
  // A handle of ours without close-on-exec must not reach the child.
  int opened = open("/dev/null", O_RDONLY);
  int fd = dup2(opened, 57);  // far above anything ls opens for itself
  close(opened);
  ASSERT_EQ(fd, 57);
  auto result = run_quiet("/bin/ls", {"/proc/self/fd"});
  close(fd);
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.out.find("57\n"), std::string::npos) << result.out;
}

TEST(Process, ArgumentsReachTheChildUnchangedAndStdinIsEmpty) {
  auto result = run_quiet("/bin/sh", {"-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$HOME", ";rm -rf x", ""});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.out, "a b|$HOME|;rm -rf x||");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Process, MissingProgramAndTimeout) {
  auto missing = run_quiet("/nonexistent/tarn-program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.start_error.find("(os error 2)"), std::string::npos) << missing.start_error;

  RunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto slow = run_quiet("/bin/sleep", {"10"}, options);
  EXPECT_TRUE(slow.timed_out);
}

TEST(Process, ProgramsAreFoundInThePathAndWorkInTheirFolder) {
  RunOptions options;
  options.working_dir = "/";
  auto result = run_quiet("pwd", {}, options);
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.out, "/\n");
  auto unknown = run_quiet("tarn-no-such-program", {});
  EXPECT_FALSE(unknown.started);
  EXPECT_NE(unknown.start_error.find("(os error 2)"), std::string::npos) << unknown.start_error;
}

TEST(Process, AVariableSetForTheLaunchersOwnLibrariesStaysWithTheLauncher) {
  // One the player had set is theirs: it stays as it was and is passed on.
  ASSERT_EQ(setenv("TARN_TEST_PLAYERS_OWN", "theirs", 1), 0);
  set_own_variable("TARN_TEST_PLAYERS_OWN", "ours");
  set_own_variable("TARN_TEST_LAUNCHERS_OWN", "ours");
  EXPECT_EQ(env_raw("TARN_TEST_PLAYERS_OWN"), "theirs");
  EXPECT_EQ(env_raw("TARN_TEST_LAUNCHERS_OWN"), "ours");
  EXPECT_FALSE(is_own_variable("TARN_TEST_PLAYERS_OWN"));
  EXPECT_TRUE(is_own_variable("TARN_TEST_LAUNCHERS_OWN"));

  const std::string show = "printf '%s|%s' \"${TARN_TEST_PLAYERS_OWN-unset}\" \"${TARN_TEST_LAUNCHERS_OWN-unset}\"";
  auto plain = run_quiet("/bin/sh", {"-c", show});
  ASSERT_TRUE(plain.started) << plain.start_error;
  EXPECT_EQ(plain.out, "theirs|unset");
  // A value a caller hands the child on purpose still reaches it.
  RunOptions options;
  options.extra_env = {{"TARN_TEST_LAUNCHERS_OWN", "given"}};
  auto given = run_quiet("/bin/sh", {"-c", show}, options);
  ASSERT_TRUE(given.started) << given.start_error;
  EXPECT_EQ(given.out, "theirs|given");
}

// A value held for a moment (a library reading it once) is gone after, as
// if never set, and a value the player set comes back as it was, even when
// the moment ends in a fault.
TEST(Process, AVariableHeldForAMomentIsGivenBackAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool faults;
  };
  for (const Case& c : {Case{"TARN_TEST_MOMENT_UNSET", std::nullopt, false},
                        Case{"TARN_TEST_MOMENT_SET", "theirs", false},
                        Case{"TARN_TEST_MOMENT_EMPTY", "", false},
                        Case{"TARN_TEST_MOMENT_FAULT", "theirs", true}}) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      ASSERT_EQ(setenv(c.name, c.before->c_str(), 1), 0);
    } else {
      unsetenv(c.name);
    }
    std::optional<std::string> inside;
    const auto moment = [&] {
      with_variable(c.name, "for now", [&] {
        inside = env_raw(c.name);
        if (c.faults) throw std::runtime_error("a fault inside");
      });
    };
    if (c.faults) {
      EXPECT_THROW(moment(), std::runtime_error);
    } else {
      moment();
    }
    EXPECT_EQ(inside, "for now");
    EXPECT_EQ(env_raw(c.name), c.before);
    EXPECT_FALSE(is_own_variable(c.name));
  }
}

// A raised stop flag ends a child that would run on, at once.
TEST(Process, AStopFlagEndsTheChild) {
  testing::TempDir tmp;
  const auto started = tmp / "started";
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    testing::wait_until([&] { return std::filesystem::exists(started); }, std::chrono::seconds(30));
    stop = true;
  });
  RunOptions options;
  options.stop = &stop;
  auto result = run_quiet("/bin/sh", {"-c", "echo > '" + started.string() + "'; exec sleep 60"}, options);
  stopper.join();
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_TRUE(result.stopped);
  EXPECT_NE(result.exit_code, 0);
}

// No file the child writes grows past the limit, whether it writes past it
// in one go or a piece at a time; a file of exactly the limit is whole.
TEST(Process, FilesTheChildWritesStayWithinTheLimit) {
  testing::TempDir tmp;
  const auto out = tmp / "out.bin";
  struct Case {
    const char* label;
    std::string script;
    int exit_code;       // 0, or nonzero (-1 for "not 0")
    uint64_t size;       // of the file afterwards
  } cases[] = {
      {"exactly the limit", "head -c 1000 /dev/zero > out.bin", 0, 1000},
      {"one byte more", "head -c 1001 /dev/zero > out.bin", 0, 1001},
      {"far more at once", "head -c 10000000 /dev/zero > out.bin", -1, 1001},
      {"far more in small pieces", "dd if=/dev/zero of=out.bin bs=7 count=100000 2>/dev/null", -1, 1001},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(out);
    RunOptions options;
    options.working_dir = tmp.path();
    options.max_file_bytes = 1000;
    auto result = run_quiet("/bin/sh", {"-c", c.script}, options);
    ASSERT_TRUE(result.started) << c.label << ": " << result.start_error;
    if (c.exit_code == 0) {
      EXPECT_EQ(result.exit_code, 0) << c.label << ": " << result.err;
    } else {
      EXPECT_NE(result.exit_code, 0) << c.label;
    }
    EXPECT_EQ(std::filesystem::file_size(out), c.size) << c.label;
  }
}

// A child that closes its outputs and runs on is still ended by the stop
// flag and by the time-out, soon after either comes; so is one that keeps
// them open. The child itself is gone when the call returns.
TEST(Process, TheStopFlagAndTheTimeOutHoldUntilTheChildEnds) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* label;
    const char* closes;  // what the script does first
    bool stop;           // the flag is raised once the child has done that
    std::optional<std::chrono::milliseconds> timeout;
  } cases[] = {
      {"outputs closed, stopped", "exec >&- 2>&-", true, std::nullopt},
      {"outputs closed, timed out", "exec >&- 2>&-", false, 3000ms},
      {"outputs closed, stopped before the time-out", "exec >&- 2>&-", true, 60s},
      {"output closed, errors kept", "exec >&-", true, std::nullopt},
      {"outputs open, stopped", ":", true, std::nullopt},
      {"outputs open, timed out", ":", false, 3000ms},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const auto ready = tmp / "ready";
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Clock::time_point cut_at{};
    auto stopper = JoinableThread::start("test-stopper", [&] {
      testing::wait_until([&] { return done.load() || std::filesystem::exists(ready); }, 60s);
      cut_at = Clock::now();
      if (c.stop) stop = true;
    });
    ASSERT_TRUE(stopper) << stopper.error();
    RunOptions options;
    options.working_dir = tmp.path();
    options.stop = &stop;
    options.timeout = c.timeout;
    const auto started = Clock::now();
    // Its process id first, then the outputs, then "ready" once that is done.
    const std::string script = "echo $$ > pid; " + std::string(c.closes) + "; echo > ready; exec sleep 30";
    auto result = run_quiet("/bin/sh", {"-c", script}, options);
    const auto returned = Clock::now();
    done = true;
    stopper.value().join();
    ASSERT_TRUE(result.started) << c.label << ": " << result.start_error;
    ASSERT_TRUE(std::filesystem::exists(ready)) << c.label << ": the child never got ready";
    EXPECT_EQ(result.stopped, c.stop) << c.label;
    EXPECT_EQ(result.timed_out, !c.stop) << c.label;
    EXPECT_EQ(result.exit_code, -1) << c.label;
    const auto from = c.stop ? cut_at : started + *c.timeout;
    EXPECT_LT(returned - from, 10s) << c.label;
    EXPECT_TRUE(testing::process_ended(std::stoll(testing::read_file(tmp / "pid")))) << c.label;
  }
}

// Output past the cap, on either stream, ends the child and fails the call
// with what came before the cap; output of exactly the cap is whole.
TEST(Process, OutputPastTheCapEndsTheChild) {
  using namespace std::chrono_literals;
  constexpr size_t kCap = 64 * 1024;
  struct Case {
    const char* label;
    std::string writes;  // after noting its process id
    bool capped;
    size_t out_size;
    size_t err_size;
  } cases[] = {
      {"exactly the cap", "head -c 65536 /dev/zero", false, kCap, 0},
      {"one byte past it", "head -c 65537 /dev/zero; exec sleep 120", true, kCap, 0},
      {"without end", "exec cat /dev/zero", true, kCap, 0},
      {"without end, on the error stream", "exec cat /dev/zero >&2", true, 0, kCap},
      {"past it, then an exit of 0", "head -c 100000 /dev/zero; exit 0", true, kCap, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    RunOptions options;
    options.working_dir = tmp.path();
    options.max_output_bytes = kCap;
    options.timeout = 60s;  // a bound for a run the cap does not end
    auto result = run_quiet("/bin/sh", {"-c", "echo $$ > pid; " + c.writes}, options);
    ASSERT_TRUE(result.started) << c.label << ": " << result.start_error;
    EXPECT_FALSE(result.timed_out) << c.label;
    EXPECT_EQ(result.output_capped, c.capped) << c.label;
    EXPECT_EQ(result.exit_code, c.capped ? -1 : 0) << c.label;
    EXPECT_EQ(result.out.size(), c.out_size) << c.label;
    EXPECT_EQ(result.err.size(), c.err_size) << c.label;
    EXPECT_TRUE(testing::process_ended(std::stoll(testing::read_file(tmp / "pid")))) << c.label;
  }
}

// Past the file-size limit the child ends by its own error, as on a full
// disk, and leaves the file one byte past the limit: no signal kills it and
// no core is dumped.
TEST(Process, PastTheFileSizeLimitTheChildEndsByItsOwnError) {
  testing::TempDir tmp;
  const auto source = tmp.write("source.bin", std::string(100000, 'x'));
  struct Case {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    const char* error;  // in its error output
  } cases[] = {
      {"dd", "dd", {"if=/dev/zero", "of=out.bin", "bs=4096", "count=100"}, 1, "File too large"},
      {"curl", "curl", {"-sS", "-o", "out.bin", "file://" + source.string()}, 23, "(23)"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tmp / "out.bin");
    RunOptions options;
    options.working_dir = tmp.path();
    options.max_file_bytes = 1000;
    auto result = run_quiet(c.program, c.args, options);
    ASSERT_TRUE(result.started) << c.label << ": " << result.start_error;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(std::filesystem::file_size(tmp / "out.bin"), 1001u) << c.label;
    EXPECT_FALSE(std::filesystem::exists(tmp / "core")) << c.label;
  }
}

// When the second pipe can't be made, the first one's descriptors are
// closed: nothing stays open after a start that failed.
TEST(Process, AStartThatFailsLeavesNoDescriptorOpen) {
  // The lowest free descriptors: the first pipe takes two, and a limit at the
  // third leaves the second pipe none.
  std::vector<int> free_fds;
  for (int fd = 0; free_fds.size() < 3 && fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) free_fds.push_back(fd);
  }
  ASSERT_EQ(free_fds.size(), 3u);
  const size_t before = testing::descriptor_count();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(free_fds[2]);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto result = run_quiet("/bin/true", {});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.start_error.find("(os error 24)"), std::string::npos) << result.start_error;
  EXPECT_EQ(::fcntl(free_fds[0], F_GETFD), -1);
  EXPECT_EQ(::fcntl(free_fds[1], F_GETFD), -1);
  EXPECT_EQ(testing::descriptor_count(), before);
}

}  // namespace
}  // namespace tarn::platform
