// The game-build swap: unpacking into releases/play.new, the whole-build
// test, the carried-over shader compiler, and the renames that keep one whole
// build on disk whatever step fails.
#include "content/game_build_swap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/hostile_archives.hpp"
#include "support/hostile_zips.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::ZipWriter;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string version_json(std::string_view build) { return "{\"build\": \"" + std::string(build) + "\"}"; }

// A zip of a whole build; PREFIX puts it under a top folder.
ZipWriter whole_build_zip(std::string_view version_file, const std::string& prefix = "") {
  ZipWriter zip;
  zip.folder(prefix + "build-ui")
      .file(prefix + "build-ui/brenn64ui.exe", "MZ game")
      .file(prefix + "init_play.lua", "-- play\n")
      .file(prefix + "VERSION.json", version_file)
      .file(prefix + "maps/readme.txt", "maps");
  return zip;
}

UpdateEntry game_entry(std::string version) {
  UpdateEntry entry;
  entry.kind = "game";
  entry.version = std::move(version);
  entry.file = "play.zip";
  return entry;
}

struct SwapProject {
  TempDir tmp;
  fs::path project = tmp.make_project("project");
  fs::path releases = project / "releases";
  fs::path play = releases / "play";
  fs::path fresh = releases / "play.new";
  fs::path previous = releases / "play-previous";
  fs::path previous_old = releases / "play-previous.old";

  // A whole build of VERSION in releases/NAME.
  void place_build(std::string_view name, std::string_view version) const {
    auto folder = fs::path("project/releases") / name;
    tmp.write(folder / "build-ui/brenn64ui.exe", "MZ old");
    tmp.write(folder / "init_play.lua", "-- play\n");
    tmp.write(folder / "VERSION.json", version_json(version));
  }

  fs::path archive(const ZipWriter& zip) const { return zip.write(tmp / "downloads/play.zip"); }

  Result<std::string> install(const fs::path& archive, std::string_view version, const SwapTools& tools = {}) const {
    return install_game_build(project, archive, game_entry(std::string(version)), tools);
  }

  // The build of each folder that holds a whole one, by folder name.
  std::map<std::string, std::string> builds() const {
    std::map<std::string, std::string> found;
    for (const fs::path& folder : {play, fresh, previous, previous_old}) {
      if (!fs::is_regular_file(folder / "build-ui/brenn64ui.exe") || !fs::is_regular_file(folder / "init_play.lua")) {
        continue;
      }
      if (auto build = build_of_folder(folder)) found[folder.filename().string()] = *build;
    }
    return found;
  }
};

using Builds = std::map<std::string, std::string>;

TEST(GameBuildSwap, VersionFilesAndArchiveShapes) {
  struct Case {
    const char* what;
    ZipWriter zip;
    bool whole;
  };
  const std::string bom = std::string(kBom);
  Case cases[] = {
      {"plain", whole_build_zip(version_json("ui-36")), true},
      {"one byte-order mark", whole_build_zip(bom + version_json("ui-36")), true},
      {"three byte-order marks", whole_build_zip(bom + bom + bom + version_json("ui-36")), true},
      {"build as a number", whole_build_zip("{\"build\": 36}"), false},
      {"another version", whole_build_zip(version_json("ui-35")), false},
      {"no build", whole_build_zip("{\"version\": \"ui-36\"}"), false},
      {"not JSON", whole_build_zip("build = ui-36"), false},
      {"nested top folder", whole_build_zip(version_json("ui-36"), "play/"), false},
      {"no init_play.lua",
       ZipWriter().file("build-ui/brenn64ui.exe", "MZ").file("VERSION.json", version_json("ui-36")), false},
      {"no game program", ZipWriter().file("init_play.lua", "--").file("VERSION.json", version_json("ui-36")), false},
      {"game program is a folder",
       ZipWriter().folder("build-ui/brenn64ui.exe").file("init_play.lua", "--").file("VERSION.json",
                                                                                     version_json("ui-36")),
       false},
  };
  for (const auto& c : cases) {
    SwapProject p;
    p.place_build("play", "ui-35");
    auto said = p.install(p.archive(c.zip), "ui-36");
    if (c.whole) {
      ASSERT_TRUE(said.ok()) << c.what << ": " << said.error();
      EXPECT_EQ(*said, "The game is now ui-36.") << c.what;
      EXPECT_EQ(p.builds(), (Builds{{"play", "ui-36"}, {"play-previous", "ui-35"}})) << c.what;
      EXPECT_EQ(read_file(p.play / "maps/readme.txt"), "maps") << c.what;
    } else {
      ASSERT_FALSE(said.ok()) << c.what;
      EXPECT_EQ(said.error(), kNotWholeBuild) << c.what;
      EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}})) << c.what;
      EXPECT_FALSE(fs::exists(p.fresh)) << c.what;
    }
  }
}

