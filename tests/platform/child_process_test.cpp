/*
 * Real programs are started through start_child, and the tests check how their end is reported,
 * what they inherit and how kill_game_tree stops them. Where a child's own view matters, a shell
 * writes it into a file in a TempDir and the test reads it back. Sessions are also looked up from
 * outside through /proc, so the code needs Linux. An exit without a code means the child ended by
 * a signal.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn::platform {
namespace {

struct ProcStat {
  char state = 0;
  int64_t session = 0;
};

// "pid (comm) state ppid pgrp session ..." of /proc/PID/stat, or nothing once it is gone.
std::optional<ProcStat> proc_stat(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may itself hold spaces and parentheses, so the fixed fields start
  // after the last one: from "12 (a) b) S 1 12 12" the scan reads " S 1 12 12".
  size_t close = line.rfind(')');
  long long parent = 0, group = 0, session = 0;
  ProcStat facts;
  if (close == std::string::npos ||
      std::sscanf(line.c_str() + close + 1, " %c %lld %lld %lld", &facts.state, &parent, &group, &session) != 4) {
    return std::nullopt;
  }
  facts.session = session;
  return facts;
}

// A session's id is the pid of the process that made it, so the two match only in its leader. A
// process that is gone gives false.
bool leads_own_session(int64_t pid) {
  auto facts = proc_stat(pid);
  return facts && facts->session == pid;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(ChildProcess, ExitCodeOrNoneForASignal) {
  auto child = start_child("/bin/sh", {"-c", "exit 7"}, {});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value()->wait().code, 7);
  EXPECT_TRUE(child.value()->reaped());

  auto killed = start_child("/bin/sh", {"-c", "kill -9 $$"}, {});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed.value()->wait().code.has_value());
}

TEST(ChildProcess, LeadsItsOwnSessionWithNullStreamsInTheGivenFolderAndInheritsNothingElse) {
  testing::TempDir dir;
  int opened = open("/dev/null", O_RDONLY);  // without close-on-exec: it must not reach the child all the same
  ASSERT_EQ(dup2(opened, 57), 57);
  close(opened);
  // Field 6 of stat is the session id. $$ stays the shell's pid inside the commands it runs, so
  // readlink reports the shell's streams, not its own. The bare echo ends the line that tr left
  // without a newline.
  auto child = start_child("/bin/sh",
                           {"-c",
                            "cut -d' ' -f6 /proc/$$/stat > facts; pwd >> facts; ls /proc/self/fd | tr '\\n' ' ' >> facts;"
                            "echo >> facts; readlink /proc/$$/fd/0 /proc/$$/fd/2 >> facts"},
                           dir.path());
  close(57);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child.value()->wait().code, 0);
  std::ifstream in(dir / "facts");
  std::string sid, cwd, fds, in_stream, err_stream;
  std::getline(in, sid);
  std::getline(in, cwd);
  std::getline(in, fds);
  std::getline(in, in_stream);
  std::getline(in, err_stream);
  EXPECT_EQ(sid, std::to_string(child.value()->pid()));
  EXPECT_EQ(cwd, dir.path().string());
  EXPECT_EQ(fds, "0 1 2 3 ") << "the three streams and ls's own folder handle";
  EXPECT_EQ(in_stream, "/dev/null");
  EXPECT_EQ(err_stream, "/dev/null");
}

TEST(ChildProcess, WaitForGivesUpWhileItRuns) {
  auto child = start_child("/bin/sleep", {"10"}, {});
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child.value()->wait_for(std::chrono::milliseconds(50)).has_value());
  kill_game_tree(*child.value());
  auto exit = child.value()->wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(exit.has_value());
  EXPECT_FALSE(exit->code.has_value());
}

TEST(ChildProcess, TreeKillReachesAGrandchildThatLeftTheGroup) {
  testing::TempDir dir;
  // The grandchild makes a session (and group) of its own; the game stays its parent.
  auto child = start_child("/bin/sh", {"-c", "setsid sleep 30 & echo $! > grandchild; exec sleep 30"}, dir.path());
  ASSERT_TRUE(child.ok());
  int64_t grandchild = 0;
  // The shell creates the file before echo fills it, so an empty read means trying again.
  ASSERT_TRUE(testing::wait_until([&] {
    std::string text = read_text(dir / "grandchild");
    if (!text.empty()) grandchild = std::stoll(text);
    return grandchild > 0;
  }));
  // Only once it leads its own session has it left the game's group for sure.
  ASSERT_TRUE(testing::wait_until([&] { return leads_own_session(grandchild); }));
  kill_game_tree(*child.value());
  EXPECT_FALSE(child.value()->wait().code.has_value());
  // The grandchild isn't this process's child and can't be waited for here, so its end is polled.
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(grandchild); }));
}

TEST(ChildProcess, NoKillOnceReaped) {
  auto child = start_child("/bin/true", {}, {});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child.value()->wait().code, 0);
  kill_game_tree(*child.value());  // must not signal whatever has that pid now
  EXPECT_TRUE(child.value()->reaped());
}

TEST(ChildProcess, MissingProgram) {
  auto child = start_child("/nonexistent/tarn-game", {}, {});
  ASSERT_FALSE(child.ok());
  // Error 2 is ENOENT: the failed start comes back from start_child itself, not as an exit code of
  // a child.
  EXPECT_NE(child.error().find("os error 2"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace tarn::platform
