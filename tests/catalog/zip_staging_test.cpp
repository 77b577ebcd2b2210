// The hidden staging folders where maps and mods are put together: names
// that fit whatever the name, 64 random bits drawn again when a name is
// taken, and a clean-up that removes only what is provably ours.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/zip_staging.hpp"
#include "core/utf8.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::ZipWriter;

constexpr size_t kNameMax = 255;  // bytes of one file name

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The 16 hexadecimal digits that end a staging folder's name.
std::string digits_of(const StagingFolder& staging) {
  std::string name = staging.root().filename().string();
  return name.substr(name.size() - 16);
}

// What a staging holds beside its work folder: its mark, as name and bytes.
std::pair<std::string, std::string> mark_of(const StagingFolder& staging) {
  std::vector<std::string> beside;
  for (const auto& name : names_in(staging.root())) {
    if (name != staging.path().filename().string()) beside.push_back(name);
  }
  EXPECT_EQ(beside.size(), 1u) << ::testing::PrintToString(beside);
  if (beside.empty()) return {};
  return {beside.front(), read_file(staging.root() / beside.front())};
}

TEST(StagingFolder, ItsNameFitsWhateverTheName) {
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"a short name", "Lake"},
      {"a 240-byte name", std::string(240, 'm')},
      {"a name as long as a file name may be", std::string(kNameMax, 'm')},
      {"three-byte characters, cut at a character", repeated("\u20ac", 85)},
      {"two-byte characters", repeated("\u00fc", 127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto staging = StagingFolder::make(dir.path(), c.name);
    ASSERT_TRUE(staging) << staging.error();
    const std::string root = staging->root().filename().string();
    EXPECT_EQ(staging->root().parent_path(), dir.path());
    EXPECT_LE(root.size(), kNameMax);
    EXPECT_TRUE(is_staging_name(root)) << root;
    EXPECT_TRUE(is_valid_utf8(root)) << root;
    const std::string part = root.substr(1, root.size() - 1 - std::string(".part-").size() - 16);
    EXPECT_TRUE(c.name.starts_with(part)) << root;
    EXPECT_GE(part.size(), std::min<size_t>(c.name.size(), 229)) << root;

    // The name itself is put together in it and moved into place.
    fs::create_directory(staging->path() / c.name);
    dir.write(staging->path() / c.name / "a.lua", "a");
    fs::rename(staging->path() / c.name, dir / c.name);
    EXPECT_EQ(read_file(dir / c.name / "a.lua"), "a");
  }
}

// A map whose folder name is 240 bytes long: its staging name would be 263
// bytes if the name went into it whole.
TEST(StagingFolder, AZipOfA240ByteFolderUnpacks) {
  TempDir dir;
  const std::string name(240, 'm');
  fs::path zip = ZipWriter().folder(name + "/").file(name + "/" + "m.vlmap", "map bytes").write(dir / "m.zip");
  auto entries = list_zip_checked(zip);
  ASSERT_TRUE(entries) << entries.error();
  fs::path maps = dir / "maps";
  Status unpacked = unpack_folder_zip(zip, maps, name, *entries);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(maps / name / "m.vlmap"), "map bytes");
  EXPECT_EQ(names_in(maps), std::vector<std::string>{name});
}

// A small zip whose names make more folders than a zip may hold entries is
// refused on its listing, with the unpack's words, so no unpack begins.
TEST(ListZipChecked, RefusesNamesWhoseFoldersPassTheEntryCap) {
  TempDir dir;
  std::string folders;
  for (int i = 0; i < 30; ++i) folders += "a/";
  ZipWriter deep;
  for (int i = 0; i < 4; ++i) deep.file("Deep/r" + std::to_string(i) + "/" + folders + "f.txt", "x");
  fs::path zip = deep.write(dir / "deep.zip");
  const ZipLimits limits{.max_entries = 100};
  auto entries = list_zip_checked(zip, limits);
  EXPECT_EQ(entries ? "listed" : entries.error(), kZipTooManyEntries);
}

// A process's first staging and the next each carry 64 random bits: the
// first ends in no run of eight zeros, and two in a row differ.
TEST(StagingFolder, EachNameCarries64RandomBits) {
  TempDir dir;
  auto first = StagingFolder::make(dir.path(), "Lake");
  auto second = StagingFolder::make(dir.path(), "Lake");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->root(), second->root());
  for (const StagingFolder* staging : {&*first, &*second}) {
    EXPECT_FALSE(digits_of(*staging).ends_with("00000000")) << staging->root();
    EXPECT_FALSE(digits_of(*staging).starts_with("00000000")) << staging->root();
  }
}

