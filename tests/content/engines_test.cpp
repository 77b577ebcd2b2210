// Engine install and removal from a manifest, and the engines list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "content/engines.hpp"
#include "content_fixtures.hpp"
#include "game/discovery_fixtures.hpp"
#include "support/deep_tree.hpp"
#include "support/other_user.hpp"
#include "support/zip_methods.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ContentProject;
using testing::engine_zip;
using testing::read_file;
using testing::sha256_of;
using testing::tree_snapshot;

struct EngineFixture : ::testing::Test {
  ContentProject p;
  Json engine = p.engine("eng", "Eng", "2.1", p.source("eng.zip", engine_zip(), "eng"));
  fs::path program = p.project / "engines/eng/app/bin/Game.exe";

  LaunchPaths paths() const { return base_launch_paths(p.project); }
  static RunningProbe running(std::optional<RunningSet> set) {
    return [set] { return set; };
  }
};

TEST_F(EngineFixture, InstallAnswersForEachState) {
  struct Case {
    const char* label;
    Json change;          // applied to the manifest
    bool program_before;  // the program is there before the install
    bool ok;
    std::string said;
  } cases[] = {
      {"a fresh install", {}, false, true, "Eng 2.1 installed."},
      {"the program is there already", {}, true, true, "Eng 2.1 is installed already."},
      {"a program in a place the archive lacks", {{"exe", "{project}/engines/eng/app/bin/Other.exe"}}, false, false,
       "Eng 2.1 was unpacked, but its program isn't where its manifest says: " +
           (p.project / "engines/eng/app/bin/Other.exe").string()},
      {"a program named through Steam's folder", {{"exe", "{steam_dir}/Game.exe"}}, false, false,
       "Eng 2.1's manifest names no program."},
      {"no program", {{"exe", nullptr}}, false, false, "Eng 2.1's manifest names no program."},
      {"a name ending in a blank and no version", {{"name", "Eng "}, {"version", ""}}, false, true, "Eng installed."},
      {"no download (named by the manifest alone)", {{"source", nullptr}}, false, false, "Eng has no download in its manifest."},
  };
  for (const auto& c : cases) {
    fs::remove_all(p.project / "engines");
    if (c.program_before) p.tmp.write("project/engines/eng/app/bin/Game.exe", "older build");
    Json manifest = engine;
    for (auto it = c.change.begin(); it != c.change.end(); ++it) {
      if (it.value().is_null()) {
        manifest.erase(it.key());
      } else {
        manifest[it.key()] = it.value();
      }
    }
    auto said = install_engine(paths(), manifest);
    ASSERT_EQ(said.ok(), c.ok) << c.label << ": " << said.error();
    EXPECT_EQ(c.ok ? said.value() : said.error(), c.said) << c.label;
  }
}

// Members of each method the unpack reads: one of no data, as Python's
// zipfile writes it in LZMA (whose decoder fails when fed nothing), is
// written empty; one whose data fails its check is told in one wording,
// whatever its method.
TEST_F(EngineFixture, MembersOfEachMethod) {
  using Method = testing::ZipWriter::Method;
  const std::string data(100, 'd');
  const uint32_t wrong = testing::zip_crc(data) ^ 1;
  auto build = [] { return testing::ZipWriter().folder("bin").file("bin/Game.exe", "MZ engine build"); };
  const std::string damaged = "Eng 2.1's archive could not be unpacked: bin/data.bin is damaged";
  struct Case {
    const char* what;
    std::string bytes;
    std::string said;
  } cases[] = {
      {"an LZMA member of no data",
       build().packed("bin/empty.txt", Method::Lzma, testing::lzma_packed(""), testing::zip_crc(""), 0).bytes(),
       "Eng 2.1 installed."},
      {"a stored member whose check is wrong", build().packed("bin/data.bin", Method::Stored, data, wrong, 100).bytes(),
       damaged},
      {"a deflated member whose check is wrong",
       build().packed("bin/data.bin", Method::Deflated, testing::deflate_packed(data), wrong, 100).bytes(), damaged},
      {"a bzip2 member whose check is wrong",
       build().packed("bin/data.bin", Method::Bzip2, testing::bzip2_packed(data), wrong, 100).bytes(), damaged},
      {"an LZMA member whose check is wrong",
       build().packed("bin/data.bin", Method::Lzma, testing::lzma_packed(data), wrong, 100).bytes(), damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p.project / "engines");
    auto said = install_engine(paths(), p.engine("eng", "Eng", "2.1", p.source("eng.zip", c.bytes, "eng")));
    EXPECT_EQ(said.ok() ? said.value() : said.error(), c.said);
    if (said.ok()) {
      EXPECT_EQ(read_file(p.project / "engines/eng/app/bin/empty.txt"), "");
    }
  }
}

