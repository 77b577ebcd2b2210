// What the launcher makes gives write to no one but its owner, whatever the
// umask or a default access list of the folder it is made in says: another
// user who could write a folder the launcher made could later lead its work
// in that folder elsewhere.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "base/files.hpp"
#include "platform/folder_writers.hpp"
#include "platform/open_file.hpp"
#include "platform/owned_fd.hpp"
#include "platform/part_file.hpp"
#include "platform/thread.hpp"
#include "platform/tree_writer.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every kind of write, for the folder above whatever is made, and for others.
constexpr const char* kOpenDefaults = "u::rwx,g::rwx,o::rwx,u:65534:rwx,g:60:rwx,m::rwx";

// The mode of PATH, or a message saying why it is wrong: a folder's must be
// 0755, a file's 0644, and the folder's writers must name no one.
std::string wrong_with(const fs::path& path, mode_t wanted) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return path.string() + ": not made";
  char text[160];
  if ((info.st_mode & 07777) != wanted) {
    std::snprintf(text, sizeof text, "%s: mode %o, not %o", path.c_str(), info.st_mode & 07777, wanted);
    return text;
  }
  if (S_ISDIR(info.st_mode)) {
    platform::OwnedFd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::FolderWriters writers = platform::folder_writers(fd.get());
    if (!writers.users.empty() || !writers.groups.empty() || writers.anyone) {
      return path.string() + ": others may write it";
    }
  }
  return "";
}

// With the umask at 000, in a folder whose default access list gives every
// kind of write to another user, a group and everyone: the folders and files
// each of the launcher's makers makes have exactly their modes, and no one
// but their owner may write them.
TEST(MadeModes, NoUmaskAndNoDefaultListGivesOthersWrite) {
  TempDir tmp;
  const fs::path parent = tmp.mkdir("open");
  acl_t defaults = acl_from_text(kOpenDefaults);
  ASSERT_NE(defaults, nullptr);
  const bool listed = acl_set_file(parent.c_str(), ACL_TYPE_DEFAULT, defaults) == 0;
  acl_free(defaults);
  if (!listed) GTEST_SKIP() << "this file system keeps no access lists";

  struct Maker {
    const char* what;
    const char* made;  // inside PARENT
    mode_t mode;
    std::function<bool(const fs::path&)> make;
  } makers[] = {
      {"make_folders, the folder", "tree/a/b", 0755, [](const fs::path& p) { return make_folders(p).ok(); }},
      {"make_folders, an ancestor it made", "tree/a", 0755, [](const fs::path&) { return true; }},
      {"create_folder", "one", 0755, [](const fs::path& p) { return !create_folder(p); }},
      {"write_file_whole", "whole.json", 0644, [](const fs::path& p) { return write_file_whole(p, "{}").ok(); }},
      {"a part file", "download.part", 0644,
       [](const fs::path& p) {
         auto part = platform::PartFile::create(p.string() + ".tmp");
         return part && !part.value()->put_in_place(p);
       }},
      {"open_for_writing", "written", 0644,
       [](const fs::path& p) {
         std::FILE* f = platform::open_for_writing(p);
         return f != nullptr && std::fclose(f) == 0;
       }},
      {"open_for_appending", "appended", 0644,
       [](const fs::path& p) {
         std::FILE* f = platform::open_for_appending(p);
         return f != nullptr && std::fclose(f) == 0;
       }},
      {"make_empty_file", "empty", 0644, [](const fs::path& p) { return !platform::make_empty_file(p); }},
      {"the tree writer, a folder", "unpacked/deep", 0755,
       [](const fs::path& p) {
         auto tree = platform::TreeWriter::open(p.parent_path().parent_path());
         return tree && tree.value().make_folder({"unpacked", "deep"}).ok();
       }},
      {"the tree writer, a file", "unpacked/file", 0644,
       [](const fs::path& p) {
         auto tree = platform::TreeWriter::open(p.parent_path().parent_path());
         if (!tree) return false;
         auto file = tree.value().create_file({"unpacked", "file"}, false);
         return file && file.value().close().ok();
       }},
  };
  // Root working for itself makes nothing in a folder whose default list lets
  // others write (root_work_test): the makers are a user's here, as they
  // would be for anyone else.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    fs::permissions(tmp.path(), fs::perms(0755));
    ASSERT_EQ(lchown(parent.c_str(), testing::kNobody, testing::kNoGroup), 0);
  }
  auto make_all = [&] {
    const gid_t groups[] = {testing::kNoGroup};
    if (as_root && (setgroups(1, groups) != 0 || setresgid(testing::kNoGroup, testing::kNoGroup, testing::kNoGroup) != 0 ||
                    setresuid(testing::kNobody, testing::kNobody, testing::kNobody) != 0)) {
      _exit(2);
    }
    umask(0);
    std::string failures;
    for (const auto& maker : makers) {
      const fs::path made = parent / maker.made;
      if (!maker.make(made)) {
        failures += std::string(maker.what) + " failed; ";
        continue;
      }
      if (std::string wrong = wrong_with(made, maker.mode); !wrong.empty()) {
        failures += std::string(maker.what) + ": " + wrong + "; ";
      }
    }
    std::fputs(failures.c_str(), stderr);
    _exit(failures.empty() ? 0 : 1);
  };
  // The umask is the whole process's: changed only in a child of its own.
  EXPECT_EXIT(make_all(), ::testing::ExitedWithCode(0), "^$");
}

