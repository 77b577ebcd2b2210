// Removing a tree never goes through a link: not one that stands in it, and
// not a folder of it swapped for one while the removal runs.
#include "platform/tree_removal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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
  // Nothing there: nothing happens.
  remove_tree_quietly(tmp / "missing");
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

}  // namespace
}  // namespace tarn::platform
