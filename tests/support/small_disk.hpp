// A folder that holds only a few bytes, for the full-disk path of whatever
// writes files: a tmpfs of that size mounted there when this process may
// mount one (root), else a limit on the size of any file this process writes
// (a write past it then fails with "File too large" rather than a signal).
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tarn::testing {

class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tarn-test", tmp_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (mounted_) return;
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit small = before_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(tmp_.path().c_str(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &before_);
      ::signal(SIGXFSZ, old_handler_);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return tmp_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return tmp_ / rel; }
  // True when a real filesystem of that size stands there (the system says "No space left on device").
  bool mounted() const { return mounted_; }

 private:
  TempDir tmp_;
  bool mounted_ = false;
  rlimit before_{};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace tarn::testing
