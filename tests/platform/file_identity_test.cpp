// Root acting with a player's rights: the file work of one thread (and of
// what it starts) takes them, nothing else does.
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/process.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::kNoGroup;
using testing::TempDir;

// Makes FILE as the calling thread's file work may: the errno, or 0.
int make_file(const fs::path& file) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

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

// The thread that acts, and the threads it starts meanwhile, work with the
// player's rights; another thread at the same time, and the same thread
// afterwards, with root's.
TEST(FileIdentity, ActingTakesThePlayersRightsForThisThreadAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  Folders f;
  auto player = std::optional<FileIdentity>(user_identity(kNobody, kNoGroup));
  // A thread of root's, already running, that writes while this one acts.
  std::promise<void> go;
  std::future<int> other_thread = std::async(std::launch::async, [&f, started = go.get_future()]() mutable {
    started.wait();
    return make_file(f.roots / "by-root-meanwhile");
  });
  {
    ActingAs acting(&*player);
    ASSERT_TRUE(acting.taken());
    EXPECT_EQ(make_file(f.roots / "by-player"), EACCES);
    EXPECT_EQ(make_file(f.players / "by-player"), 0);
    EXPECT_EQ(owner_of(f.players / "by-player"), kNobody);
    EXPECT_EQ(acting_identity(), player);

    go.set_value();
    EXPECT_EQ(other_thread.get(), 0);

    int started_thread = -1;
    {
      // A thread started while acting keeps the player's rights.
      std::thread started([&] { started_thread = make_file(f.roots / "by-started-thread"); });
      started.join();
    }
    EXPECT_EQ(started_thread, EACCES);
  }
  EXPECT_FALSE(acting_identity());
  EXPECT_EQ(make_file(f.roots / "by-root-after"), 0);
  EXPECT_EQ(owner_of(f.roots / "by-root-after"), 0u);
  EXPECT_EQ(testing::names_in(f.roots), (std::vector<std::string>{"by-root-after", "by-root-meanwhile"}));
}

// A helper program run while acting (a download, a zip being made) runs as
// the player, whole; the game and anything started detached are left alone.
TEST(FileIdentity, AHelperRunWhileActingRunsAsThePlayer) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  Folders f;
  auto player = std::optional<FileIdentity>(user_identity(kNobody, kNoGroup));
  const std::vector<std::string> ids = {"-c", "id -u; id -g; id -G; touch \"$1\" && echo made", "sh"};
  auto run = [&](const fs::path& file) {
    std::vector<std::string> args = ids;
    args.push_back(file.string());
    return run_quiet("/bin/sh", args);
  };
  {
    ActingAs acting(&*player);
    RunResult as_player = run(f.roots / "by-helper");
    EXPECT_EQ(as_player.out, "65534\n65534\n65534\n");
    EXPECT_NE(as_player.exit_code, 0);
  }
  RunResult as_root = run(f.roots / "by-helper");
  EXPECT_EQ(as_root.out.substr(0, 4), "0\n0\n");
  EXPECT_EQ(as_root.exit_code, 0) << as_root.err;
}

TEST(FileIdentity, NoIdentityChangesNothing) {
  TempDir dir;
  ActingAs acting(nullptr);
  EXPECT_TRUE(acting.taken());
  EXPECT_FALSE(acting_identity());
  EXPECT_EQ(make_file(dir / "mine"), 0);
}

}  // namespace
}  // namespace tarn::platform
