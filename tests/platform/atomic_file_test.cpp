#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

#include "support/file_mark.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "support/xfs_disk.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

using testing::kNobody;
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

// The race of a player against the launcher's write: a folder of theirs on
// the way to the file swapped, again and again, with their link to a folder
// of root's. Whether the launcher runs as the player (the project is
// theirs) or root's own follows the player's links in a folder of root's,
// nothing lands in root's folder, no temporary file is left there, root's
// file keeps its owner and mode, and the player's file is never given root's.
TEST(ReplaceFile, AFolderSwappedForALinkMeanwhileLeadsNoWriteIntoRootsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to race another user";
  for (bool as_player : {true, false}) {
    SCOPED_TRACE(as_player ? "the launcher run as the project's owner" : "root following the player's links");
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path roots = dir.mkdir("roots");
    const fs::path shadow = dir.write("roots/shadow", "root's");
    fs::permissions(shadow, fs::perms(0640));
    const ino_t shadow_inode = stat_of(shadow).st_ino;

    const fs::path launcher = dir.mkdir("launcher");
    const fs::path mine = dir.write("launcher/d/shadow", "{}");
    fs::create_symlink(roots, launcher / "dl");
    fs::create_symlink("d/shadow", launcher / "settings.json");
    testing::hand_to_nobody(launcher);

    // The swapper allocates nothing once it runs: the player's writes are
    // made in a child forked meanwhile, which would inherit a lock it held.
    const std::string folder_name = (launcher / "d").string(), link_name = (launcher / "dl").string();
    std::atomic<bool> stop{false}, swapping{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        renameat2(AT_FDCWD, folder_name.c_str(), AT_FDCWD, link_name.c_str(), RENAME_EXCHANGE);
        swapping.store(true);
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!swapping.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!swapping.load()) {
      stop = true;
      swapper.join();
      FAIL() << "the swapper never started";
    }
    auto write_all = [&] {
      for (int i = 0; i < 300; ++i) {
        (void)replace_file_atomically(launcher / "settings.json", "{\"muted\": [\"" + std::to_string(i) + "\"]}", kPlain);
      }
      return std::string("written");
    };
    EXPECT_EQ(as_player ? testing::as_nobody(write_all) : write_all(), "written");
    stop = true;
    swapper.join();

    EXPECT_EQ(read_file(shadow), "root's");
    struct stat root_file = stat_of(shadow);
    EXPECT_EQ(root_file.st_ino, shadow_inode);
    EXPECT_EQ(root_file.st_uid, 0u);
    EXPECT_EQ(root_file.st_mode & 07777, 0640u);
    EXPECT_EQ(testing::names_in(roots), std::vector<std::string>{"shadow"});
    // The player's folder is whichever of the two names isn't the link now.
    const fs::path players = fs::is_symlink(launcher / "d") ? launcher / "dl" : launcher / "d";
    EXPECT_EQ(stat_of(players / "shadow").st_uid, kNobody);
    EXPECT_EQ(stat_of(players / "shadow").st_mode & 07777, 0644u);
  }
}

// A POSIX access list as the system stores it: its version, then each entry
// as tag, rights and id, in the order of their tags.
std::string access_list(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (auto [tag, rights, id] : entries) {
    put(tag, 2);
    put(rights, 2);
    put(id, 4);
  }
  return bytes;
}

