#include "platform/linux/access_check.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarn::platform {

int thread_access(int folder_fd, const char* name, int mode, int flags) {
  if (syscall(SYS_faccessat2, folder_fd, name, mode, flags | AT_EACCESS) == 0) return 0;
  if (errno != ENOSYS) return errno;
  struct stat info {};
  if (fstatat(folder_fd, name, &info, flags & AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return mode_allows(info, thread_identity(), mode) ? 0 : EACCES;
}

bool mode_allows(const struct stat& info, const FileIdentity& who, int mode) {
  if (who.uid == 0) {
    const bool runnable = S_ISDIR(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return (mode & X_OK) == 0 || runnable;
  }
  int shift = 0;  // the other users' bits
  if (info.st_uid == who.uid) {
    shift = 6;
  } else if (info.st_gid == who.gid ||
             std::find(who.groups.begin(), who.groups.end(), info.st_gid) != who.groups.end()) {
    shift = 3;
  }
  const int allowed = static_cast<int>((info.st_mode >> shift) & 07);
  return (mode & ~allowed & 07) == 0;
}

}  // namespace tarn::platform
