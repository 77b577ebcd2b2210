// A file marked append-only or immutable for the life of a test's scope
// (needs root; not every file system keeps such marks).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace tarn::testing {

class FileMark {
 public:
  // FLAG: FS_APPEND_FL or FS_IMMUTABLE_FL.
  FileMark(const std::filesystem::path& file, int flag) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = flag;
    marked_ = fd_ >= 0 && ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // The mark taken off, so the file can be cleaned up.
  ~FileMark() {
    int none = 0;
    if (marked_) ioctl(fd_, FS_IOC_SETFLAGS, &none);
    if (fd_ >= 0) close(fd_);
  }
  FileMark(const FileMark&) = delete;
  FileMark& operator=(const FileMark&) = delete;

  bool marked() const { return marked_; }

 private:
  int fd_;
  bool marked_ = false;
};

}  // namespace tarn::testing
