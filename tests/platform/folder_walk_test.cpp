// The walks that tell whose rights the launcher takes: every folder and link
// of a tree the launcher makes files in, links followed by hand, with who may
// write each folder and what will be made in it.
#include "platform/folder_walk.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/folder_writers.hpp"
#include "platform/owned_fd.hpp"
#include "support/deep_tree.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A step as the tables below say it: its path, "L" for a link, "made in" where
// the work makes entries, "passed" for a folder a link only passes through.
std::string seen(const WalkStep& step) {
  return step.path.string() + (step.link ? " L" : step.walk_ended_here ? " made in" : " passed");
}

std::string made_in(const fs::path& path) { return path.string() + " made in"; }
std::string passed(const fs::path& path) { return path.string() + " passed"; }
std::string link(const fs::path& path) { return path.string() + " L"; }

std::vector<std::string> seen_all(const std::vector<WalkStep>& steps) {
  std::vector<std::string> out;
  for (const auto& step : steps) out.push_back(seen(step));
  std::sort(out.begin(), out.end());
  return out;
}

WalkedFolder walked(const fs::path& folder) {
  auto walk = walk_to_folder(folder);
  EXPECT_TRUE(walk) << walk.error();
  return walk ? std::move(walk).value() : WalkedFolder{};
}

// Every step of the tree RELATIVE in FOLDER, each with its path, or the walk's failure.
Result<std::vector<WalkStep>> tree_steps(const WalkedFolder& folder, const fs::path& relative,
                                         size_t most_steps = kMostTreeSteps) {
  std::vector<WalkStep> steps;
  Status walked = walk_tree_below(
      folder, relative,
      [&](WalkStep&& step) {
        step.path = step.where();
        step.folder = step.name = {};
        steps.push_back(std::move(step));
        return Status::success();
      },
      most_steps);
  if (!walked) return Result<std::vector<WalkStep>>::failure(walked.error());
  return steps;
}

// Gives PATH the access list TEXT of KIND; false where the file system keeps none.
bool set_list(const fs::path& path, acl_type_t kind, const char* text) {
  acl_t list = acl_from_text(text);
  EXPECT_NE(list, nullptr) << text;
  const bool set = acl_set_file(path.c_str(), kind, list) == 0;
  acl_free(list);
  return set;
}

// Every folder and link below, at any depth, each once: links followed to
// the folders they lead to (walked too), wherever those are, the folders a
// link only passes on its way given as passed; a link that leads back, to
// itself or nowhere ends there.
TEST(TreeWalk, GivesEveryFolderAndLinkBelowOnce) {
  TempDir tmp;
  const fs::path top = fs::canonical(tmp.path());
  const fs::path project = top / "project";
  const fs::path eng = project / "engines/eng";
  tmp.mkdir("project/engines/eng/bin/x");
  tmp.write("project/engines/eng/file.txt", "x");
  tmp.mkdir("project/shared/sub");
  tmp.mkdir("outside/deep");
  fs::create_symlink("../../shared", eng / "lib");
  fs::create_symlink("..", eng / "back");
  fs::create_symlink("loop", eng / "loop");
  fs::create_symlink("missing", eng / "nowhere");
  fs::create_symlink(top / "outside", eng / "out");
  fs::create_symlink("file.txt", eng / "to-file");

  std::vector<std::string> expected = {
      made_in(project / "engines"),
      made_in(eng),
      made_in(eng / "bin"),
      made_in(eng / "bin/x"),
      link(eng / "lib"),
      passed(project),  // passed on the link's way back up
      made_in(project / "shared"),
      made_in(project / "shared/sub"),
      link(eng / "back"),
      link(eng / "loop"),
      link(eng / "nowhere"),
      link(eng / "out"),
      made_in(top / "outside"),
      made_in(top / "outside/deep"),
      link(eng / "to-file"),
      passed(eng / "file.txt"),  // where the link to it ends
  };
  // The folders the absolute link passes from the root to TOP.
  for (fs::path up = top; up != up.root_path(); up = up.parent_path()) expected.push_back(passed(up));
  std::sort(expected.begin(), expected.end());

  WalkedFolder folder = walked(project);
  auto steps = tree_steps(folder, "engines");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(seen_all(steps.value()), expected);
}

