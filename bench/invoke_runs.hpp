// The command runner (tarn-invoke) run as a child over a project, as root or
// as the user nobody, and the two projects it runs over: for the benchmarks
// that time a whole run, its start and the project's rights included.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_support.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace tarn::bench {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Everything below ROOT (ROOT too) handed to nobody.
inline void hand_to_nobody(const std::filesystem::path& root) {
  if (lchown(root.c_str(), kNobody, kNoGroup) != 0) throw BenchFailure("can't hand " + root.string());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), kNobody, kNoGroup) != 0) {
      throw BenchFailure("can't hand " + entry.path().string());
    }
  }
}

// Root's project ("roots") and nobody's (THEIRS) in TMP, which both may
// enter, each with empty settings; CHANGE runs on nobody's before it is
// handed to them.
struct TwoProjects {
  std::filesystem::path roots;
  std::filesystem::path theirs;
};
inline TwoProjects make_two_projects(tarn::testing::TempDir& tmp, const std::string& theirs,
                                     const std::function<void(const TwoProjects&)>& change = nullptr) {
  std::filesystem::permissions(tmp.path(), std::filesystem::perms(0755));
  TwoProjects made{tmp.make_project("roots"), tmp.make_project(theirs)};
  tmp.write("roots/launcher/settings.json", "{}");
  tmp.write(theirs + "/launcher/settings.json", "{}");
  if (change) change(made);
  hand_to_nobody(made.theirs);
  return made;
}

// Runs tarn-invoke --lines over PROJECT with INPUT as its input, as nobody
// when AS_NOBODY; fails the run unless every command was answered.
inline void run_invoke(const std::filesystem::path& project, const std::filesystem::path& input, bool as_nobody) {
  const std::string program = std::string(tarn::testing::bin_dir) + "/tarn-invoke";
  const pid_t pid = fork();
  if (pid < 0) throw BenchFailure("fork failed");
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    if (as_nobody) {
      const gid_t groups[] = {kNoGroup};
      if (setgroups(1, groups) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(126);
      }
    }
    setenv("TARN_PROJECT", project.c_str(), 1);
    execl(program.c_str(), program.c_str(), "--lines", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw BenchFailure("tarn-invoke over " + project.string() + " ended with status " + std::to_string(status));
  }
}

}  // namespace tarn::bench