TEST(GameBuildSwap, FirstInstallAndTwoSwapsInARow) {
  SwapProject p;
  ASSERT_EQ(p.install(p.archive(whole_build_zip(version_json("ui-34"))), "ui-34").value(), "The game is now ui-34.");
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-34"}}));
  EXPECT_FALSE(fs::exists(p.previous));

  ASSERT_TRUE(p.install(p.archive(whole_build_zip(version_json("ui-35"))), "ui-35").ok());
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}, {"play-previous", "ui-34"}}));

  ASSERT_TRUE(p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36").ok());
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-36"}, {"play-previous", "ui-35"}}));
  EXPECT_FALSE(fs::exists(p.fresh));
  EXPECT_FALSE(fs::exists(p.previous_old));
}

TEST(GameBuildSwap, ALeftoverPlayNewNeverPassesForTheNewBuild) {
  SwapProject p;
  p.place_build("play", "ui-35");
  p.place_build("play.new", "ui-36");  // a whole build of the right version, left by an earlier attempt
  p.tmp.write("project/releases/play.new/stale.txt", "old");
  auto said = p.install(p.archive(whole_build_zip(version_json("ui-36"), "play/")), "ui-36");
  EXPECT_EQ(said.error(), kNotWholeBuild);
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}}));
}

TEST(GameBuildSwap, TheShaderCompilerOfTheBuildInUseIsCarriedOver) {
  struct Case {
    const char* what;
    std::optional<std::string> in_use;
    std::optional<std::string> shipped;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"both have one", "dxc in use", "dxc shipped", "dxc in use"},
      {"only the build in use", "dxc in use", std::nullopt, "dxc in use"},
      {"only the new build", std::nullopt, "dxc shipped", "dxc shipped"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SwapProject p;
    p.place_build("play", "ui-35");
    if (c.in_use) p.tmp.write("project/releases/play/build-ui/dxcompiler.dll", *c.in_use);
    ZipWriter zip = whole_build_zip(version_json("ui-36"));
    if (c.shipped) zip.file("build-ui/dxcompiler.dll", *c.shipped);
    ASSERT_TRUE(p.install(p.archive(zip), "ui-36").ok()) << c.what;
    auto dll = p.play / "build-ui/dxcompiler.dll";
    if (c.expected) {
      EXPECT_EQ(read_file(dll), *c.expected) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(dll)) << c.what;
    }
  }
}

TEST(GameBuildSwap, UnpackingFailures) {
  {
    SwapProject p;
    p.place_build("play", "ui-35");
    auto archive = p.tmp.write("downloads/play.zip", "PK\x03\x04 this is no zip at all");
    auto said = p.install(archive, "ui-36");
    ASSERT_FALSE(said.ok());
    EXPECT_TRUE(said.error().starts_with("The update could not be unpacked: ")) << said.error();
    EXPECT_GT(said.error().size(), std::string_view("The update could not be unpacked: ").size()) << said.error();
    EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}}));
    EXPECT_FALSE(fs::exists(p.fresh));
  }
  {
    SwapProject p;
    p.tmp.write("project/releases", "a file where the folder goes");
    auto said = p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36");
    ASSERT_FALSE(said.ok());
    EXPECT_TRUE(said.error().starts_with("Could not make " + p.fresh.string() + ": ")) << said.error();
  }
}

