// Another user than root, for the tests that run as root and need the
// player to be someone else: the system's "nobody".
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

namespace tarn::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Everything below ROOT (ROOT too) handed to nobody, ROOT reachable by them.
inline void hand_to_nobody(const std::filesystem::path& root) {
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  ASSERT_EQ(lchown(root.c_str(), kNobody, kNoGroup), 0) << root;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNoGroup), 0) << entry.path();
  }
}

}  // namespace tarn::testing
