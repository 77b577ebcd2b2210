#include "platform/owned_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

void OwnedFd::reset(int fd) noexcept {
  int old = std::exchange(fd_, fd);
  if (old < 0 || old == fd) return;
  int saved = errno;
  ::close(old);  // even when close fails the descriptor is gone: never retried
  errno = saved;
}

}  // namespace tarn::platform
