// The launcher's shared writers carry root's rule themselves: where root
// works for itself, a file written, a folder made or a tree removed where
// someone else could change a step (the folder it lands in, one on the way,
// one deep in a tree removed) is refused in words, and nothing is written,
// made or removed. Run as anyone else, the same calls just work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::kNoGroup;
using testing::TempDir;

void hand_to_nobody(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), kNobody, kNoGroup), 0) << path; }

std::string refusal(const fs::path& used, const fs::path& theirs) {
  return "The launcher won't use " + used.string() + ": " + theirs.string() +
         " belongs to nobody, so nobody could lead root's work elsewhere. Let only root change it.";
}

TEST(RootWork, TheSharedWritersRefuseWhatAnotherUserCouldLeadElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's own work is judged so";
  struct Case {
    const char* label;
    bool theirs;  // a folder on the way (or deep in the tree) belongs to nobody
    std::function<Status(const fs::path& top)> act;
    const char* used;    // what the refusal names, below top
    const char* landed;  // what the act makes or removes, below top
    bool removes = false;
  } cases[] = {
      {"a file written in their folder", true,
       [](const fs::path& top) { return write_file_whole(top / "theirs/settings.json", "{}"); },
       "theirs/settings.json", "theirs/settings.json"},
      {"a file written in root's folder", false,
       [](const fs::path& top) { return write_file_whole(top / "theirs/settings.json", "{}"); }, nullptr,
       "theirs/settings.json"},
      {"folders made below their folder", true, [](const fs::path& top) { return make_folders(top / "theirs/a/b"); },
       "theirs/a/b", "theirs/a"},
      {"a tree removed with their folder deep in it", true,
       [](const fs::path& top) { return remove_tree(top / "tree"); }, "tree", "tree", true},
      {"a tree removed quietly with their folder deep in it", true,
       [](const fs::path& top) {
         remove_tree_quietly(top / "tree");
         return Status::success();
       },
       nullptr, "tree", true},
      {"a tree of root's alone removed", false, [](const fs::path& top) { return remove_tree(top / "tree"); }, nullptr,
       "tree", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path theirs = tmp.mkdir("theirs");
    const fs::path deep = tmp.mkdir("tree/saves/old");
    tmp.write("tree/saves/old/one.sav", "kept");
    if (c.theirs) {
      hand_to_nobody(theirs);
      hand_to_nobody(deep);
    }
    Status done = c.act(tmp.path());
    const bool refused = c.theirs;
    if (c.used != nullptr) {
      ASSERT_FALSE(done);
      const fs::path used = tmp.path() / c.used;
      EXPECT_EQ(done.error(), refusal(used, c.removes ? deep : theirs));
    } else {
      EXPECT_TRUE(done) << done.error();
    }
    // A refused write or removal leaves everything as it was.
    EXPECT_EQ(fs::exists(tmp.path() / c.landed), refused == c.removes);
  }
}

// Run as another user, root's rule is not theirs to keep: the same layout just works.
TEST(RootWork, AUsersOwnWritersAreUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "the test becomes another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path theirs = tmp.mkdir("theirs");
  tmp.write("theirs/tree/deep/one.sav", "theirs");
  testing::hand_to_nobody(theirs);
  const std::string answered = testing::as_nobody([&]() -> std::string {
    if (Status done = write_file_whole(theirs / "settings.json", "{}"); !done) return done.error();
    if (Status done = make_folders(theirs / "a/b"); !done) return done.error();
    if (Status done = check_roots_own_tree(theirs); !done) return done.error();
    if (Status done = remove_tree(theirs / "tree"); !done) return done.error();
    return fs::exists(theirs / "tree") ? "the tree stayed" : "";
  });
  EXPECT_EQ(answered, "");
}

}  // namespace
}  // namespace tarn