// What is below RELATIVE, RELATIVE itself included; nothing where it isn't
// there, and a file alone where it is one.
TEST(TreeWalk, StartsAtRelativeItself) {
  TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  tmp.mkdir("project/launcher/cache/maps");
  tmp.write("project/launcher/settings.json", "{}");
  tmp.mkdir("project/play");
  fs::create_symlink(project / "launcher/cache", project / "play/linked");
  WalkedFolder folder = walked(project);
  const std::vector<std::string> cache_and_maps = {
      made_in(project / "launcher/cache"),
      made_in(project / "launcher/cache/maps"),
  };
  struct Case {
    const char* relative;
    std::vector<std::string> expected;
  } cases[] = {
      {"launcher/cache", cache_and_maps},
      {"launcher/cache/", cache_and_maps},
      {"launcher/missing", {}},
      {"missing/cache", {}},
      {"launcher/settings.json", {passed(project / "launcher/settings.json")}},
      {"launcher/settings.json/below", {}},
      {"play/linked",
       {
           passed(project),
           passed(project / "launcher"),
           made_in(project / "launcher/cache"),
           made_in(project / "launcher/cache/maps"),
           link(project / "play/linked"),
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto steps = tree_steps(folder, c.relative);
    ASSERT_TRUE(steps) << steps.error();
    std::vector<std::string> got = seen_all(steps.value());
    // An absolute link passes every folder from the root: only those inside the project are asked about.
    std::erase_if(got, [&](const std::string& s) { return !s.starts_with(project.string()); });
    std::sort(c.expected.begin(), c.expected.end());
    EXPECT_EQ(got, c.expected);
  }
}

// Past its bound of folders and links the walk fails, naming the tree, so
// that start-up refuses rather than working in a tree it hasn't looked through.
TEST(TreeWalk, ATreePastTheBoundIsRefused) {
  TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  for (const char* folder : {"engines/a/1", "engines/a/2", "engines/b"}) tmp.mkdir(fs::path("project") / folder);
  WalkedFolder folder = walked(project);
  struct Case {
    size_t most;
    bool walked;
  } cases[] = {{5, true}, {4, false}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most);
    auto steps = tree_steps(folder, "engines", c.most);
    EXPECT_EQ(steps.ok(), c.walked);
    if (!c.walked) {
      EXPECT_EQ(steps.error(), (project / "engines").string() + ": it holds more than " + std::to_string(c.most) +
                                   " folders, files and links, more than the launcher looks through");
    }
  }
  // A caller that keeps nothing ends the walk with its own failure.
  int given = 0;
  Status stopped = walk_tree_below(folder, "engines", [&](WalkStep&&) {
    return ++given == 2 ? Status::failure("enough") : Status::success();
  });
  EXPECT_EQ(stopped.error(), "enough");
  EXPECT_EQ(given, 2);
}

// However deep the tree and however few files may be open, it is walked
// whole: the walk holds the folder it is in, not one a level.
TEST(TreeWalk, TreesOfAnyDepthAreWalkedWithFewFilesOpen) {
  TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  constexpr int kDepth = 2100;  // deeper than a path can name
  testing::make_deep_tree(project / "engines", kDepth);
  const int done = testing::in_child_with_open_files(24, [&] {
    auto folder = walk_to_folder(project);
    if (!folder) return 1;
    auto steps = tree_steps(folder.value(), "engines");
    if (!steps) return 2;
    return steps.value().size() == 2 * kDepth + 1 ? 0 : 3;  // every folder, and every file but the last folder's
  });
  EXPECT_EQ(done, 0);
}

// A folder bound inside the tree to one of its own ancestors leads back: the
// walk knows it again by its device and inode and ends.
TEST(TreeWalk, AMountThatLeadsBackEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  tmp.mkdir("project/engines/eng/mount");
  tmp.mkdir("project/engines/eng/data");
  const int done = testing::in_child_with_open_files(256, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount((project / "engines").c_str(), (project / "engines/eng/mount").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    auto folder = walk_to_folder(project);
    if (!folder) return 1;
    auto steps = tree_steps(folder.value(), "engines");
    if (!steps) return 2;
    return steps.value().size() == 3 ? 0 : 3;  // engines, eng and data: the mount leads back to engines
  });
  if (done == 77) GTEST_SKIP() << "mounting is refused here";
  EXPECT_EQ(done, 0);
}

// The launcher's own tree of map previews, group-writable, where a member of
// the group put a link to a folder of root's: the folder, the link (theirs)
// and the folder it leads to are each given with who may change them, the
// latter as where the work makes entries.
TEST(TreeWalk, ALinkInAGroupWritableFolderLeadsTheWalkToWhereItPoints) {
  if (geteuid() != 0) GTEST_SKIP() << "only root hands folders to others";
  TempDir tmp;
  const fs::path top = fs::canonical(tmp.path());
  const fs::path project = top / "project";
  const fs::path maps = project / "launcher/cache/maps";
  tmp.mkdir("project/launcher/cache/maps");
  tmp.mkdir("roots");
  ASSERT_EQ(lchown(maps.c_str(), 0, testing::kNoGroup), 0);
  ASSERT_EQ(chmod(maps.c_str(), 02775), 0);
  fs::create_symlink(top / "roots", maps / "yours");
  ASSERT_EQ(lchown((maps / "yours").c_str(), testing::kNobody, testing::kNoGroup), 0);

  WalkedFolder folder = walked(project);
  auto steps = tree_steps(folder, "launcher/cache");
  ASSERT_TRUE(steps) << steps.error();
  auto step_at = [&](const fs::path& path, bool link) -> const WalkStep* {
    for (const auto& step : steps.value()) {
      if (step.path == path && step.link == link) return &step;
    }
    return nullptr;
  };
  const WalkStep* maps_step = step_at(maps, false);
  ASSERT_NE(maps_step, nullptr);
  EXPECT_TRUE(maps_step->walk_ended_here);
  EXPECT_EQ(maps_step->writers.groups, std::vector<uint32_t>{testing::kNoGroup});
  const WalkStep* link_step = step_at(maps / "yours", true);
  ASSERT_NE(link_step, nullptr);
  EXPECT_EQ(link_step->uid, testing::kNobody);
  const WalkStep* target = step_at(top / "roots", false);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->walk_ended_here);
}

