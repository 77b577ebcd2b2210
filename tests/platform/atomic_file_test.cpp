#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr fs::perms kPlain = fs::perms(0644);

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// A file written by the launcher run as root stays its owner's: the
// replacement takes the old file's owner, group and mode, so the player can
// still write it themselves.
TEST(ReplaceFile, AnotherUsersFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    fs::perms mode, asked, after;
  } cases[] = {
      {"another user's", kNobody, kNobody, fs::perms(0640), kPlain, fs::perms(0640)},
      {"root's, in another group", 0, kNobody, fs::perms(0664), kPlain, fs::perms(0664)},
      {"another user's, in root's group", kNobody, 0, fs::perms(0604), kPlain, fs::perms(0604)},
      {"a secret over another user's", kNobody, kNobody, fs::perms(0644), fs::perms(0600), fs::perms(0600)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path file = dir.write("settings.json", "{}");
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    fs::permissions(file, c.mode);
    const ino_t was = stat_of(file).st_ino;
    EXPECT_FALSE(replace_file_atomically(file, "{\"discord\": true}", c.asked)) << c.name;
    struct stat now = stat_of(file);
    EXPECT_NE(now.st_ino, was) << c.name;  // replaced, not written in place
    EXPECT_EQ(now.st_uid, c.owner) << c.name;
    EXPECT_EQ(now.st_gid, c.group) << c.name;
    EXPECT_EQ(fs::perms(now.st_mode & 07777), c.after) << c.name;
    EXPECT_EQ(read_file(file), "{\"discord\": true}") << c.name;
  }
}

// A link stays a link and the file it names is written, in its own folder,
// keeping that file's owner. A link made by another user leads the write
// only into what that user owns: root never writes over another's file, or
// into another's folder, for them.
TEST(ReplaceFile, ALinkLeadsTheWriteOnlyIntoWhatItsMakerOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links and files of another user";
  struct Case {
    const char* name;
    uid_t link_maker, file_owner, folder_owner;
    bool file_there;
    bool written;
  } cases[] = {
      {"root's link to another user's file", 0, kNobody, 0, true, true},
      {"a user's link to their own file", kNobody, kNobody, 0, true, true},
      {"a user's link to a file of root's", kNobody, 0, kNobody, true, false},
      {"a user's link into their own folder", kNobody, 0, kNobody, false, true},
      {"a user's link into a folder of root's", kNobody, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path elsewhere = dir.mkdir("elsewhere");
    ASSERT_EQ(chown(elsewhere.c_str(), c.folder_owner, c.folder_owner), 0);
    const fs::path target = elsewhere / "kestrune.json";
    if (c.file_there) {
      dir.write("elsewhere/kestrune.json", "{}");
      ASSERT_EQ(chown(target.c_str(), c.file_owner, c.file_owner), 0);
    }
    const fs::path link = dir.mkdir("launcher") / "settings.json";
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), c.link_maker, c.link_maker), 0);

    std::error_code error = replace_file_atomically(link, "new", kPlain);
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link), target) << c.name;
    if (!c.written) {
      EXPECT_EQ(error, std::errc::permission_denied) << c.name;
      EXPECT_EQ(write_refusal(link), std::errc::permission_denied) << c.name;
      EXPECT_EQ(testing::names_in(elsewhere), c.file_there ? std::vector<std::string>{"kestrune.json"}
                                                           : std::vector<std::string>{})
          << c.name;
      if (c.file_there) {
        EXPECT_EQ(read_file(target), "{}") << c.name;
      }
      continue;
    }
    EXPECT_FALSE(error) << c.name << ": " << error.message();
    EXPECT_EQ(read_file(target), "new") << c.name;
    EXPECT_EQ(stat_of(target).st_uid, c.file_there ? c.file_owner : 0) << c.name;
    EXPECT_EQ(testing::names_in(elsewhere), std::vector<std::string>{"kestrune.json"}) << c.name;
  }
}

// Links followed the way the system follows them: a relative target from
// the link's own folder, a chain to its end, as far as the system would
// (40 links) and no further; where the chain can't be followed nothing is
// written and every link stays.
TEST(ReplaceFile, AChainOfLinksIsFollowedAsTheSystemFollowsIt) {
  TempDir dir;
  const fs::path file = dir.write("real/kestrune.json", "{}");
  const fs::path launcher = dir.mkdir("launcher");
  fs::create_symlink("../hop", launcher / "settings.json");
  fs::create_symlink("real/kestrune.json", dir / "hop");
  EXPECT_FALSE(replace_file_atomically(launcher / "settings.json", "through two", kPlain));
  EXPECT_EQ(read_file(file), "through two");
  EXPECT_TRUE(fs::is_symlink(launcher / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(testing::names_in(launcher), std::vector<std::string>{"settings.json"});

  // A chain of N links, each to the next, the last to the file.
  auto chain = [&](size_t links) {
    const fs::path folder = dir.mkdir("chain" + std::to_string(links));
    for (size_t i = 0; i < links; ++i) {
      fs::create_symlink(i + 1 < links ? fs::path("l" + std::to_string(i + 1)) : file, folder / ("l" + std::to_string(i)));
    }
    return folder / "l0";
  };
  EXPECT_FALSE(replace_file_atomically(chain(40), "through forty", kPlain));
  EXPECT_EQ(read_file(file), "through forty");
  EXPECT_EQ(replace_file_atomically(chain(41), "through forty-one", kPlain), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_file(file), "through forty");

  const fs::path loop = dir / "loop";
  fs::create_symlink(loop, loop);
  EXPECT_EQ(replace_file_atomically(loop, "never", kPlain), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_EQ(testing::names_in(dir.path()),
            (std::vector<std::string>{"chain40", "chain41", "hop", "launcher", "loop", "real"}));
}

}  // namespace
}  // namespace tarn::platform