TEST_F(EngineFixture, RemovalKeepsTheDownloadForTheNextInstall) {
  ASSERT_TRUE(install_engine(paths(), engine));
  auto removed = remove_engine(paths(), engine, running(RunningSet{"bash"}));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed.value(), "Eng 2.1 removed. Its download is kept, so installing it again needs no download.");
  EXPECT_FALSE(fs::exists(p.project / "engines/eng/app"));
  EXPECT_TRUE(fs::exists(p.project / "engines/eng/download/eng.zip"));
  EXPECT_TRUE(fs::exists(p.project / "engines/eng/download/SHA256.txt"));

  auto again = remove_engine(paths(), engine, running(RunningSet{}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), "Eng 2.1 isn't installed.");

  FetchTools no_downloader;
  no_downloader.downloader.program = (p.tmp / "no-such-curl").string();
  auto reinstalled = install_engine(paths(), engine, no_downloader);
  ASSERT_TRUE(reinstalled) << reinstalled.error();
  EXPECT_EQ(reinstalled.value(), "Eng 2.1 installed from the archive kept from before.");
  EXPECT_TRUE(fs::is_regular_file(program));
}

// An engine's folder goes whole however deep it is, under a limit of open
// files far below its depth.
TEST_F(EngineFixture, RemovalOfADeepFolderUnderFewOpenFiles) {
  ASSERT_TRUE(install_engine(paths(), engine));
  testing::make_deep_tree(p.project / "engines/eng/app/data", 300);
  const int done = testing::in_child_with_open_files(32, [&] {
    auto removed = remove_engine(paths(), engine, running(RunningSet{}));
    if (!removed) std::fprintf(stderr, "%s\n", removed.error().c_str());
    return removed ? 0 : 1;
  });
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(fs::exists(p.project / "engines/eng/app"));
  EXPECT_TRUE(fs::exists(p.project / "engines/eng/download/eng.zip"));
}