std::optional<std::string> attribute(const fs::path& file, const char* name) {
  std::string value(4096, '\0');
  ssize_t size = getxattr(file.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

// The group may read, a named user may also write (the mask lets them): a
// rewrite keeps that, and a note the player pinned on the file, rather than
// a plain mode that would let the whole group write. A secret written over
// it drops the list and stays the owner's alone.
TEST(ReplaceFile, TheAccessListAndAttributesAreKept) {
  constexpr uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  const std::string list = access_list({{kOwner, 6, ~0u}, {kUser, 6, 1}, {kGroup, 4, ~0u}, {kMask, 6, ~0u}, {kOthers, 0, ~0u}});
  for (fs::perms asked : {kPlain, fs::perms(0600)}) {
    const bool secret = asked == fs::perms(0600);
    SCOPED_TRACE(secret ? "a secret" : "a plain file");
    TempDir dir;
    const fs::path file = dir.write("settings.json", "{}");
    fs::permissions(file, fs::perms(0640));
    ASSERT_EQ(setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0) << strerror(errno);
    ASSERT_EQ(setxattr(file.c_str(), "user.note", "mine", 4, 0), 0) << strerror(errno);
    ASSERT_EQ(stat_of(file).st_mode & 0777, 0660u);  // the group bits show the mask

    EXPECT_FALSE(replace_file_atomically(file, "{\"muted\": []}", asked));
    EXPECT_EQ(read_file(file), "{\"muted\": []}");
    EXPECT_EQ(attribute(file, "user.note"), "mine");
    if (secret) {
      EXPECT_EQ(stat_of(file).st_mode & 0777, 0600u);
      EXPECT_EQ(attribute(file, "system.posix_acl_access"), std::nullopt);
    } else {
      EXPECT_EQ(stat_of(file).st_mode & 0777, 0660u);
      EXPECT_EQ(attribute(file, "system.posix_acl_access"), list);
    }
  }
}

// The two launchers that write a player's files: root's own, following what
// the player left in its project (every right of root's kept), and the
// launcher run as the player (root over their project starts it again as
// them; here a child that became them for good).
enum class Writer { root, player };
constexpr Writer kWriters[] = {Writer::root, Writer::player};
const char* name_of(Writer writer) { return writer == Writer::root ? "root's own launcher" : "the launcher run as the player"; }

// The error of WRITE run by WRITER: "" for none, "refused" for attributes
// that couldn't be carried, else its message.
std::string write_as(Writer writer, const std::function<std::error_code()>& write) {
  auto describe = [&write]() -> std::string {
    const std::error_code error = write();
    if (!error) return "";
    return error == FileRefusal::attributes_not_kept ? "refused" : error.message();
  };
  return writer == Writer::root ? describe() : testing::as_nobody(describe);
}

// An attribute the writer can't give the new copy refuses the write, the old
// file kept as it was: here a note on a file of root's that the player may
// write through its group but whose owner may only read it. The new copy is
// the player's, with that mode, so its owner may not add the note.
TEST(ReplaceFile, AnAttributeThatCantBeCarriedRefusesTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away and to become the player";
  TempDir dir;
  const fs::path folder = dir.mkdir("launcher");
  const fs::path file = dir.write("launcher/settings.json", "{}");
  testing::hand_to_nobody(dir.path());
  ASSERT_EQ(chown(file.c_str(), 0, testing::kNoGroup), 0);
  fs::permissions(file, fs::perms(0464));
  ASSERT_EQ(setxattr(file.c_str(), "user.note", "mine", 4, 0), 0) << strerror(errno);
  const ino_t was = stat_of(file).st_ino;
  EXPECT_EQ(write_as(Writer::player, [&] { return replace_file_atomically(file, "new", kPlain); }), "refused");
  EXPECT_EQ(stat_of(file).st_ino, was);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(testing::names_in(folder), std::vector<std::string>{"settings.json"});
}

// What a rewrite does with each kind of attribute, by its name: access
// lists of every kind follow the file's privacy (a file system's own too,
// which a file made private would otherwise keep), what was given to the
// old content or by the system stays with it, the player's own are kept.
TEST(ReplaceFile, EachAttributeGoesAsItsKindSays) {
  struct Case {
    const char* name;
    AttributeFate fate;
  } cases[] = {
      {"system.posix_acl_access", AttributeFate::follows_privacy},
      {"system.posix_acl_default", AttributeFate::follows_privacy},
      {"system.nfs4_acl", AttributeFate::follows_privacy},
      {"system.nfs4acl", AttributeFate::follows_privacy},
      {"system.richacl", AttributeFate::follows_privacy},
      {"system.cifs_acl", AttributeFate::follows_privacy},
      {"trusted.SGI_ACL_FILE", AttributeFate::left_behind},  // XFS's own name for the POSIX list
      {"trusted.SGI_ACL_DEFAULT", AttributeFate::left_behind},
      {"security.capability", AttributeFate::left_behind},
      {"security.ima", AttributeFate::left_behind},
      {"security.evm", AttributeFate::left_behind},
      {"security.selinux", AttributeFate::left_behind},
      {"security.SMACK64", AttributeFate::left_behind},
      {"user.note", AttributeFate::carried},
      {"user.xdg.origin.url", AttributeFate::carried},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute_fate(c.name), c.fate) << c.name;

  // The system's own list is asked for the rest, as cp asks it (Debian's
  // skips a desktop search's index data).
  std::ifstream conf("/etc/xattr.conf");
  std::stringstream text;
  text << conf.rdbuf();
  if (text.str().find("\nuser.Beagle.*") != std::string::npos) {
    EXPECT_EQ(attribute_fate("user.Beagle.index"), AttributeFate::left_behind);
  }
}

// A file capability, an IMA or EVM signature, a security label: each was
// given to the old content. None goes to the new content, though root's own
// launcher may set them (not even with no byte written, which would have
// cleared a capability), and the player's own note stays; the launcher run
// as the player, who may not set them, is not refused the write for them.
TEST(ReplaceFile, SecurityAttributesStayWithTheOldContent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mark the file and to become the player";
  // Version 2 of a file capability: its revision, then no rights at all.
  const std::string capability = std::string("\x00\x00\x00\x02", 4) + std::string(16, '\0');
  // An IMA digest: its kind, the hash (SHA-256), the digest.
  const std::string digest = std::string("\x04\x04", 2) + std::string(32, '\x5a');
  const std::pair<const char*, std::string> marks[] = {
      {"security.capability", capability},
      {"security.ima", digest},
      {"security.evm", std::string("\x02", 1) + std::string(20, '\x11')},  // an HMAC: its kind, then the HMAC
  };
  for (Writer writer : kWriters) {
    for (const auto& [name, value] : marks) {
      for (std::string_view content : {"", "{}"}) {
        SCOPED_TRACE(std::string(name_of(writer)) + ", " + name + ", " + (content.empty() ? "empty" : "written"));
        TempDir dir;
        const fs::path file = dir.write("launcher/settings.json", "{\"old\": true}");
        testing::hand_to_nobody(dir.path());
        // After the owner's change, which clears a capability.
        ASSERT_EQ(setxattr(file.c_str(), name, value.data(), value.size(), 0), 0) << strerror(errno);
        ASSERT_EQ(setxattr(file.c_str(), "user.note", "mine", 4, 0), 0) << strerror(errno);

        EXPECT_EQ(write_as(writer, [&] { return replace_file_atomically(file, content, kPlain); }), "");
        EXPECT_EQ(read_file(file), content);
        EXPECT_EQ(attribute(file, name), std::nullopt);
        EXPECT_EQ(attribute(file, "user.note"), "mine");
        EXPECT_EQ(stat_of(file).st_uid, kNobody);
      }
    }
  }
}

// XFS shows root (whose own launcher may read and set it) a file's access
// list twice: under its system name and as a trusted attribute of XFS's
// own. A secret written over a file with a list drops it under both names,
// or the listed user could read the secret whatever its mode says; a plain
// write keeps the list. The launcher run as the player, who sees the list
// under its system name alone, does the same.
TEST(ReplaceFile, AFileSystemsOwnAccessListFollowsThePrivacy) {
  testing::XfsDisk disk;
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  constexpr uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;
  // User 1 may read and write it, whatever the mode's group bits say.
  const std::string list =
      access_list({{kOwner, 6, ~0u}, {kUser, 6, 1}, {kGroup, 4, ~0u}, {kMask, 6, ~0u}, {kOthers, 0, ~0u}});
  struct Case {
    Writer writer;
    bool secret;
    const char* folder;
  } cases[] = {
      {Writer::root, false, "root-plain"},
      {Writer::root, true, "root-secret"},
      {Writer::player, false, "player-plain"},
      {Writer::player, true, "player-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.writer)) + (c.secret ? ", a secret" : ", a plain file"));
    const fs::path folder = disk.path() / c.folder;
    fs::create_directory(folder);
    const fs::path file = folder / "account.json";
    std::ofstream(file) << "{}";
    fs::permissions(file, fs::perms(0640));
    testing::hand_to_nobody(folder);
    ASSERT_EQ(setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0) << strerror(errno);
    ASSERT_TRUE(attribute(file, "trusted.SGI_ACL_FILE")) << "XFS shows no access list of its own";

    const std::string secret_text = "{\"token\": \"t\"}";
    const fs::perms asked = c.secret ? fs::perms(0600) : kPlain;
    EXPECT_EQ(write_as(c.writer, [&] { return replace_file_atomically(file, secret_text, asked); }), "");
    EXPECT_EQ(read_file(file), secret_text);
    if (c.secret) {
      EXPECT_EQ(stat_of(file).st_mode & 0777, 0600u);
      EXPECT_EQ(attribute(file, "system.posix_acl_access"), std::nullopt);
      EXPECT_EQ(attribute(file, "trusted.SGI_ACL_FILE"), std::nullopt);
    } else {
      EXPECT_EQ(stat_of(file).st_mode & 0777, 0660u);
      EXPECT_EQ(attribute(file, "system.posix_acl_access"), list);
    }
  }
}

// A file marked append-only or immutable can't be replaced, by root either:
// the refusal says so of the file, however writable its folder is.
TEST(ReplaceFile, AMarkedFileIsRefusedForItsMark) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mark a file";
  for (auto [flag, why] : {std::pair{FS_APPEND_FL, FileRefusal::append_only}, std::pair{FS_IMMUTABLE_FL, FileRefusal::immutable}}) {
    TempDir dir;
    const fs::path file = dir.write("settings.json", "{}");
    testing::FileMark mark(file, flag);
    if (!mark.marked()) GTEST_SKIP() << "this file system keeps no such marks";
    EXPECT_EQ(replace_file_atomically(file, "new", kPlain), why);
    EXPECT_EQ(write_refusal(file), why);
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
}

}  // namespace
}  // namespace tarn::platform
