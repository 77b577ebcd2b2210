#include <gtest/gtest.h>

#include "base/files.hpp"
#include "catalog/mod_install.hpp"
#include "catalog/zip_staging.hpp"
#include "mod_fixtures.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_methods.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::mod_info;
using testing::ModProject;
using testing::read_file;
using testing::names_in;
using testing::TempDir;
using testing::ZipWriter;

std::string answer_text(const Outcome& outcome) {
  return outcome.ok() ? outcome.value().dump() : outcome.message();
}

struct InstallFixture : ::testing::Test {
  TempDir dir;
  fs::path mods = dir.mkdir("docs/mods");

  Outcome install(const std::string& argument, const ZipLimits& limits = {}) {
    return install_mod(argument, mods, limits);
  }
};

TEST_F(InstallFixture, FromAFolder) {
  auto source = dir.write("drop/MyMod/mod_info.lua", mod_info("my"));
  dir.write("drop/MyMod/units/a.bp", "unit");
  fs::path folder = source.parent_path();

  EXPECT_EQ(answer_text(install("  \"" + folder.string() + "\" \n")), R"({"folder":"MyMod","name":"MyMod"})");
  EXPECT_EQ(read_file(mods / "MyMod/units/a.bp"), "unit");
  EXPECT_EQ(names_in(mods), (std::vector<std::string>{"MyMod"}));  // no staging left
  EXPECT_EQ(answer_text(install(folder.string() + "/")), "Your mods folder has MyMod already.");

  auto other = dir.write("drop/Other/mod_info.lua", mod_info("o")).parent_path();
  EXPECT_EQ(answer_text(install(other.string() + "//")), R"({"folder":"Other","name":"Other"})");
}

// What an install, fetch or unpack left when the launcher was closed
// mid-way (its hidden staging folder, marked as ours) goes at the next
// staging in that folder. A staging still being filled, by this launcher or
// another, stays, and so does every name of the player's, hidden or not, a
// look-alike of a staging's name included.
TEST_F(InstallFixture, LeftoverStagingGoesAtTheNextStaging) {
  auto at_work = StagingFolder::make(mods, "Wave");
  ASSERT_TRUE(at_work) << at_work.error();
  // A staging's mark: what its folder holds beside the work.
  std::vector<std::string> beside = names_in(at_work->root());
  std::erase(beside, at_work->path().filename().string());
  ASSERT_EQ(beside.size(), 1u);
  const std::string mark = beside.front();
  const std::string mark_text = read_file(at_work->root() / mark);
  for (const char* left : {".Tide.part-0123456789abcdef", ".Reef.part-fedcba9876543210"}) {
    dir.write(fs::path("docs/mods") / left / mark, mark_text);
  }
  dir.write("docs/mods/.Tide.part-0123456789abcdef/work/Tide/big.bin", "left behind");
  testing::make_deep_tree(mods / ".Tide.part-0123456789abcdef/work/Tide/deep", 300);  // deep goes too
  dir.write("docs/mods/.Reef.part-fedcba9876543210/work/mod_info.lua", "left behind");
  std::vector<std::string> players = {".Tide.part-0123456789abcdeg", ".hidden", "Foo.part", "Foo.part-0123456789abcdef",
                                      ".Mine.part-0123456789abcdef"};
  for (const auto& name : players) dir.write(fs::path("docs/mods") / name / "mod_info.lua", mod_info("p"));

  auto source = dir.write("drop/MyMod/mod_info.lua", mod_info("my")).parent_path();
  EXPECT_EQ(answer_text(install(source.string())), R"({"folder":"MyMod","name":"MyMod"})");
  std::vector<std::string> left = players;
  left.push_back("MyMod");
  std::vector<std::string> with_work = left;
  with_work.push_back(at_work->root().filename().string());
  std::sort(with_work.begin(), with_work.end());
  EXPECT_EQ(names_in(mods), with_work);

  { StagingFolder ended = std::move(at_work).value(); }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(mods), left);
}