// Where the work makes entries, those a folder's default access list lets
// write count too: whatever is made there starts with that list. Where it
// only passes through, they don't.
TEST(FolderWriters, ADefaultListCountsWhereTheWorkMakesEntries) {
  TempDir tmp;
  struct Case {
    const char* label;
    const char* defaults;  // or nullptr
    mode_t mode;
    std::vector<uint32_t> users;
    std::vector<uint32_t> groups;
    bool anyone;
  } cases[] = {
      {"no default list", nullptr, 0755, {}, {}, false},
      {"a user", "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx", 0755, {65534}, {}, false},
      {"a user, masked", "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x", 0755, {}, {}, false},
      {"a group", "u::rwx,g::r-x,o::r-x,g:60:rwx,m::rwx", 0755, {}, {60}, false},
      {"others", "u::rwx,g::r-x,o::rwx", 0755, {}, {}, true},
      {"its own group, new entries taking it", "u::rwx,g::rwx,o::r-x", 02755, {}, {1234}, false},
      {"its own group, new entries taking their maker's", "u::rwx,g::rwx,o::r-x", 0755, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = tmp.mkdir(c.label);
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(folder.c_str(), 0, 1234), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.defaults != nullptr && !set_list(folder, ACL_TYPE_DEFAULT, c.defaults)) {
      GTEST_SKIP() << "this file system keeps no access lists";
    }
    if (geteuid() != 0 && !c.groups.empty()) continue;  // the folder's group can't be set
    OwnedFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const FolderWriters through = folder_writers(fd.get(), FolderUse::passed);
    EXPECT_TRUE(through.users.empty() && through.groups.empty() && !through.anyone);
    const FolderWriters making = folder_writers(fd.get(), FolderUse::made_in);
    EXPECT_EQ(making.users, c.users);
    EXPECT_EQ(making.groups, c.groups);
    EXPECT_EQ(making.anyone, c.anyone);
  }
}

// The walks mark the folder they end in: its default list counts there, as
// in the folder whose entry the work would make when the rest is missing.
TEST(FolderWriters, TheWalksCountTheDefaultListWhereTheyEnd) {
  TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  tmp.mkdir("project/launcher");
  if (!set_list(project / "launcher", ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx")) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }
  WalkedFolder folder = walked(project);
  std::vector<WalkStep> below = walk_below(folder, "launcher/cache");  // no cache yet: made in launcher
  ASSERT_EQ(below.size(), 1u);
  EXPECT_TRUE(below[0].walk_ended_here);
  EXPECT_EQ(below[0].writers.users, std::vector<uint32_t>{65534});
  auto tree = tree_steps(folder, "launcher");
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree.value().size(), 1u);
  EXPECT_EQ(tree.value()[0].writers.users, std::vector<uint32_t>{65534});
}

}  // namespace
}  // namespace tarn::platform