// A file the player's rights can't remove stays, and the answer names the
// engine's folder and the system's reason; the rest of the folder goes. The
// launcher runs as the player, whose project it is.
TEST_F(EngineFixture, RemovalTellsWhatTheRightsRefuse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
  ASSERT_TRUE(install_engine(paths(), engine));
  p.tmp.write("project/engines/eng/app/roots/f", "root's");
  fs::permissions(p.tmp.path(), fs::perms(0755));
  testing::hand_to_nobody(p.project);
  for (const char* roots : {"engines/eng/app/roots", "engines/eng/app/roots/f"}) {
    ASSERT_EQ(lchown((p.project / roots).c_str(), 0, 0), 0);
  }
  const std::string said = testing::as_nobody([&] {
    auto removed = remove_engine(paths(), engine, running(RunningSet{}));
    return removed ? "removed: " + removed.value() : removed.error();
  });
  EXPECT_EQ(said, "Could not remove " + (p.project / "engines/eng/app").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(testing::names_in(p.project / "engines/eng/app"), std::vector<std::string>{"roots"});
}

TEST_F(EngineFixture, RemovalWaitsForTheGameAndForTheRunningList) {
  ASSERT_TRUE(install_engine(paths(), engine));
  const auto before = tree_snapshot(p.project / "engines");
  struct Case {
    const char* label;
    std::string process;
    std::optional<RunningSet> running;
    bool ok;
    std::string said;
  } cases[] = {
      {"its program runs", "TarnGame.exe", RunningSet{"tarngame.exe"}, false, "Eng 2.1 is running. Close it first."},
      {"named in mixed case", "TARNgame.EXE", RunningSet{"tarngame.exe"}, false, "Eng 2.1 is running. Close it first."},
      {"the list cannot be read", "TarnGame.exe", std::nullopt, false,
       "Eng 2.1 can't be removed now: the list of running programs could not be read."},
  };
  for (const auto& c : cases) {
    Json manifest = engine;
    manifest["process"] = c.process;
    auto said = remove_engine(paths(), manifest, running(c.running));
    ASSERT_FALSE(said) << c.label;
    EXPECT_EQ(said.error(), c.said) << c.label;
    EXPECT_EQ(tree_snapshot(p.project / "engines"), before) << c.label;
  }
  // Without a program name there is nothing to wait for, and no list is read.
  Json manifest = engine;
  manifest["process"] = "";
  auto said = remove_engine(paths(), manifest, [] () -> std::optional<RunningSet> {
    ADD_FAILURE() << "the running list was read";
    return std::nullopt;
  });
  ASSERT_TRUE(said) << said.error();
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(EngineFixture, RemovalRefusesFoldersItDoesNotOwn) {
  Json outside = engine;
  outside["source"]["folder"] = "{game_dir}/eng";
  auto said = remove_engine(paths(), outside, running(RunningSet{}));
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(), kGameNotFound);

  EXPECT_TRUE(same_folder_path("/p/engines/e/.", "/p/engines/e"));
  EXPECT_TRUE(same_folder_path("/p/engines/e/", "/p/./engines/e"));
  EXPECT_FALSE(same_folder_path("/p/engines/e", "/p/engines/E"));
}

// ---- The engines list

Json find_entry(const Json& list, const std::string& id) {
  for (const Json& item : list) {
    if (item.value("id", "") == id) return item;
  }
  return nullptr;
}

TEST(EnginesList, EmptyWithoutProjectOrManifests) {
  ContentProject p;
  EXPECT_EQ(list_engines(std::nullopt), Json::array());
  EXPECT_EQ(list_engines(p.project), Json::array());
  p.tmp.write("project/launcher/engines/notes.txt", "not a manifest");
  EXPECT_EQ(list_engines(p.project), Json::array());
}

TEST(EnginesList, EntriesCarryEveryKey) {
  ContentProject p;
  Json built = p.engine("built", "Built", "1.0", p.source("b.zip", engine_zip(), "built"));
  built["exe"] = "{project}/engines/built/app/bin/Game.exe";
  built["bits"] = 64;
  built["license"] = "GPL";
  built["note"] = "fast";
  built["update_of"] = "older";
  built["launch"] = {{"skirmish", Json::array()}, {"menu", Json::array()}};
  p.tmp.write("project/engines/built/app/bin/Game.exe", testing::program_bytes(3, 2, 1, 0));
  p.write_engine("built.json", built);

  Json list = list_engines(p.project);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Json{{"id", "built"},
                           {"name", "Built"},
                           {"version", "1.0"},
                           {"build", ""},
                           {"bits", 64},
                           {"license", "GPL"},
                           {"note", "fast"},
                           {"default", false},
                           {"built", true},
                           {"exe", (p.project / "engines/built/app/bin/Game.exe").string()},
                           {"launches", {"menu", "skirmish"}},
                           {"manifest", "built.json"},
                           {"installable", true},
                           {"downloadBytes", built["source"]["bytes"]},
                           {"updateOf", "older"},
                           {"error", ""}}));
}