TEST_F(InstallFixture, FolderRefusals) {
  dir.mkdir("drop/Empty");
  dir.write("drop/Mod/mod_info.lua", mod_info("m"));
  dir.mkdir("drop/Mod/sub");
  dir.write("drop/readme.txt", "text");
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {(dir / "drop/Empty").string(), "That folder has no mod_info.lua: it isn't a mod."},
      {(dir / "drop/Mod/sub/..").string(), "That folder has no name."},
      {"/", "That folder has no mod_info.lua: it isn't a mod."},
      {(dir / "drop/readme.txt").string(), "Drop a mod's folder or its .zip."},
      {(dir / "drop/none.zip").string(), "Drop a mod's folder or its .zip."},
      {"", "Drop a mod's folder or its .zip."},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(install(c.path)), c.answer) << c.path;
  EXPECT_TRUE(names_in(mods).empty());
}

TEST_F(InstallFixture, FromAZipArchive) {
  struct Case {
    const char* label;
    ZipWriter zip;
    std::string file;
    std::string answer;
    std::string check;  // a file that must then exist in the mods folder
  } cases[] = {
      {"mod_info at the root names the mod after the archive",
       ZipWriter()
           .file("mod_info.lua", mod_info("root"), ZipWriter::Method::Deflated)
           .file("readme.txt", "x")
           .file("units/a.bp", "a"),
       "RootMod.zip", R"({"folder":"RootMod","name":"RootMod"})", "RootMod/units/a.bp"},
      {"one mod folder with its folder entry",
       ZipWriter().folder("MyMod").file("MyMod/mod_info.lua", mod_info("m")).file("MyMod/units/a.bp", "a",
                                                                                  ZipWriter::Method::Deflated),
       "whatever.ZIP", R"({"folder":"MyMod","name":"MyMod"})", "MyMod/units/a.bp"},
      {"the scd extension", ZipWriter().file("Scd/mod_info.lua", mod_info("s")), "pack.scd", R"({"folder":"Scd","name":"Scd"})",
       "Scd/mod_info.lua"},
      {"harmless odd names", ZipWriter().file("Odd/mod_info.lua", mod_info("o")).file("Odd/./b", "1").file("Odd//c", "2")
                                 .file("Odd/a..b/c", "3"),
       "odd.zip", R"({"folder":"Odd","name":"Odd"})", "Odd/a..b/c"},
      {"a mod_info.lua's name is the name the mods list shows",
       ZipWriter().file("ThirdMod/mod_info.lua", mod_info("third", "name = \"Third Mod\"\n")), "third.zip",
       R"({"folder":"ThirdMod","name":"Third Mod"})", "ThirdMod/mod_info.lua"},
  };
  for (auto& c : cases) {
    auto zip = c.zip.write(dir / "zips" / c.file);
    EXPECT_EQ(answer_text(install(zip.string())), c.answer) << c.label;
    EXPECT_TRUE(fs::is_regular_file(mods / c.check)) << c.label;
  }
  EXPECT_EQ(names_in(mods), (std::vector<std::string>{"MyMod", "Odd", "RootMod", "Scd", "ThirdMod"}));
  EXPECT_EQ(answer_text(install((dir / "zips/RootMod.zip").string())), "Your mods folder has RootMod already.");
  EXPECT_EQ(answer_text(install((dir / "zips/whatever.ZIP").string())), "Your mods folder has MyMod already.");
}

