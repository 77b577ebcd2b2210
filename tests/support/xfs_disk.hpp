// A small XFS file system for the tests of what XFS alone does: an image
// file made by mkfs.xfs, mounted through a loop device in a mount namespace
// that only the calling thread enters, so the mount and its loop device go
// with the test whatever becomes of it. Needs root, mkfs.xfs, loop devices
// and XFS in the kernel; why_not() says which was missing.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tarn::testing {

class XfsDisk {
 public:
  XfsDisk() {
    if (geteuid() != 0) {
      why_not_ = "needs root to mount a file system";
      return;
    }
    // Reachable by anyone, as a player's folders are.
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms(0755));
    const std::filesystem::path image = tmp_.write("xfs.img", "");
    std::filesystem::resize_file(image, kImageBytes);
    if (!run({"mkfs.xfs", "-q", image.string()})) {
      why_not_ = "mkfs.xfs (xfsprogs) is missing or failed";
      return;
    }
    mount_point_ = tmp_.mkdir("disk");
    home_namespace_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    home_folder_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_not_ = "no mount namespace of this thread's own";
      return;
    }
    if (!mount_through_loop(image)) why_not_ = "XFS couldn't be mounted through a loop device";
  }
  ~XfsDisk() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    if (home_namespace_ >= 0) {
      setns(home_namespace_, CLONE_NEWNS);
      close(home_namespace_);
    }
    if (home_folder_ >= 0) {
      fchdir(home_folder_);  // entering a namespace moves to its root
      close(home_folder_);
    }
  }
  XfsDisk(const XfsDisk&) = delete;
  XfsDisk& operator=(const XfsDisk&) = delete;

  // Empty when the file system is there.
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  static constexpr uintmax_t kImageBytes = 320 << 20;  // mkfs.xfs makes none under 300 MiB; sparse

  static bool run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool mount_through_loop(const std::filesystem::path& image) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    // Another process may take the free device first: ask again.
    for (int attempt = 0; attempt < 10 && control >= 0 && backing >= 0 && !mounted_; ++attempt) {
      const int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      const std::string device = "/dev/loop" + std::to_string(number);
      const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) continue;
      // Detached by the system once the mount is gone and nothing holds it.
      loop_config config{};
      config.fd = static_cast<uint32_t>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
        mounted_ = mount(device.c_str(), mount_point_.c_str(), "xfs", MS_NOSUID | MS_NODEV, nullptr) == 0;
        close(loop);
        break;
      }
      close(loop);
    }
    if (backing >= 0) close(backing);
    if (control >= 0) close(control);
    return mounted_;
  }

  TempDir tmp_;
  std::filesystem::path mount_point_;
  std::string why_not_;
  int home_namespace_ = -1;
  int home_folder_ = -1;
  bool mounted_ = false;
};

}  // namespace tarn::testing
