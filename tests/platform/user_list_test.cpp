// The system's user list, as read to tell who may change a folder: a passing
// failure to read it is never taken for what it holds.
#include "platform/user_list.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kRefused = 77;

// Runs WORK in a child whose /etc/passwd reads as TEXT until WORK calls the
// function it is given, which puts the system's own back. WORK's answer
// (0 to 125), kRefused where mounting is refused here.
int with_user_list(const TempDir& tmp, const std::string& text, const std::function<int(const std::function<bool()>&)>& work) {
  const fs::path list = tmp.write("passwd", text);
  return testing::in_child_with_open_files(256, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kRefused;
    if (mount(list.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return kRefused;
    return work([] { return umount("/etc/passwd") == 0; });
  });
}

// A user the list didn't hold a moment ago (a directory service that was
// out) is found once it is back: the failed lookup isn't kept for the run.
TEST(UserList, AUserNotFoundIsAskedForAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  // Asked of the system itself: a user this process looked up is kept, also in the child.
  if (getpwuid(1) == nullptr) GTEST_SKIP() << "the user list has no user 1";
  TempDir tmp;
  const int done = with_user_list(tmp, "root:x:0:0:root:/root:/bin/sh\n", [](const std::function<bool()>& restore) {
    if (listed_user(1)) return 1;  // not there while the list lacks it
    if (!restore()) return kRefused;
    auto found = listed_user(1);
    return found && !found->name.empty() ? 0 : 2;
  });
  if (done == kRefused) GTEST_SKIP() << "mounting is refused here";
  EXPECT_EQ(done, 0);
}

// A user list read only in part (an entry too long to take) leaves a group's
// members unknown, rather than taken as those read so far.
TEST(UserList, AListReadOnlyInPartLeavesAGroupsMembersUnknown) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  constexpr uint32_t kGames = 60;  // a group of the system's own lists that names no members
  const group* games = getgrgid(kGames);
  if (games == nullptr || (games->gr_mem != nullptr && games->gr_mem[0] != nullptr)) {
    GTEST_SKIP() << "the group list lacks group 60 without members named";
  }
  const std::string root = "root:x:0:0:root:/root:/bin/sh\n";
  const std::string member = "member:x:4001:60::/nonexistent:/bin/sh\n";
  struct Case {
    const char* label;
    std::string list;
    bool all_named;
  } cases[] = {
      {"read whole", root + member, true},
      {"an entry too long to read", root + "long:x:4000:4000:" + std::string(size_t{2} << 20, 'g') + ":/:/bin/sh\n" + member,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const int done = with_user_list(tmp, c.list, [&](const std::function<bool()>&) {
      auto members = group_members(kGames);
      if (!members) return 1;
      if (members->all_named != c.all_named) return 2;
      if (c.all_named && members->uids != std::vector<uint32_t>{4001}) return 3;
      return 0;
    });
    if (done == kRefused) GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(done, 0);
  }
}

}  // namespace
}  // namespace tarn::platform
