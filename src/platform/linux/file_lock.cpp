#include "platform/linux/file_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "core/text.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/lock_call.hpp"

namespace tarn::platform {
namespace {

std::atomic<LockCall> lock_call{nullptr};

int call_lock(int fd, int operation) {
  LockCall call = lock_call.load();
  return call != nullptr ? call(fd, operation) : ::flock(fd, operation);
}

}  // namespace

LockCall replace_lock_call(LockCall call) { return lock_call.exchange(call); }

LockAttempt lock_exclusive(int fd, bool wait) {
  int rc;
  do {
    rc = call_lock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  const int error = errno;
  // EWOULDBLOCK alone means a holder; ENOLCK, EBADF, EOPNOTSUPP, EINVAL and
  // the rest mean the lock can't be had here at all.
  return {error == EWOULDBLOCK ? LockOutcome::held : LockOutcome::cannot_lock, error};
}

void unlock(int fd) { call_lock(fd, LOCK_UN); }

bool names_open_file(int folder_fd, const char* name, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string cannot_lock_text(const std::filesystem::path& folder, int error) {
  return path_text(folder) + ": this folder's file system can't lock files (" + errno_text(error) + ")";
}

}  // namespace tarn::platform
