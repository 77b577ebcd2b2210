// Stands for a file system that refuses locks, where none is at hand: while
// a RefusedLocks lives, the launcher's locks fail as such a file system's do.
// A home folder over NFS turns flock into a byte-range lock that needs a
// descriptor open for writing: every lock on a folder or on a file opened
// only for reading fails there with EBADF.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

#include "platform/lock_call.hpp"

namespace tarn::testing {

class RefusedLocks {
 public:
  enum class Which { opened_for_reading, all };

  RefusedLocks(Which which, int error) {
    which_ = which;
    error_ = error;
    previous_ = platform::replace_lock_call(&refuse);
  }
  // Like NFS: EBADF for every descriptor not open for writing.
  static RefusedLocks like_nfs() { return RefusedLocks(Which::opened_for_reading, EBADF); }
  ~RefusedLocks() { platform::replace_lock_call(previous_); }
  RefusedLocks(const RefusedLocks&) = delete;
  RefusedLocks& operator=(const RefusedLocks&) = delete;

 private:
  static int refuse(int fd, int operation) {
    const bool for_reading = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    if ((operation & LOCK_UN) != 0 || (which_ == Which::opened_for_reading && !for_reading)) {
      return ::flock(fd, operation);
    }
    errno = error_;
    return -1;
  }

  static inline std::atomic<Which> which_{Which::all};
  static inline std::atomic<int> error_{0};
  platform::LockCall previous_ = nullptr;
};

}  // namespace tarn::testing
