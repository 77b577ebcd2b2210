// Removing a tree never goes through a link: not one that stands in it, and
// not a folder of it swapped for one while the removal runs.
#include "platform/tree_removal.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/owned_fd.hpp"
#include "support/deep_tree.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempDir;

TEST(TreeRemoval, RemovesTheWholeTreeAndNothingALinkInItNames) {
  TempDir tmp;
  tmp.write("outside/keep.txt", "kept");
  struct Case {
    const char* label;
    const char* given;  // what is removed, inside tmp
  } cases[] = {{"a folder", "tree"}, {"a folder written with a final separator", "tree/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tmp.write("tree/a/b/c/file.txt", "x");
    tmp.write("tree/top.txt", "y");
    fs::create_symlink(tmp / "outside", tmp / "tree/a/to-outside");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / "tree/to-file");
    remove_tree_quietly(tmp.path().string() + "/" + c.given);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tree")));
    EXPECT_EQ(names_in(tmp / "outside"), std::vector<std::string>{"keep.txt"});
  }
  // A link itself goes; what it names stays.
  fs::create_symlink(tmp / "outside", tmp / "link");
  remove_tree_quietly(tmp / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
  EXPECT_EQ(names_in(tmp / "outside"), std::vector<std::string>{"keep.txt"});
  // Nothing there: nothing happens, and nothing failed.
  remove_tree_quietly(tmp / "missing");
  EXPECT_FALSE(remove_tree(tmp / "missing"));
  EXPECT_FALSE(remove_tree(tmp / "missing/below"));
}

// However deep the tree and however few files may be open, it all goes: the
// walk holds a few folders open at a time, not one a level.
TEST(TreeRemoval, TreesOfAnyDepthGoWithFewFilesOpen) {
  TempDir tmp;
  struct Case {
    const char* label;
    int depth;
    rlim_t open_files;  // at most, in a child process; 0: no limit of the test's own
    bool keep_top;      // emptied through its open folder (as a claimed staging is), not removed
  } cases[] = {
      {"300 levels", 300, 0, false},
      {"300 levels, emptied through the open folder", 300, 0, true},
      {"100 levels, 64 files open at most", 100, 64, false},
      {"100 levels, 64 files open at most, emptied through the open folder", 100, 64, true},
      {"deeper than a path can name, 32 files open at most", 2100, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path top = tmp / "tree";
    testing::make_deep_tree(top, c.depth);
    auto work = [&] {
      if (!c.keep_top) return remove_tree(top) ? 1 : 0;
      OwnedFd folder(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder) return 2;
      empty_folder_quietly(folder.get());
      return 0;
    };
    const int done = c.open_files == 0 ? work() : testing::in_child_with_open_files(c.open_files, work);
    EXPECT_EQ(done, 0);
    if (c.keep_top) {
      EXPECT_TRUE(fs::is_directory(top));
      EXPECT_TRUE(names_in(top).empty());
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    }
    fs::remove_all(top);
  }
}

// A folder of the tree moved out of it and back again and again while the
// tree goes: climbing back up from it never leads into the folder it was
// moved to, whose own entries all stay.
TEST(TreeRemoval, AFolderMovedOutMeanwhileLeadsNowhere) {
  TempDir tmp;
  std::vector<std::string> kept;
  for (int i = 0; i < 8; ++i) kept.push_back("keep-" + std::to_string(i));
  const fs::path inside = tmp / "victim/a/b";
  const fs::path moved = tmp / "outside/b";
  for (int round = 0; round < 40; ++round) {
    for (const auto& name : kept) tmp.write(fs::path("outside") / name, "kept");
    for (const auto& name : kept) tmp.write(fs::path("victim/a") / name, "theirs");
    testing::make_deep_tree(inside, 30);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
      while (!stop.load()) {
        rename(inside.c_str(), moved.c_str());
        rename(moved.c_str(), inside.c_str());
      }
    });
    remove_tree_quietly(tmp / "victim");
    stop.store(true);
    mover.join();
    std::vector<std::string> left = names_in(tmp / "outside");
    std::erase(left, "b");  // it may have been out there when the walk ended
    ASSERT_EQ(left, kept) << "round " << round;
    fs::remove_all(tmp / "victim");
    fs::remove_all(moved);
  }
}