// An update whose archive is not a sound zip is refused by the unpacking
// itself, within its limits: the build in use stays and play.new is gone.
TEST(GameBuildSwap, HostileArchivesAreRefusedWithinTheLimits) {
  constexpr uint64_t kLimit = 1 << 20;
  TempDir scratch;
  std::string deep = "build-ui/";
  for (int i = 0; i < 60; ++i) deep += "a/";
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      // Unpacked by a reader of every format, it would pass as a whole build.
      {"a zstd tar of a whole build named .zip",
       [&] {
         scratch.write("in/build-ui/brenn64ui.exe", "MZ game");
         scratch.write("in/init_play.lua", "-- play\n");
         scratch.write("in/VERSION.json", version_json("ui-36"));
         fs::path out = scratch / "build.tar.zst";
         auto made = platform::run_quiet("bsdtar", {"--format", "pax", "--zstd", "-cf", out.string(), "-C",
                                                    (scratch / "in").string(), "."});
         EXPECT_TRUE(made.started && made.exit_code == 0) << made.err;
         return read_file(out);
       }(),
       "Unrecognized archive format"},
      {"a zstd tar named .zip, its file past the limit", testing::zstd_pax_tar(scratch / "big", 64 * kLimit),
       "Unrecognized archive format"},
      {"a whole build with a file past the limit",
       whole_build_zip(version_json("ui-36")).zeros("build-ui/big.bin", 8 * kLimit).bytes(),
       "That zip unpacks to too much data: not unpacked."},
      {"a whole build holding a link", whole_build_zip(version_json("ui-36")).symlink("build-ui/out", "/").bytes(),
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build holding a FIFO", whole_build_zip(version_json("ui-36")).file("build-ui/pipe", "").mode(010644).bytes(),
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build holding FIFO in the central 0x6C78 field of an entry made by DOS", testing::fifo_forms(whole_build_zip(version_json("ui-36")), "build-ui/pipe")[0].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build holding FIFO in the local 0x6C78 field", testing::fifo_forms(whole_build_zip(version_json("ui-36")), "build-ui/pipe")[1].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build holding FIFO in the local 0x6C78 field of an entry made by 10", testing::fifo_forms(whole_build_zip(version_json("ui-36")), "build-ui/pipe")[2].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build holding FIFO in the external attributes behind a decoy end record", testing::fifo_forms(whole_build_zip(version_json("ui-36")), "build-ui/pipe")[3].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a whole build of 1 MiB with a zip64 locator at 2^64 - 16",
       testing::with_zip64_locator(whole_build_zip(version_json("ui-36")).file("build-ui/big.bin", std::string(1 << 20, 'g')).bytes(), UINT64_MAX - 15),
       "the zip's directory reaches past the end of the file"},
      {"a whole build with a path whose folders pass the limit",
       whole_build_zip(version_json("ui-36")).file(deep + "f", "x").bytes(),
       "That zip holds too many files: not unpacked."},
      {"a whole build with many files, each under folders that pass the limit together",
       [] {
         ZipWriter zip = whole_build_zip(version_json("ui-36"));
         std::string folders;
         for (int i = 0; i < 20; ++i) folders += "d/";
         for (int i = 0; i < 5; ++i) zip.file("build-ui/r" + std::to_string(i) + "/" + folders + "f", "x");
         return zip.bytes();
       }(),
       "That zip holds too many files: not unpacked."},
      {"a whole build with deep folders, then an entry that can't be listed",
       [] {
         std::string folders;
         for (int i = 0; i < 40; ++i) folders += "d/";
         return whole_build_zip(version_json("ui-36")).file("build-ui/" + folders + "f", "x").file("last.bin", "x").marked_encrypted().bytes();
       }(),
       "an entry is encrypted"},
      {"a whole build streamed with 64 MiB of zeros in a folder entry, no directory",
       whole_build_zip(version_json("ui-36")).zeros("build-ui/x/", 64 << 20).streamed().bytes(false),
       "Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    SwapProject p;
    p.place_build("play", "ui-35");
    SwapTools tools;
    tools.unpack_limits = ZipLimits{.max_entries = 50, .max_bytes = kLimit, .max_file_bytes = kLimit};
    auto said = p.install(p.tmp.write("downloads/play.zip", c.bytes), "ui-36", tools);
    ASSERT_FALSE(said.ok()) << c.what;
    EXPECT_EQ(said.error(), "The update could not be unpacked: " + c.reason) << c.what;
    EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}})) << c.what;
    EXPECT_FALSE(fs::exists(p.fresh)) << c.what;
  }
}

// The update's stop reaches its unpacking: raised, the unpack ends, the
// build in use stays and nothing of the new one is left.
TEST(GameBuildSwap, AStopEndsTheUnpacking) {
  SwapProject p;
  p.place_build("play", "ui-35");
  SwapTools tools;
  tools.stop = make_stop_flag();
  tools.stop->store(true);
  auto said = p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36", tools);
  ASSERT_FALSE(said.ok());
  EXPECT_EQ(said.error(), "The update could not be unpacked: its job was stopped");
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-35"}}));
  EXPECT_FALSE(fs::exists(p.fresh));
}

// A rename that fails at the calls the test names and otherwise renames.
struct FaultyRenames {
  std::vector<int> failing;  // 1-based call numbers
  int calls = 0;