// A name that is taken, here by a folder of the player's, gets a fresh draw
// and the player's folder is left as it was; when every draw is taken the
// staging gives up after a few with the system's reason.
TEST(StagingFolder, ATakenNameIsDrawnAgain) {
  TempDir dir;
  constexpr uint64_t kTaken = 0x0123456789abcdefull;
  fs::path taken;
  {
    auto probe = StagingFolder::make(dir.path(), "Lake", [] { return kTaken; });
    ASSERT_TRUE(probe) << probe.error();
    taken = probe->root();
    EXPECT_EQ(digits_of(*probe), "0123456789abcdef");
  }
  ASSERT_FALSE(fs::exists(taken));
  dir.write(taken / "Lake.vlmap", "mine");

  std::deque<uint64_t> draws = {kTaken, kTaken, 0xfedcba9876543210ull};
  auto staging = StagingFolder::make(dir.path(), "Lake", [&] {
    uint64_t next = draws.empty() ? 0 : draws.front();
    if (!draws.empty()) draws.pop_front();
    return next;
  });
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(digits_of(*staging), "fedcba9876543210");
  EXPECT_EQ(names_in(taken), std::vector<std::string>{"Lake.vlmap"});
  EXPECT_EQ(read_file(taken / "Lake.vlmap"), "mine");

  size_t tries = 0;
  auto stuck = StagingFolder::make(dir.path(), "Lake", [&] {
    ++tries;
    return kTaken;
  });
  ASSERT_FALSE(stuck);
  EXPECT_NE(stuck.error().find("File exists"), std::string::npos) << stuck.error();
  EXPECT_GT(tries, 1u);
  EXPECT_LT(tries, 100u);
  EXPECT_EQ(read_file(taken / "Lake.vlmap"), "mine");
}

// The clean-up removes a staging-named folder only when it is provably ours:
// it holds our mark, or it is what a staging stopped before its mark was
// whole left (nothing, or a begun mark alone). A folder of the player's that
// only looks alike stays with all it holds, and so does a staging at work.
TEST(RemoveAbandonedStaging, OnlyWhatIsProvablyOursGoes) {
  TempDir dir;
  const fs::path maps = dir.mkdir("maps");
  auto live = StagingFolder::make(maps, "Live");
  ASSERT_TRUE(live) << live.error();
  dir.write(live->path() / "Live" / "Live.vlmap", "at work");
  const auto [mark, text] = mark_of(*live);
  ASSERT_FALSE(mark.empty());

  struct Case {
    const char* what;
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    bool stays;
  };
  const Case cases[] = {
      {"a staging left mid-way", ".Tide.part-0123456789abcdef", {{mark, text}, {"work/Tide/big.bin", "left"}}, false},
      {"a staging left with its work folder empty", ".Reef.part-fedcba9876543210", {{mark, text}}, false},
      {"a staging stopped before its mark", ".Empty.part-4444444444444444", {}, false},
      {"a staging stopped while its mark was written", ".Cut.part-2222222222222222", {{mark, text.substr(0, 5)}},
       false},
      {"the player's look-alike", ".mine.part-0123456789abcdef", {{"mine.vlmap", "mine"}}, true},
      {"the player's look-alike holding a file of the mark's name", ".Fake.part-1111111111111111",
       {{mark, "the player's own notes"}, {"mine.vlmap", "mine"}}, true},
      {"a begun mark beside a file of the player's", ".Cut2.part-3333333333333333",
       {{mark, text.substr(0, 5)}, {"mine.vlmap", "mine"}}, true},
      {"a look-alike with an empty file of the mark's name and more", ".Blank.part-5555555555555555",
       {{mark, ""}, {"work/x", "x"}}, true},
  };
  for (const Case& c : cases) {
    fs::create_directories(maps / c.name);
    for (const auto& [file, bytes] : c.files) dir.write(maps / c.name / file, bytes);
  }
  // A link of a staging's name to a folder holding the mark, and a mark that is a link.
  dir.write("elsewhere/marked/" + mark, text);
  dir.write("elsewhere/marked/keep.txt", "kept");
  fs::create_directory_symlink(dir / "elsewhere/marked", maps / ".Link.part-6666666666666666");
  fs::create_directories(maps / ".Mlink.part-7777777777777777");
  fs::create_symlink(dir / "elsewhere/marked" / mark, maps / ".Mlink.part-7777777777777777" / mark);

  remove_abandoned_staging(maps);

  std::vector<std::string> expected = {live->root().filename().string(), ".Link.part-6666666666666666",
                                       ".Mlink.part-7777777777777777"};
  for (const Case& c : cases) {
    if (c.stays) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(maps), expected);
  for (const Case& c : cases) {
    if (!c.stays) continue;
    for (const auto& [file, bytes] : c.files) EXPECT_EQ(read_file(maps / c.name / file), bytes) << c.what;
  }
  EXPECT_EQ(read_file(dir / "elsewhere/marked/keep.txt"), "kept");
  EXPECT_EQ(read_file(live->path() / "Live" / "Live.vlmap"), "at work");
}

}  // namespace
}  // namespace tarn