// What the player's rights refuse stays and is told, and the walk goes on
// with the rest of the tree: the launcher runs as the player.
TEST(TreeRemoval, WhatCantBeRemovedStaysAndIsTold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  tmp.write("tree/a/f", "x");
  tmp.write("tree/x/roots/f", "root's");
  tmp.write("tree/x/y/f", "x");
  tmp.write("tree/z/f", "x");
  testing::hand_to_nobody(tmp / "tree");
  for (const char* roots : {"tree/x/roots", "tree/x/roots/f"}) ASSERT_EQ(lchown((tmp / roots).c_str(), 0, 0), 0);
  const std::string said = testing::as_nobody([&] {
    const std::error_code error = remove_tree(tmp / "tree");
    return error ? error.message() : std::string("removed");
  });
  EXPECT_EQ(said, std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(names_in(tmp / "tree"), std::vector<std::string>{"x"});
  EXPECT_EQ(names_in(tmp / "tree/x"), std::vector<std::string>{"roots"});
  EXPECT_EQ(names_in(tmp / "tree/x/roots"), std::vector<std::string>{"f"});
}

// A folder of the tree swapped again and again with a link to a folder whose
// entries have the same names, while the tree goes: the linked folder keeps
// every entry, however the removal meets the swaps.
TEST(TreeRemoval, AFolderSwappedForALinkMeanwhileLeadsNowhere) {
  TempDir tmp;
  for (int round = 0; round < 60; ++round) {
    for (const char* name : {"one", "two", "three", "four"}) {
      tmp.write(fs::path("victim/a/b") / name, "theirs");
      tmp.write(fs::path("outside/b") / name, "kept");
      tmp.write(fs::path("outside/a/b") / name, "kept");
    }
    fs::create_symlink(tmp / "outside", tmp / "lure");
    std::atomic<bool> stop{false};
    // The tree itself, or a folder in it, swapped by turns.
    const fs::path swapped = tmp / (round % 2 == 0 ? "victim/a" : "victim");
    std::thread swapper([&] {
      while (!stop.load()) renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, (tmp / "lure").c_str(), RENAME_EXCHANGE);
    });
    remove_tree_quietly(tmp / "victim");
    stop.store(true);
    swapper.join();
    for (const char* kept : {"outside/b", "outside/a/b"}) {
      ASSERT_EQ(names_in(tmp / kept), (std::vector<std::string>{"four", "one", "three", "two"}))
          << kept << ", round " << round;
    }
    fs::remove_all(tmp / "victim");
    fs::remove_all(tmp / "lure");
  }
}

// A folder from elsewhere bound inside the tree, or at the tree's own place,
// while the tree goes: what it holds isn't the tree's and stays; its mount
// point stays too, and the removal says so.
TEST(TreeRemoval, AFileSystemMountedInsideIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  struct Case {
    const char* label;
    const char* mount_point;  // inside tmp
    const char* gone;         // of the tree's own, removed all the same; or nullptr
  } cases[] = {
      {"a folder bound inside", "tree/stage/bound", "tree/mine.txt"},
      {"a folder bound at the tree's own place", "tree", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    tmp.write("outside/keep.txt", "kept");
    tmp.write("outside/sub/keep.txt", "kept");
    tmp.write("tree/mine.txt", "mine");
    tmp.mkdir(c.mount_point);
    const fs::path point = tmp / c.mount_point;
    const int done = testing::in_child_with_open_files(256, [&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      if (mount((tmp / "outside").c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
      if (remove_tree(tmp / "tree") != std::errc::device_or_resource_busy) return 1;
      if (!fs::is_directory(point)) return 2;
      if (c.gone != nullptr && fs::exists(tmp / c.gone)) return 3;
      return 0;
    });
    if (done == 77) GTEST_SKIP() << "mounting is refused here";
    EXPECT_EQ(done, 0);
    EXPECT_EQ(names_in(tmp / "outside"), (std::vector<std::string>{"keep.txt", "sub"}));
    EXPECT_EQ(names_in(tmp / "outside/sub"), std::vector<std::string>{"keep.txt"});
  }
}

// What stays is remembered within the walk's bound, as the folders it is
// inside are: past it the walk ends, and says so.
TEST(TreeRemoval, WhatStaysIsRememberedWithinTheBound) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path tree = tmp.mkdir("tree");
  testing::hand_to_nobody(tree);
  // Folders of root's holding a file of root's: the player can't empty them, so each stays.
  for (int i = 0; i < 40; ++i) tmp.write("tree/roots-" + std::to_string(i) + "/f", "root's");
  struct Case {
    size_t budget;
    std::errc told;
  } cases[] = {
      {size_t{64} << 20, std::errc::permission_denied},
      {1024, std::errc::not_enough_memory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    const int done = testing::in_child_with_open_files(256, [&] {
      if (setgroups(0, nullptr) != 0 || setresgid(testing::kNoGroup, testing::kNoGroup, testing::kNoGroup) != 0 ||
          setresuid(testing::kNobody, testing::kNobody, testing::kNobody) != 0) {
        return 100;
      }
      const std::error_code told = remove_tree(tree, c.budget);
      if (told == c.told) return 0;
      std::fprintf(stderr, "told: %s\n", told.message().c_str());
      return 1;
    });
    EXPECT_EQ(done, 0);
    EXPECT_EQ(names_in(tree).size(), 40u);
  }
}

}  // namespace
}  // namespace tarn::platform
