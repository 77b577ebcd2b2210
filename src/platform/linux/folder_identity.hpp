// A folder known by what it is rather than by its path, and the way back up
// a tree through "..", checked to be the folder a walk came down from: what
// the walks that hold few descriptors whatever a tree's depth share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/owned_fd.hpp"

namespace tarn::platform {

// The most links one path may pass, as the system itself allows (ELOOP).
inline constexpr int kMostLinksFollowed = 40;

struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

struct FolderIdentityHash {
  size_t operator()(const FolderIdentity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

inline FolderIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The folder open as FD; nothing (errno set) where it can't be told or FD is no folder.
inline std::optional<FolderIdentity> folder_identity(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  return identity_of(info);
}

// The folder above the folder open as FD, opened through ".." with FLAGS,
// where it is still ABOVE; an empty descriptor where it moved meanwhile.
inline OwnedFd climb_checked(int fd, const FolderIdentity& above, int flags) {
  OwnedFd up(openat(fd, "..", flags));
  if (!up) return up;
  const std::optional<FolderIdentity> found = folder_identity(up.get());
  if (!found || !(*found == above)) return OwnedFd();
  return up;
}

}  // namespace tarn::platform
