// Another user than root, for the tests that run as root and need the
// player to be someone else: the system's "nobody".
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tarn::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Everything below ROOT (ROOT too) handed to nobody, ROOT reachable by them.
inline void hand_to_nobody(const std::filesystem::path& root) {
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  ASSERT_EQ(lchown(root.c_str(), kNobody, kNoGroup), 0) << root;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNoGroup), 0) << entry.path();
  }
}

// Runs BODY in a forked child that has become nobody for good (groups, group
// and user), as the launcher is when root starts it for them, and answers
// the text BODY gave; "child: …" when the child couldn't become them or
// ended without an answer. The test's assertions stay in the parent. Any
// other thread of the test must not allocate or hold a lock meanwhile: the
// child would inherit it held, and wait on it for ever.
inline std::string as_nobody(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "child: no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "child: no fork";
  if (pid == 0) {
    close(pipe_ends[0]);
    const gid_t groups[] = {kNoGroup};
    std::string answer = "child: couldn't become nobody";
    if (setgroups(1, groups) == 0 && setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0) {
      answer = body();
    }
    size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = write(pipe_ends[1], answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    _exit(0);  // no exit-time clean-up of the parent's state in the child
  }
  close(pipe_ends[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended with status " + std::to_string(status);
  return answer;
}

}  // namespace tarn::testing