TEST_F(InstallFixture, ZipRefusalsLeaveNothingBehind) {
  const std::string big(5000, 'z');
  const std::string long_piece = "M/" + std::string(300, 'n') + "/f";
  std::string long_path = "M/";
  for (int i = 0; i < 2100; ++i) long_path += "a/";
  long_path += "f";
  std::string deep_member = "M/";
  for (int i = 0; i < 300; ++i) deep_member += "d/";
  deep_member += "zeros";
  // Told by the entry's name, cut short: never the hidden folder it was unpacked in.
  auto too_long = [](const std::string& name) {
    return "The zip couldn't be unpacked: " + name.substr(0, 120) + "\xE2\x80\xA6 is a name too long for this computer's files";
  };
  struct Case {
    const char* label;
    ZipWriter zip;
    std::string answer;
    ZipLimits limits;
  } cases[] = {
      {"leading slash", ZipWriter().file("M/mod_info.lua", "").file("/x", "x"), std::string(kUnsafeZipPath), {}},
      {"drive name", ZipWriter().file("M/mod_info.lua", "").file("C:/x", "x"), std::string(kUnsafeZipPath), {}},
      {"dot-dot piece", ZipWriter().file("M/mod_info.lua", "").file("a/../b", "x"), std::string(kUnsafeZipPath), {}},
      {"back-slashed dot-dot", ZipWriter().file("M/mod_info.lua", "").file("M\\..\\..\\x", "x"),
       std::string(kUnsafeZipPath), {}},
      {"a link entry", ZipWriter().file("M/mod_info.lua", "").symlink("M/passwd", "/etc/passwd"),
       std::string(kZipHoldsLink), {}},
      {"too many entries", ZipWriter().file("M/mod_info.lua", "").file("M/a", "").file("M/b", ""),
       std::string(kZipTooManyEntries), {.max_entries = 2}},
      {"too much data", ZipWriter().file("M/mod_info.lua", "").file("M/big", big, ZipWriter::Method::Deflated),
       std::string(kZipTooLarge), {.max_bytes = 4000}},
      {"a file larger than it says",
       ZipWriter().file("M/mod_info.lua", "").file("M/bomb", big, ZipWriter::Method::Deflated, 10), "", {}},
      {"no mod_info", ZipWriter().file("M/readme.txt", "x"), "That zip has no mod_info.lua: it isn't a mod.", {}},
      {"mod_info too deep", ZipWriter().file("A/B/mod_info.lua", ""), "That zip has no mod_info.lua: it isn't a mod.",
       {}},
      {"several mods", ZipWriter().file("A/mod_info.lua", "").file("B/mod_info.lua", ""),
       "That zip holds several mods: unpack it into your mods folder yourself (Mods, Open folder).", {}},
      {"a piece of a name past 255 bytes", ZipWriter().file("M/mod_info.lua", "").file(long_piece, "x"),
       too_long(long_piece), {}},
      {"a path past what the system can name", ZipWriter().file("M/mod_info.lua", "").file(long_path, "x"),
       too_long(long_path), {}},
      // Unpacked deep before the damage shows: its staging goes all the same.
      {"a deep member, then a damaged one",
       ZipWriter()
           .file("M/mod_info.lua", "")
           .zeros(deep_member, 1 << 20)
           .packed("M/bad.bin", ZipWriter::Method::Stored, "data", testing::zip_crc("data") ^ 1, 4),
       "The zip couldn't be unpacked: M/bad.bin is damaged", {}},
      {"more than the mod folder", ZipWriter().folder("M").file("M/mod_info.lua", "").file("readme.txt", ""),
       "That zip holds more than its mod's folder: unpack it yourself.", {}},
      // A zip that can't be read is told why, in the reader's words.
      {"an encrypted entry", ZipWriter().file("M/mod_info.lua", "").file("M/secret.lua", "x").marked_encrypted(),
       "That zip can't be read: an entry is encrypted.", {}},
      {"a member in Deflate64 (7-Zip's -mm=Deflate64)",
       ZipWriter().file("M/mod_info.lua", "").packed("M/data.txt", static_cast<ZipWriter::Method>(9),
                                                      testing::deflate_packed("data"), testing::zip_crc("data"), 4),
       "The zip couldn't be unpacked: M/data.txt is compressed with Deflate64, which the launcher doesn't unpack", {}},
  };
  for (auto& c : cases) {
    auto zip = c.zip.write(dir / "zips/m.zip");
    Outcome outcome = install(zip.string(), c.limits);
    EXPECT_FALSE(outcome.ok()) << c.label;
    if (c.answer.empty()) {
      EXPECT_TRUE(outcome.message().starts_with("The zip couldn't be unpacked: ")) << c.label << outcome.message();
    } else {
      EXPECT_EQ(outcome.message(), c.answer) << c.label;
    }
    EXPECT_TRUE(names_in(mods).empty()) << c.label;
  }
  dir.write("zips/junk.zip", "not a zip");
  EXPECT_EQ(answer_text(install((dir / "zips/junk.zip").string())), "That zip can't be read: unrecognized archive format.");
}