  FolderRename hook() {
    return [this](const fs::path& from, const fs::path& to) -> std::error_code {
      ++calls;
      if (std::find(failing.begin(), failing.end(), calls) != failing.end()) {
        return std::error_code(EBUSY, std::system_category());  // as a rename of a folder in use fails
      }
      return rename_folder(from, to);
    };
  }
};

TEST(GameBuildSwap, AFailedStepGivesBackWhatWasInUse) {
  const std::string busy = std::error_code(EBUSY, std::system_category()).message();
  struct Case {
    const char* what;
    bool in_use;         // a build ui-35 is in use
    bool older;          // an older previous build ui-34 is kept
    std::vector<int> failing;
    std::string error;   // "" for success
    Builds after;
  };
  const Case cases[] = {
      {"moving the build in use aside", true, true, {2},
       "The game build in use could not be moved aside (is the game running?): ",
       {{"play", "ui-35"}, {"play-previous", "ui-34"}, {"play.new", "ui-36"}}},
      {"moving the build in use aside, no older build", true, false, {1},
       "The game build in use could not be moved aside (is the game running?): ",
       {{"play", "ui-35"}, {"play.new", "ui-36"}}},
      {"putting the new build in place", true, true, {3},
       "The new game build could not be put in place: ",
       {{"play", "ui-35"}, {"play-previous", "ui-34"}, {"play.new", "ui-36"}}},
      {"putting it in place and moving back", true, true, {3, 4},
       "The new game build could not be put in place: ",
       {{"play-previous", "ui-35"}, {"play-previous.old", "ui-34"}, {"play.new", "ui-36"}}},
      {"putting it in place with no build in use", false, true, {1},
       "The new game build could not be put in place: ",
       {{"play-previous", "ui-34"}, {"play.new", "ui-36"}}},
      {"setting the older build aside", true, true, {1}, "", {{"play", "ui-36"}, {"play-previous", "ui-35"}}},
  };
  for (const auto& c : cases) {
    SwapProject p;
    if (c.in_use) p.place_build("play", "ui-35");
    if (c.older) p.place_build("play-previous", "ui-34");
    FaultyRenames renames{c.failing, 0};
    SwapTools tools;
    tools.rename = renames.hook();
    auto said = p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36", tools);
    if (c.error.empty()) {
      EXPECT_TRUE(said.ok()) << c.what << ": " << said.error();
    } else {
      ASSERT_FALSE(said.ok()) << c.what;
      EXPECT_EQ(said.error(), c.error + busy + " (os error " + std::to_string(EBUSY) + ")") << c.what;
    }
    EXPECT_EQ(p.builds(), c.after) << c.what;
  }
}

TEST(GameBuildSwap, EveryStepKeepsTheBuildInUseAndTheOlderOneOnDisk) {
  SwapProject p;
  p.place_build("play", "ui-35");
  p.place_build("play-previous", "ui-34");
  std::vector<Builds> states;
  SwapTools tools;
  tools.rename = [&](const fs::path& from, const fs::path& to) {
    auto ec = rename_folder(from, to);
    states.push_back(p.builds());
    return ec;
  };
  ASSERT_TRUE(p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36", tools).ok());
  ASSERT_EQ(states.size(), 3u);
  // Were the program stopped after any rename, the build in use, the older
  // one and the new one would all still be on disk whole.
  for (const Builds& state : states) {
    std::set<std::string> versions;
    for (const auto& [folder, build] : state) versions.insert(build);
    EXPECT_EQ(versions, (std::set<std::string>{"ui-34", "ui-35", "ui-36"}));
  }
  EXPECT_EQ(states.back(), (Builds{{"play", "ui-36"}, {"play-previous", "ui-35"}, {"play-previous.old", "ui-34"}}));
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-36"}, {"play-previous", "ui-35"}}));
}

TEST(GameBuildSwap, ALeftoverOfAnInterruptedSwapIsClearedAndNeverUsed) {
  // Stopped after moving the build in use aside: nothing is in use, the
  // previous build and an older one wait.
  SwapProject p;
  p.place_build("play-previous", "ui-35");
  p.place_build("play-previous.old", "ui-34");
  ASSERT_TRUE(p.install(p.archive(whole_build_zip(version_json("ui-36"))), "ui-36").ok());
  EXPECT_EQ(p.builds(), (Builds{{"play", "ui-36"}, {"play-previous", "ui-35"}}));
}

}  // namespace
}  // namespace tarn
