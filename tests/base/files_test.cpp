/*
 * Exercises the file helpers of base/files.hpp against real files, folders, links and pipes made
 * in a fresh TempDir per test. Each test lays out a small tree, calls a helper and then looks at
 * the disk again through the standard library or the test support's read_file, so that a helper
 * isn't judged by its own answer alone. Failures are compared as exact text in many places, which
 * makes the wording of messages part of what is fixed here. Tables of cases carry the name or path
 * into the failure output. Results whose order depends on the directory listing are sorted before
 * they are compared.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/files.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;

// Gives the expected digest from OpenSSL's one-shot call, with the whole input in memory, so it
// has no read boundaries of its own. The view is built with an explicit length because a digest
// may contain zero bytes, which would end a C string early.
std::string sha256_oracle(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

TEST(FileSha256, DigestsOfFilesAndAbsenceOtherwise) {
  TempDir dir;
  // The two literal digests don't go through the oracle, so a mistake in hex_lower, which the
  // oracle uses, would still show here.
  EXPECT_EQ(file_sha256(dir.write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256(dir.write("abc", "abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Across the 1 MiB read boundary, and exactly on it.
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 3, (size_t{3} << 20) - 1}) {
    std::string bytes(size, '\0');
    // The pattern runs 0, 131, 11, ... and repeats every 251 bytes. That period doesn't divide 1
    // MiB (the remainder is 149), so the second MiB starts at another point of the pattern than
    // the first, and a block read twice, skipped or swapped changes the digest. A constant fill
    // would hide a swap.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    EXPECT_EQ(file_sha256(dir.write("big", bytes)), sha256_oracle(bytes)) << size;
    EXPECT_EQ(bytes_sha256(bytes), sha256_oracle(bytes)) << size;
  }
  EXPECT_EQ(bytes_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // No value is expected, which keeps a file that can't be read apart from an empty one, whose
  // digest is the literal above.
  EXPECT_FALSE(file_sha256(dir / "missing"));
  EXPECT_FALSE(file_sha256(dir.mkdir("folder")));
}

// Each field is padded to its full width: month 3 becomes 03, and the year 999 becomes 0999, so
// the text keeps one length and sorts by time for years up to 9999.
TEST(TimeStamp, FifteenCharactersWithLeadingZeros) {
  struct Case {
    platform::LocalTime time;
    std::string text;
  } cases[] = {
      {{2024, 12, 31, 23, 59, 59}, "20241231-235959"},
      {{2025, 1, 1, 0, 0, 0}, "20250101-000000"},
      {{2026, 3, 7, 9, 2, 5}, "20260307-090205"},
      {{999, 10, 10, 10, 10, 10}, "09991010-101010"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_stamp(c.time), c.text);
  // The clock can't be predicted, so only the shape of the real stamp is checked: eight date
  // digits, a dash at index 8 and six time digits, 15 in all.
  std::string now = local_time_stamp();
  ASSERT_EQ(now.size(), 15u);
  for (size_t i = 0; i < now.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(now[i], '-');
    } else {
      EXPECT_TRUE(now[i] >= '0' && now[i] <= '9') << now;
    }
  }
}

TEST(InsideFolder, ByTextAlone) {
  EXPECT_TRUE(is_inside_folder("/play/base", "/play/base/engines/x"));
  // The folder itself doesn't count as inside; only something below it does.
  EXPECT_FALSE(is_inside_folder("/play/base", "/play/base"));
  // The texts share the prefix "/play/base", but the match must end at a whole path component. The
  // trailing slash on the folder must not change that.
  EXPECT_FALSE(is_inside_folder("/play/base/", "/play/baseline/x"));
  // Cancelling the dots by text gives /play/etc, which is outside although the raw path begins
  // with the folder.
  EXPECT_FALSE(is_inside_folder("/play/base", "/play/base/a/../../etc"));
  EXPECT_TRUE(is_inside_folder("/play/base", "/play/base/no/such/file"));  // nothing is looked up
}

// Keeps the order of the paths it is given, which the walk order test relies on.
// lexically_relative works on the text alone, so a link in a path stays under its own name instead
// of being resolved.
std::vector<std::string> relative_names(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

// Four of the six files count. The extension matches in either case, a name that is only ".vlmap"
// has no extension by fs::path's rules, and "z.vlmap.bak" ends in another one. The folder
// "w.vlmap" isn't reported as a map itself, but it is still walked and its inner file found.
TEST(MapFiles, ExtensionRulesAndWalkOrder) {
  TempDir dir;
  dir.write("maps/x.VLMAP", "");
  dir.write("maps/.vlmap", "");
  dir.write("maps/z.vlmap.bak", "");
  dir.write("maps/w.vlmap/inner.vlmap", "");
  dir.write("maps/deep/a/b/c.vlmap", "");
  dir.write("maps/y.vlmap", "");
  auto found = relative_names(collect_map_files(dir / "maps"), dir / "maps");
  // A folder's own files come first; the listing order inside a folder is the system's.
  ASSERT_EQ(found.size(), 4u);
  // Walk order is checked in two halves, each sorted by itself: sorting the whole list would lose
  // the proof that the top folder's files precede the deeper ones.
  std::vector<std::string> own(found.begin(), found.begin() + 2);
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<std::string>{"x.VLMAP", "y.vlmap"}));
  std::vector<std::string> deeper(found.begin() + 2, found.end());
  std::sort(deeper.begin(), deeper.end());
  EXPECT_EQ(deeper, (std::vector<std::string>{"deep/a/b/c.vlmap", "w.vlmap/inner.vlmap"}));
  EXPECT_TRUE(collect_map_files(dir / "missing").empty());
}

TEST(MapFiles, LinksAreNotFollowed) {
  TempDir dir;
  dir.write("outside/secret.vlmap", "");
  dir.write("maps/own.vlmap", "");
  fs::create_directory_symlink(dir / "maps", dir / "maps/loop");  // a cycle
  fs::create_directory_symlink(dir / "outside", dir / "maps/away");
  fs::create_symlink(dir / "outside/secret.vlmap", dir / "maps/linked.vlmap");
  // Comparing with the full list shows that own.vlmap is found once only. Following "loop" would
  // meet it again as loop/own.vlmap, and the other two links would bring in the file outside.
  EXPECT_EQ(relative_names(collect_map_files(dir / "maps"), dir / "maps"), (std::vector<std::string>{"own.vlmap"}));
}

// The copy merges into a destination that already exists: files of the same name are replaced,
// others stay, and a source folder with nothing in it is still made.
TEST(CopyFolder, CopiesTheTreeAndReplacesFiles) {
  TempDir dir;
  dir.write("src/a.txt", "new a");
  dir.write("src/sub/b.txt", "b");
  dir.mkdir("src/empty");
  dir.write("dst/a.txt", "old a");
  dir.write("dst/keep.txt", "kept");
  ASSERT_TRUE(copy_folder_recursive(dir / "src", dir / "dst").ok());
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "new a");
  EXPECT_EQ(read_file(dir / "dst/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(dir / "dst/empty"));
  EXPECT_EQ(read_file(dir / "dst/keep.txt"), "kept");

  dir.mkdir("nothing");
  // An empty source still makes its destination, along with parents that don't exist yet.
  ASSERT_TRUE(copy_folder_recursive(dir / "nothing", dir / "made/with/parents").ok());
  EXPECT_TRUE(fs::is_directory(dir / "made/with/parents"));
}

TEST(CopyFolder, LinksAreNeitherFollowedNorWrittenThrough) {
  TempDir dir;
  dir.write("outside/secret.txt", "foreign");
  dir.write("src/real.txt", "real");
  fs::create_symlink(dir / "outside/secret.txt", dir / "src/secret.txt");
  // This link leads back to the source itself, so a copy that followed it would go round and
  // round.
  fs::create_directory_symlink(dir / "src", dir / "src/loop");
  // A link in the destination where a file will land is replaced, not written through.
  dir.mkdir("dst");
  fs::create_symlink(dir / "outside/secret.txt", dir / "dst/real.txt");
  ASSERT_TRUE(copy_folder_recursive(dir / "src", dir / "dst").ok());
  EXPECT_EQ(read_file(dir / "dst/real.txt"), "real");
  EXPECT_FALSE(fs::is_symlink(dir / "dst/real.txt"));
  // Had the copy opened dst/real.txt for writing in the usual way, the link would have carried
  // "real" into this file.
  EXPECT_EQ(read_file(dir / "outside/secret.txt"), "foreign");
  // symlink_status looks at the entry itself. A plain exists follows links, so it would report a
  // copied link with a lost target as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dst/secret.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dst/loop")));
}

TEST(CopyFolder, FailuresNameThePath) {
  TempDir dir;
  dir.write("src/a.txt", "a");
  dir.write("blocker", "a file");
  // The expected text takes the system's own wording for the error and adds the number, which is 2
  // for ENOENT.
  std::string missing = std::error_code(ENOENT, std::system_category()).message() + " (os error 2)";
  // The path named depends on the failure: the source when it is absent, the destination when it
  // is the source or lies within it. For a folder that can't be made, the path asked for comes
  // first and then what blocks it, here the same path twice. "src/./x/.." is the source again once
  // its dots are cancelled, yet the message repeats it as it was given.
  struct Case {
    fs::path source, destination;
    std::string error;
  } cases[] = {
      {dir / "absent", dir / "out", (dir / "absent").string() + ": " + missing},
      {dir / "src", dir / "blocker",
       "Could not make " + (dir / "blocker").string() + ": " + (dir / "blocker").string() +
           " is in the way: it isn't a folder"},
      {dir / "src", dir / "src/inner/copy", (dir / "src/inner/copy").string() + ": a folder can't be copied into itself"},
      {dir / "src", dir / "src", (dir / "src").string() + ": a folder can't be copied into itself"},
      {dir / "src", dir / "src/./x/..", (dir / "src/./x/..").string() + ": a folder can't be copied into itself"},
  };
  for (const auto& c : cases) {
    Status status = copy_folder_recursive(c.source, c.destination);
    ASSERT_FALSE(status.ok()) << c.destination;
    EXPECT_EQ(status.error(), c.error);
  }
  // The copy into src/inner/copy must be refused before its folders are made, or the source would
  // be left changed by a failed call.
  EXPECT_FALSE(fs::exists(dir / "src/inner"));
  // A sibling whose name merely starts the same is not inside.
  EXPECT_TRUE(copy_folder_recursive(dir / "src", dir / "src-copy").ok());
}

// Unlike the map walk and the folder copy, this listing takes a link that leads to a folder, under
// the link's own name. "b/deeper" is left out for its depth and file.txt for being a file.
TEST(Subfolders, OneLevelFoldersOnly) {
  TempDir dir;
  dir.mkdir("top/a");
  dir.mkdir("top/b/deeper");
  dir.write("top/file.txt", "");
  dir.mkdir("elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "top/linked");
  auto names = relative_names(list_subfolders(dir / "top"), dir / "top");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "linked"}));
  EXPECT_TRUE(list_subfolders(dir / "missing").empty());
  EXPECT_TRUE(list_subfolders(dir / "top/file.txt").empty());
}

TEST(Presence, AnythingAtCountsBrokenLinksAndRegularFileAtFollowsLinks) {
  TempDir dir;
  dir.write("file.txt", "x");
  dir.mkdir("folder");
  fs::create_symlink(dir / "gone", dir / "broken");
  fs::create_symlink(dir / "file.txt", dir / "linked");
  struct Case {
    const char* rel;
    bool there;
    bool regular;
  } cases[] = {
      {"file.txt", true, true},
      {"folder", true, false},
      {"broken", true, false},  // the link itself stands there
      {"linked", true, true},
      {"missing", false, false},
      {"folder/missing", false, false},
      {"file.txt/under", false, false},  // a file is no folder: nothing can stand under it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anything_at(dir / c.rel), c.there) << c.rel;
    EXPECT_EQ(regular_file_at(dir / c.rel), c.regular) << c.rel;
  }
}

TEST(Presence, RemoveTreeQuietlyTakesTreesAndFilesAndMindsNothingMissing) {
  TempDir dir;
  dir.write("tree/a/b/c.txt", "x");
  dir.write("lone.txt", "x");
  // The order matters: by the time "lone.txt/under" is reached, lone.txt has been removed, so that
  // path has no parent any more.
  for (const char* rel : {"tree", "lone.txt", "missing", "lone.txt/under"}) {
    remove_tree_quietly(dir / rel);
    EXPECT_FALSE(anything_at(dir / rel)) << rel;
  }
}

TEST(Presence, MakeFoldersMakesAncestorsAndNamesTheFolderOnFailure) {
  TempDir dir;
  ASSERT_TRUE(make_folders(dir / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(make_folders(dir / "a/b").ok());  // an existing folder is fine
  dir.write("plain.txt", "x");
  Status blocked = make_folders(dir / "plain.txt/sub");
  ASSERT_FALSE(blocked.ok());
  const std::string prefix = "Could not make " + path_text(dir / "plain.txt/sub") + ": ";
  // Only the start is fixed here, with the folder asked for rather than the file that blocks it.
  // The size check below makes sure that some reason follows.
  EXPECT_TRUE(blocked.error().starts_with(prefix)) << blocked.error();
  EXPECT_GT(blocked.error().size(), prefix.size());
}

// A file or a link put where a folder goes (or swapped in for one) is named
// as what is in the way, not with the system's "File exists".
TEST(Presence, MakeFoldersNamesWhatIsInTheWay) {
  TempDir dir;
  dir.write("file", "x");
  dir.mkdir("folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  const std::string not_folder = " is in the way: it isn't a folder";
  const std::string bad_link = " is in the way: it is a link that doesn't lead to a folder";
  // The message carries two paths: the folder asked for and the first thing on the way that isn't
  // a folder. For "file/maps" these are file/maps and file. A link to a real folder blocks
  // nothing, so folders are made through it.
  struct Case {
    const char* make;
    const char* blocker;  // null: made
    const std::string* why;
  } cases[] = {
      {"file", "file", &not_folder},
      {"file/maps", "file", &not_folder},
      {"dangling", "dangling", &bad_link},
      {"dangling/maps", "dangling", &bad_link},
      {"to-file/maps", "to-file", &bad_link},
      {"to-folder/maps", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Status made = make_folders(dir / c.make);
    if (c.blocker == nullptr) {
      EXPECT_TRUE(made.ok()) << c.make << ": " << made.error();
      continue;
    }
    ASSERT_FALSE(made.ok()) << c.make;
    EXPECT_EQ(made.error(), "Could not make " + path_text(dir / c.make) + ": " + path_text(dir / c.blocker) + *c.why);
  }
  // A dangling link must not lead to its target being made.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(WholeFiles, TextFilesAreWholeValidUtf8) {
  TempDir dir;
  // "\xC3\xA9" is a whole two-byte character. "\xE9" opens a three-byte one and nothing follows,
  // and "\xE2\x82" has two bytes of three. An empty file is valid text, so it gives an empty
  // string and not an absent value.
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"plain.txt", "a = 1\n", true},
      {"accents.txt", "\xC3\xA9t\xC3\xA9", true},
      {"empty.txt", "", true},
      {"latin1.txt", "caf\xE9", false},
      {"cut.txt", "\xE2\x82", false},  // a character cut short at the end
  };
  for (const auto& c : cases) {
    auto text = read_text_file(dir.write(c.name, c.bytes), read_cap::kConfig);
    ASSERT_EQ(text.has_value(), c.read) << c.name;
    if (text) {
      EXPECT_EQ(*text, c.bytes) << c.name;
    }
  }
  EXPECT_FALSE(read_text_file(dir / "missing.txt", read_cap::kConfig));
  EXPECT_FALSE(read_text_file(dir.path(), read_cap::kConfig));
}

TEST(WholeFiles, AtomicReplaceWithModeAndRemovePassError) {
  TempDir dir;
  fs::path file = dir.write("f.json", "old");
  ASSERT_TRUE(write_file_whole(file, "new", fs::perms(0600)).ok());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));  // a secret stays private
  ASSERT_TRUE(write_file_whole(file, "newer").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));  // the file keeps its mode
  // With no mode asked for and no file there to take one from, the new file gets 0644.
  ASSERT_TRUE(write_file_whole(dir / "fresh.json", "new").ok());
  EXPECT_EQ(fs::status(dir / "fresh.json").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(read_file_whole(file, read_cap::kConfig), "newer");
  EXPECT_FALSE(read_file_whole(dir / "missing", read_cap::kConfig));
  EXPECT_FALSE(read_file_whole(dir.path(), read_cap::kConfig));
  Status failed = write_file_whole(dir / "no/such/folder/f", "x");
  // This error comes without the path, unlike those of make_folders and copy_folder_recursive.
  EXPECT_EQ(failed.error(), std::error_code(ENOENT, std::system_category()).message() + " (os error 2)");

  // The message passed in comes back whether or not the delete works, so a caller can clean up and
  // return its first error in one expression.
  EXPECT_EQ(remove_file_pass_error(file, "the message"), "the message");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(remove_file_pass_error(file, "again"), "again");  // a failure to delete is ignored
}

// The player's mode on a file is theirs: a file replaced keeps it, and one
// whose write bits are all off is not written at all (even by root, who
// could), its bytes and inode left as they were, with the launcher's words.
TEST(WholeFiles, AFileKeepsItsModeAndAReadOnlyOneIsRefused) {
  // With the plain mode asked for, the file's own mode wins, both 0664 and 0600. Asking for 0600
  // over a 0644 file narrows it to 0600. Where no write bit is set, the write is refused whatever
  // was asked.
  struct Case {
    const char* name;
    fs::perms mode;       // the file's mode before the write
    fs::perms asked;      // the mode the writer asks for a new file
    bool written;
    fs::perms after;
  };
  const Case cases[] = {
      {"widened by the player", fs::perms(0664), kPlainFileMode, true, fs::perms(0664)},
      {"narrowed by the player", fs::perms(0600), kPlainFileMode, true, fs::perms(0600)},
      {"a secret over a shared file", fs::perms(0644), fs::perms(0600), true, fs::perms(0600)},
      {"read-only", fs::perms(0444), kPlainFileMode, false, fs::perms(0444)},
      {"read-only to its owner alone", fs::perms(0400), fs::perms(0600), false, fs::perms(0400)},
      {"no rights at all", fs::perms::none, kPlainFileMode, false, fs::perms::none},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path file = dir.write("settings.json", "{\"muted\": [\"Bob\"]}");
    fs::permissions(file, c.mode);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    Status written = write_file_whole(file, "{}", c.asked);
    // The mode is checked before it is reset below; after the reset it would be 0600 in every
    // case.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.after) << c.name;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Gives the owner read rights again, since a file with mode 000 couldn't be read back by an
    // ordinary user. The second stat has been taken already.
    fs::permissions(file, fs::perms(0600));
    if (c.written) {
      EXPECT_TRUE(written.ok()) << c.name << ": " << written.error();
      EXPECT_EQ(read_file(file), "{}") << c.name;
      continue;
    }
    EXPECT_EQ(written.error(), path_text(file) + ": you can't write to it") << c.name;
    EXPECT_EQ(read_file(file), "{\"muted\": [\"Bob\"]}") << c.name;
    // Replacing a file by renaming a new one over it gives the name another inode, so an equal
    // number shows that this didn't happen even with the same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    size_t files = 0;  // no temporary file left beside it
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << c.name;
  }
}

TEST(WholeFiles, CacheWritesReplaceAsWholeAsDurableOnes) {
  // A cache write skips only the flush to disk: it still replaces the file in
  // one step, with its mode, and leaves nothing behind.
  for (Durability durability : {Durability::durable, Durability::cache}) {
    SCOPED_TRACE(durability == Durability::durable ? "durable" : "cache");
    TempDir dir;
    fs::path file = dir.write("maps-data.js", "old");
    ASSERT_TRUE(write_file_whole(file, "new", fs::perms(0600), durability).ok());
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    // Calls the form without a mode: the file must keep the 0600 from the write before. The 3 MiB
    // body checks that a large text arrives whole.
    ASSERT_TRUE(write_file_whole(file, std::string(3 << 20, 'p'), durability).ok());
    EXPECT_EQ(fs::file_size(file), size_t{3} << 20);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    Status failed = write_file_whole(dir / "no/such/folder/f", "x", durability);
    EXPECT_EQ(failed.error(), std::error_code(ENOENT, std::system_category()).message() + " (os error 2)");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    // One entry, after two good writes and a failed one: no temporary file is left, and the
    // missing folders of the failed write weren't made.
    EXPECT_EQ(files, 1u);
  }
}

TEST(BoundedReads, SpecialFilesAreRefusedAtOnceAndSizesCapped) {
  TempDir dir;
  fs::path fifo = dir / "settings.json";
  // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path zero = dir / "zero";
  fs::create_symlink("/dev/zero", zero);
  fs::path loop = dir / "loop";
  // A link to itself can never be resolved, so the system answers ELOOP, number 40 on Linux.
  fs::create_symlink(loop, loop);
  fs::path big = dir.write("big", std::string(1000, 'x'));
  const std::string eloop = std::error_code(ELOOP, std::system_category()).message() + " (os error 40)";
  // The cap is inclusive: 1000 bytes pass at a cap of 1000 and are refused at 999. The link to
  // /dev/zero is followed and judged by what it leads to.
  struct Case {
    fs::path file;
    uint64_t cap;
    std::string error;  // empty: read
  } cases[] = {
      {fifo, read_cap::kConfig, "it is not a regular file"},  // must not wait for a writer
      {zero, read_cap::kConfig, "it is not a regular file"},  // must not read without end
      {loop, read_cap::kConfig, eloop},
      {big, 999, "it is larger than 999 bytes"},
      {big, 1000, ""},
  };
  for (const auto& c : cases) {
    auto read = read_file_bounded(c.file, c.cap);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.error) << c.file;
    auto present = read_file_present(c.file, c.cap);
    EXPECT_EQ(present.ok() ? "" : present.error(), c.error) << c.file;
    // The digest takes no cap, but it must refuse the same special files; only the regular file
    // gives one.
    EXPECT_EQ(file_sha256(c.file).has_value(), c.file == big) << c.file;
  }
  EXPECT_EQ(read_file_bounded(dir / "none", 10).error(),
            std::error_code(ENOENT, std::system_category()).message() + " (os error 2)");
  // The two readers differ only on a missing file here: read_file_bounded reports an error, while
  // read_file_present succeeds with an empty optional, so a caller can tell "not there" from
  // "there but unreadable".
  auto absent = read_file_present(dir / "none", 10);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  // A folder gets the system's EISDIR text, not the "not a regular file" wording that pipes and
  // devices get.
  EXPECT_EQ(read_file_bounded(dir.path(), 10).error(),
            std::error_code(EISDIR, std::system_category()).message() + " (os error 21)");
}

TEST(BoundedReads, StartAndEndOfALongFile) {
  TempDir dir;
  fs::path file = dir.write("log.txt", "0123456789");
  EXPECT_EQ(*read_file_start(file, 4), "0123");
  EXPECT_EQ(*read_file_end(file, 4), "6789");
  // Asking for 40 bytes of a 10-byte file gives the whole file and no error, from either end.
  EXPECT_EQ(*read_file_end(file, 40), "0123456789");
  EXPECT_EQ(*read_file_start(file, 40), "0123456789");
  fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file_end(fifo, 4).error(), "it is not a regular file");
  EXPECT_EQ(read_file_start(fifo, 4).error(), "it is not a regular file");
}

TEST(WholeFiles, AWriteRemovesStaleTemporariesOfItsOwnFileOnly) {
  TempDir dir;
  // The time is set back after the write, since writing would set it to now again.
  auto aged = [&](const char* name, int seconds_old) {
    fs::path file = dir.write(name, "left by a killed write");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_old));
    return file;
  };
  // A temporary belongs to settings.json when its name is a dot, the file's name, ".tmp-" and six
  // characters, with nothing after them. The ".keep" name is just as old but has a tail, so it
  // stays. Age decides the rest: 120 seconds is stale, 5 seconds is not.
  fs::path stale = aged(".settings.json.tmp-Ab12Cd", 120);
  fs::path fresh = aged(".settings.json.tmp-Xy34Zw", 5);  // a writer may still be at work
  fs::path other_file = aged(".account.json.tmp-Ab12Cd", 120);
  fs::path longer = aged(".settings.json.tmp-Ab12Cd.keep", 120);
  // The cleanup is part of an ordinary successful write; no separate call is needed.
  ASSERT_TRUE(write_file_whole(dir / "settings.json", "{}").ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other_file));
  EXPECT_TRUE(fs::exists(longer));
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
}

}  // namespace
}  // namespace tarn