struct RemoveFixture : ::testing::Test {
  ModProject p;
  fs::path mods = p.dir().mkdir("docs/mods");

  RemoveFixture() {
    p.folder_source("a-user", (p.dir() / "docs/mods").string());
    p.folder_source("b-game", "{project}/game-mods");
  }
  Outcome remove(const std::string& uid, const std::string& stamp = "20240102-030405") {
    return remove_mod(p.project(), mods, uid, stamp);
  }
};

TEST_F(RemoveFixture, MovesTheFolderAsideAndSwitchesItOff) {
  p.mod("docs/mods", "MyMod", mod_info("my"));
  p.settings(R"({"gameDir": "/g", "mods": ["a", "my", 3, "my", "b"]})");

  Outcome outcome = remove("my");
  ASSERT_TRUE(outcome.ok()) << outcome.message();
  fs::path moved = p.dir() / "docs/mods-removed/MyMod-20240102-030405";
  EXPECT_EQ(outcome.value(), (Json{{"moved_to", moved.string()}}));
  EXPECT_TRUE(fs::is_regular_file(moved / "mod_info.lua"));
  EXPECT_FALSE(fs::exists(mods / "MyMod"));
  EXPECT_EQ(parse_json(p.settings_text()), (Json{{"gameDir", "/g"}, {"mods", {"a", 3, "b"}}}));
  EXPECT_EQ(answer_text(remove("my")), "That mod isn't installed.");
}

TEST_F(RemoveFixture, TwoRemovalsInOneSecondKeepBoth) {
  for (const char* want : {"MyMod-20240102-030405", "MyMod-20240102-030405-2", "MyMod-20240102-030405-3"}) {
    p.mod("docs/mods", "MyMod", mod_info("my"));
    Outcome outcome = remove("my");
    ASSERT_TRUE(outcome.ok()) << outcome.message();
    EXPECT_EQ(outcome.value()["moved_to"], (p.dir() / "docs/mods-removed" / want).string());
  }
  EXPECT_EQ(names_in(p.dir() / "docs/mods-removed").size(), 3u);
}

TEST_F(RemoveFixture, OnlyModsOfTheOwnFolder) {
  p.mod("project/game-mods", "Base", mod_info("base"));
  p.settings(R"({"mods": ["base"]})");
  EXPECT_EQ(answer_text(remove("base")), "Only mods in your own mods folder can be removed here.");
  EXPECT_EQ(answer_text(remove("nobody")), "That mod isn't installed.");
  EXPECT_EQ(answer_text(remove("BASE")), "That mod isn't installed.");
  EXPECT_TRUE(fs::exists(p.project() / "game-mods/Base/mod_info.lua"));
  EXPECT_FALSE(fs::exists(p.dir() / "docs/mods-removed"));
  EXPECT_EQ(p.settings_text(), R"({"mods": ["base"]})");
}

TEST_F(RemoveFixture, SettingsWithoutAListStayUntouched) {
  p.mod("docs/mods", "M", mod_info("m"));
  p.settings(R"({"mods": "m"})");
  ASSERT_TRUE(remove("m").ok());
  EXPECT_EQ(p.settings_text(), R"({"mods": "m"})");
}

}  // namespace
}  // namespace tarn