TEST(EnginesList, VersionsBuildsAndStates) {
  ContentProject p;
  const std::string program = testing::program_bytes(4, 7, 12, 0);
  p.tmp.write("project/engines/versioned/Game.exe", program);
  p.tmp.write("project/engines/plain/Game.exe", "MZ no record");
  p.tmp.mkdir("project/engines/folder/Game.exe");
  const std::string hash = sha256_of(p.tmp, program).substr(0, 8);

  struct Case {
    const char* id;
    Json keys;      // manifest keys besides manifest_version and id
    Json expected;  // keys of the entry to compare
  } cases[] = {
      {"a", {{"exe", "{project}/engines/versioned/Game.exe"}, {"version", "1"}, {"version_from_exe", true},
             {"build_from_hash", true}, {"build", "b"}},
       {{"version", "4.7.12"}, {"build", hash}, {"built", true}}},
      {"b", {{"exe", "{project}/engines/plain/Game.exe"}, {"version", "1"}, {"version_from_exe", true}},
       {{"version", "1"}, {"built", true}}},
      {"c", {{"exe", "{project}/engines/missing/Game.exe"}, {"build_from_hash", true}, {"build", "b"}},
       {{"build", ""}, {"built", false}, {"exe", ""}}},
      {"d", {{"exe", "{project}/engines/folder/Game.exe"}}, {{"built", false}, {"exe", ""}}},
      {"e", {{"bits", "x64"}, {"version_from_exe", "yes"}, {"version", "9"}}, {{"bits", "x64"}, {"version", "9"}}},
      {"f", {{"version", 3}}, {{"bits", 0}, {"version", ""}, {"installable", false}, {"downloadBytes", nullptr}}},
      {"g", {{"needs", {{"content", {"scripts"}}}}, {"name", "G"}, {"exe", "{project}/engines/plain/Game.exe"}},
       {{"built", false},
        {"error", "G needs the content \"scripts\", which has no manifest in launcher/content."}}},
  };
  for (const auto& c : cases) {
    Json manifest = c.keys;
    manifest["manifest_version"] = 1;
    manifest["id"] = c.id;
    p.write_engine(std::string(c.id) + ".json", manifest);
  }
  Json list = list_engines(p.project);
  for (const auto& c : cases) {
    Json entry = find_entry(list, c.id);
    ASSERT_TRUE(entry.is_object()) << c.id;
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(entry[it.key()], it.value()) << c.id << " " << it.key();
    }
  }
}

TEST(EnginesList, RefusedFilesAndOrder) {
  ContentProject p;
  auto named = [](const char* id, const char* name, bool is_default) {
    Json manifest = {{"manifest_version", 1}, {"id", id}, {"name", name}};
    if (is_default) manifest["default"] = true;
    return manifest;
  };
  p.write_engine("1.json", named("one", "beta", false));
  p.write_engine("2.json", named("two", "Beta", false));
  p.write_engine("3.json", named("three", "zeta", true));
  p.write_engine("4.json", named("four", "alpha", true));
  p.write_engine("5.json", named("five", "beta", false));
  p.tmp.write("project/launcher/engines/Broken.JSON", "{ not json");
  p.tmp.write("project/launcher/engines/old.json", R"({"manifest_version": 2, "id": "old"})");

  Json list = list_engines(p.project);
  std::vector<std::string> ids;
  for (const Json& item : list) ids.push_back(item["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"four", "three", "two", "Broken.JSON", "one", "five", "old.json"}));

  Json broken = find_entry(list, "Broken.JSON");
  EXPECT_EQ(broken.size(), 5u);
  EXPECT_EQ(broken["name"], "Broken.JSON");
  EXPECT_EQ(broken["built"], false);
  EXPECT_EQ(broken["launches"], Json::array());
  EXPECT_FALSE(broken["error"].get<std::string>().empty());
  EXPECT_EQ(find_entry(list, "old.json")["error"], "not a format-1 manifest");
}

}  // namespace
}  // namespace tarn