// A file or a link where a folder should be is named in the launcher's
// words, wherever it stands on the way.
TEST(MadeModes, WhatIsInTheWayOfNewFoldersIsNamed) {
  TempDir dir;
  dir.write("file", "x");
  dir.mkdir("folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_symlink(dir / "loop", dir / "loop");
  const std::string not_folder = " is in the way: it isn't a folder";
  const std::string bad_link = " is in the way: it is a link that doesn't lead to a folder";
  struct Case {
    const char* make;
    const char* blocker;
    const std::string& why;
  } cases[] = {
      {"file", "file", not_folder},
      {"file/a/b", "file", not_folder},
      {"folder/file", nullptr, not_folder},
      {"dangling/maps", "dangling", bad_link},
      {"to-file", "to-file", bad_link},
      {"loop/maps", "loop", bad_link},
  };
  dir.write("folder/file", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    const fs::path blocker = dir / (c.blocker != nullptr ? c.blocker : c.make);
    Status made = create_folders(dir / c.make);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), blocker.string() + c.why);
    Status worded = make_folders(dir / c.make);
    EXPECT_EQ(worded.error(), "Could not make " + (dir / c.make).string() + ": " + blocker.string() + c.why);
  }
  // One folder alone: anything already there is taken.
  EXPECT_EQ(create_folder(dir / "folder"), std::errc::file_exists);
  EXPECT_EQ(create_folder(dir / "dangling"), std::errc::file_exists);
  EXPECT_FALSE(create_folder(dir / "folder/new"));
  EXPECT_TRUE(fs::is_directory(dir / "folder/new"));
}

// A folder on the way exchanged with a file again and again while folders are
// made through it: each attempt either makes them or names the file it met
// in the launcher's words, never the system's, whatever stands there by the
// time the words are formed.
TEST(MadeModes, AFolderSwappedForAFileMeanwhileIsNamedAsWhatWasMet) {
  TempDir dir;
  const fs::path way = dir.mkdir("way");
  const fs::path file = dir.write("file", "x");
  std::atomic<bool> stop{false};
  std::atomic<int> exchanges{0};
  auto swapper = platform::JoinableThread::start("tarn-test-swap", [&] {
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, way.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
    }
  });
  ASSERT_TRUE(swapper) << swapper.error();
  int made = 0;
  int named = 0;
  // Until both outcomes were met a few times, within a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((made < 5 || named < 5) && std::chrono::steady_clock::now() < deadline) {
    Status result = make_folders(way / "a/b");
    if (result.ok()) {
      ++made;
    } else {
      ++named;
      ASSERT_EQ(result.error(), "Could not make " + (way / "a/b").string() + ": " + way.string() +
                                    " is in the way: it isn't a folder");
    }
  }
  stop.store(true);
  swapper.value().join();
  EXPECT_GT(exchanges.load(), 0);
  EXPECT_GE(made, 5);
  EXPECT_GE(named, 5);
}

}  // namespace
}  // namespace tarn
