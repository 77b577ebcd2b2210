// Whose rights the launcher's work has: a user's identity as the user list
// gives it, and the launcher's own, which every program it starts shares.
#include "platform/file_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::kNoGroup;
using testing::TempDir;

uid_t owner_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(lstat(file.c_str(), &info), 0) << file;
  return info.st_uid;
}

// A project of root's own and one of another user's, and root's folder
// beside them that the player can't write.
struct Folders {
  TempDir dir;
  fs::path players = dir.mkdir("player");
  fs::path roots = dir.mkdir("root");
  Folders() {
    fs::permissions(dir.path(), fs::perms(0755));
    testing::hand_to_nobody(players);
  }
};

// A user takes the group and groups the user list gives them; one it doesn't
// know takes the group it is given, and never root's.
TEST(FileIdentity, AUsersIdentityComesFromTheUserList) {
  const FileIdentity player = user_identity(kNobody, 12345);
  EXPECT_EQ(player.uid, kNobody);
  EXPECT_EQ(player.gid, kNoGroup);
  EXPECT_EQ(player.groups, std::vector<uint32_t>{kNoGroup});
  const FileIdentity unknown = user_identity(0x7ffffff0u, 12345);
  EXPECT_EQ(unknown.gid, 12345u);
  EXPECT_EQ(unknown.groups, std::vector<uint32_t>{12345u});
  EXPECT_EQ(user_identity(0x7ffffff0u, 0).gid, kNoGroup);
}

// What `id -G` prints for this process: its group, then the others it holds.
std::string groups_line() {
  std::string line = std::to_string(getegid());
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (gid_t gid : groups) {
    if (gid != getegid()) line += " " + std::to_string(gid);
  }
  return line;
}

// A helper program the launcher runs (a download, a zip being made) runs
// as the user the launcher runs as, whole: root's launcher as root, and the
// launcher run as the player (root over their project starts it again as
// them) as the player, who may write in their folder, not in root's.
TEST(FileIdentity, AHelperRunsAsTheLaunchersUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
  Folders f;
  // What the helper printed, and how it ended.
  auto run = [&](const fs::path& file) {
    RunResult result =
        run_quiet("/bin/sh", {"-c", "id -u; id -g; id -G; touch \"$1\" && echo made", "sh", file.string()});
    return result.out + "exit " + std::to_string(result.exit_code);
  };
  const std::string players_ids = "65534\n65534\n65534\n";
  struct Case {
    const char* launcher;
    bool as_player;
    fs::path file;
    std::string said;
  } cases[] = {
      {"root's own, in root's folder", false, f.roots / "by-roots-helper", "0\n0\n" + groups_line() + "\nmade\nexit 0"},
      {"run as the player, in root's folder", true, f.roots / "by-players-helper", players_ids + "exit 1"},
      {"run as the player, in their folder", true, f.players / "by-players-helper", players_ids + "made\nexit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcher);
    EXPECT_EQ(c.as_player ? testing::as_nobody([&] { return run(c.file); }) : run(c.file), c.said);
  }
  EXPECT_EQ(testing::names_in(f.roots), std::vector<std::string>{"by-roots-helper"});
  EXPECT_EQ(owner_of(f.roots / "by-roots-helper"), 0u);
  EXPECT_EQ(owner_of(f.players / "by-players-helper"), kNobody);
}

}  // namespace
}  // namespace tarn::platform
