// The system's access check with the rights of the calling thread's file
// work. The C library's faccessat(AT_EACCESS) falls back, where the kernel
// lacks faccessat2, to a check with the process's effective user: root's,
// while a thread acts for a player. This one never does.
#pragma once

#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace tarn::platform {

// 0 when this thread's file work may access NAME in FOLDER_FD (or AT_FDCWD)
// with MODE (R_OK, W_OK, X_OK), else the errno. FLAGS may hold
// AT_SYMLINK_NOFOLLOW.
int thread_access(int folder_fd, const char* name, int mode, int flags = 0);

// Where the kernel has no faccessat2: what the mode bits of INFO allow WHO,
// by owner, group and other (an access list isn't read; the act itself
// still meets it). Root may read and write anything, and run what anyone may.
bool mode_allows(const struct stat& info, const FileIdentity& who, int mode);

}  // namespace tarn::platform
