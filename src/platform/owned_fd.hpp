// One open descriptor and the duty to close it: the files, sockets and claims
// of this layer hold theirs in one, so that none closes by hand and a move
// never leaves two owners.
#pragma once

#include <utility>

namespace tarn::platform {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  // -1 when nothing is owned.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor owned so far (unless it is FD itself) and owns FD.
  // errno is kept, so a failure's text can still be read after a reset.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarn::platform
