// The access check with the rights of the thread's file work: the system's
// own, and the mode-bit rule used where the kernel can't check them.
#include "platform/linux/access_check.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

// Checks two ways of deciding whether a file may be used: mode_allows, worked out from a stat
// record and an identity without touching a file, and thread_access, which asks the system about a
// real one. The records built here carry only owner, group and mode, with the rest zero. The table
// runs as any user, while the second test needs root because it switches identity midway.
struct stat facts(uid_t uid, gid_t gid, mode_t mode) {
  struct stat info {};
  info.st_uid = uid;
  info.st_gid = gid;
  info.st_mode = mode;
  return info;
}

TEST(AccessCheck, ModeBitsByOwnerGroupAndOthers) {
  const FileIdentity player{1000, 1000, {24, 1000}};
  const FileIdentity root{0, 0, {0}};
  // One class of bits decides, with no falling through: at 0464 the owner has 4, so writing is
  // refused although group 24, also the player's, has 6.
  struct Case {
    const char* label;
    struct stat info;
    const FileIdentity& who;
    int mode;
    bool allowed;
  } cases[] = {
      {"owner writes a 0644 file", facts(1000, 5, S_IFREG | 0644), player, W_OK, true},
      {"owner's bits alone count for the owner", facts(1000, 24, S_IFREG | 0464), player, W_OK, false},
      {"a group among the player's groups", facts(7, 24, S_IFREG | 0664), player, W_OK, true},
      {"the primary group", facts(7, 1000, S_IFREG | 0460), player, R_OK | W_OK, true},
      {"others may read only", facts(7, 7, S_IFREG | 0644), player, W_OK, false},
      {"others' bits", facts(7, 7, S_IFDIR | 0757), player, W_OK | X_OK, true},
      {"a folder without search", facts(1000, 1000, S_IFDIR | 0600), player, W_OK | X_OK, false},
      {"root writes a read-only file", facts(7, 7, S_IFREG | 0444), root, W_OK, true},
      {"root runs only what someone may", facts(7, 7, S_IFREG | 0644), root, X_OK, false},
      {"root searches any folder", facts(7, 7, S_IFDIR | 0000), root, X_OK, true},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_allows(c.info, c.who, c.mode), c.allowed) << c.label;
}

// The check answers for the thread's own file rights, not the process's.
TEST(AccessCheck, AsksWithTheThreadsFileRights) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  testing::TempDir tmp;
  // Lets the other user through the folder, so the answers below depend on the file's own bits.
  std::filesystem::permissions(tmp.path(), std::filesystem::perms(0755));
  const auto roots = tmp.write("roots.txt", "x");
  // Root succeeds first, so the EACCES below can only come from the change of identity.
  EXPECT_EQ(thread_access(AT_FDCWD, roots.c_str(), W_OK), 0);
  const FileIdentity player{testing::kNobody, testing::kNoGroup, {testing::kNoGroup}};
  ActingAs acting(&player);
  EXPECT_EQ(thread_access(AT_FDCWD, roots.c_str(), W_OK), EACCES);
  EXPECT_EQ(thread_access(AT_FDCWD, roots.c_str(), R_OK), 0);
}

}  // namespace
}  // namespace tarn::platform
