// The one owner of a descriptor: a move hands it over whole, and each way an
// owner lets go (destruction, reset, assignment over it) closes it once,
// never a descriptor it has handed on or is handed again.
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace tarn::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int new_fd() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(OwnedFd, AMoveLeavesTheSourceEmptyAndTheDescriptorOpen) {
  int fd = new_fd();
  OwnedFd first(fd);
  OwnedFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), fd);
  EXPECT_TRUE(is_open(fd));

  OwnedFd third;
  third = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_EQ(third.get(), fd);
  EXPECT_TRUE(is_open(fd));
}

TEST(OwnedFd, AssigningOverAnOwnerClosesWhatItHeld) {
  int held = new_fd();
  int incoming = new_fd();
  OwnedFd owner(held);
  owner = OwnedFd(incoming);
  EXPECT_FALSE(is_open(held));
  EXPECT_TRUE(is_open(incoming));
}

TEST(OwnedFd, ResetClosesTheOldDescriptorButNotTheOneItIsHandedAgain) {
  int fd = new_fd();
  OwnedFd owner(fd);
  owner.reset(fd);
  EXPECT_TRUE(is_open(fd));
  errno = EACCES;  // a failure's cause, read after the owner let go
  owner.reset();
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(owner);
}

TEST(OwnedFd, TheDestructorClosesAndAReleasedDescriptorStaysOpen) {
  int closed = new_fd();
  int released = new_fd();
  {
    OwnedFd owner(closed);
    OwnedFd giver(released);
    EXPECT_EQ(giver.release(), released);
  }
  EXPECT_FALSE(is_open(closed));
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

}  // namespace
}  // namespace tarn::platform
