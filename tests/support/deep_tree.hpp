// Trees deeper than a path can name, and work done under a low limit of
// open files, for the tests of whatever removes trees.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tarn::testing {

// Makes ROOT (with its parents) and DEPTH folders named "d" one inside the
// other below it, each holding a file "f": built folder by folder through
// descriptors, so the depth is bounded by nothing but the disk.
inline void make_deep_tree(const std::filesystem::path& root, int depth) {
  std::filesystem::create_directories(root);
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0) << root;
  for (int level = 0; level < depth; ++level) {
    const int file = openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool made = file >= 0 && mkdirat(at, "d", 0755) == 0;
    if (file >= 0) close(file);
    const int below = made ? openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(at);
    ASSERT_GE(below, 0) << "level " << level << " below " << root;
    at = below;
  }
  close(at);
}

// Runs WORK in a child process whose open files are limited to MOST, and
// gives what it returned (0 to 125), or -1 when it didn't end of itself.
// The limit ends with the child, so no other test meets it.
inline int in_child_with_open_files(rlim_t most, const std::function<int()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{most, most};
    _exit(setrlimit(RLIMIT_NOFILE, &limit) == 0 ? work() : 126);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarn::testing
