#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/process.hpp"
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

}  // namespace
}  // namespace tarn::platform
