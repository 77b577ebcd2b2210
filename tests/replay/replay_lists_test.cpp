#include "replay/replay_lists.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "replay/commands.hpp"
#include "replay_fixtures.hpp"
#include "support/command_call.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::replay_engine;
using testing::ReplayProject;

Json entry(const fs::path& file, std::string name, std::string profile, std::string engine, uint64_t bytes,
           uint64_t modified, Json online = nullptr) {
  return {{"name", std::move(name)},     {"file", path_text(file)}, {"profile", std::move(profile)},
          {"engine", std::move(engine)}, {"bytes", bytes},        {"modified", modified},
          {"online", std::move(online)}};
}

TEST(ReplayLists, AnswerEmptyWithoutAProjectFolder) {
  EXPECT_EQ(call_command(commands::replays, std::nullopt), Json::array());
  EXPECT_EQ(call_command(commands::saves, std::nullopt), Json::array());
}

TEST(ReplayLists, ListEveryEnginesReplaysWithTheirKeys) {
  ReplayProject p;
  p.add_engine("a.json", replay_engine("alpha"));
  p.add_engine("b.json", {{"manifest_version", 1}, {"id", "beta"},
                          {"replays", {{"dir", "{game_dir}/replays"}, {"ext", "VLDMReplay"}}}});  // never expands here
  p.add_engine("c.json", {{"manifest_version", 1}, {"id", "gamma"}});                             // keeps none
  p.add_engine("d.json", {{"manifest_version", 1}, {"id", "delta"},
                          {"replays", {{"dir", "{project}/missing"}, {"ext", "VLDMReplay"}}}});
  p.add_engine("e.json", {{"manifest_version", 2}, {"id", "refused"},
                          {"replays", {{"dir", "{project}/replays-alpha"}, {"ext", "VLDMReplay"}}}});
  p.add_engine("f.json", {{"manifest_version", 1}, {"id", "noext"}, {"replays", {{"dir", "{project}/replays-alpha"}}}});
  fs::path one = p.write_dated("replays-alpha/one.VLDMReplay", "11111", 2000, 5'000'000);
  fs::path two = p.write_dated("replays-alpha/two.vldmreplay", "22", 3000);
  fs::path three = p.write_dated("replays-alpha/Ann/three.VLDMReplay", "333", 1000);
  p.write_dated("replays-alpha/Ann/deep/four.VLDMReplay", "4", 4000);  // two folders deep
  fs::path old = p.write_dated("replays-alpha/old.VLDMReplay", "o", -100);
  fs::path odd = p.write_dated("replays-alpha/a.b\xFF.VLDMReplay", "x", 500);
  p.write_dated("replays-alpha/.VLDMReplay", "leading dot", 600);
  p.write_dated("replays-alpha/noext", "n", 600);
  p.write_dated("replays-alpha/other.txt", "t", 600);
  p.write_dated("replays-alpha/ends-in-dot.", "d", 600);  // only an engine without "ext" takes it
  fs::create_directories(p.project() / "replays-alpha" / "folder.VLDMReplay");
  fs::path link = p.project() / "replays-alpha" / "link.VLDMReplay";
  fs::create_symlink(one, link);
  fs::create_symlink(p.project() / "nowhere", p.project() / "replays-alpha" / "broken.VLDMReplay");
  ASSERT_EQ(::mkfifo((p.project() / "replays-alpha" / "pipe.VLDMReplay").c_str(), 0600), 0);

  Json expected = Json::array({
      entry(two, "two", "", "alpha", 2, 3'000'000),
      entry(one, "one", "", "alpha", 5, 2'000'005),
      entry(link, "link", "", "alpha", 5, 2'000'005),  // the link's target's facts
      entry(three, "three", "Ann", "alpha", 3, 1'000'000),
      entry(p.project() / "replays-alpha" / "ends-in-dot.", "ends-in-dot", "", "noext", 1, 600'000),
      entry(odd, "a.b\xEF\xBF\xBD", "", "alpha", 1, 500'000),
      entry(old, "old", "", "alpha", 1, 0),
  });
  expected[5]["file_bytes"] = path_bytes_text(odd);  // its "file" names no file (see the test below)
  Json answer = call_command(commands::replays, p.project());
  // one and link share a millisecond: their order is the folder's listing order.
  ASSERT_EQ(answer.size(), expected.size()) << answer.dump(1);
  if (answer[1]["name"] == "link") std::swap(expected[1], expected[2]);
  EXPECT_EQ(answer, expected);
}

// A file or profile folder whose name is not UTF-8 is listed under a text
// that names no file: its entry carries the path's bytes, which name it
// exactly. A name that is UTF-8 has no such key, in both lists.
TEST(ReplayLists, GiveTheBytesOfANameThatIsNotUtf8) {
  ReplayProject p;
  p.add_engine("a.json", replay_engine("alpha"));
  struct Case {
    std::string file;  // inside the project
    std::string bytes_tail;  // the end of "file_bytes", or "" when the entry has none
  } cases[] = {
      {"replays-alpha/plain.VLDMReplay", ""},
      {"replays-alpha/\xC3\xA9t\xC3\xA9.VLDMReplay", ""},
      {"replays-alpha/Ann\xFF.VLDMReplay", "%2Freplays-alpha%2FAnn%FF.VLDMReplay"},
      {"replays-alpha/\xE9t\xE9.VLDMReplay", "%2Freplays-alpha%2F%E9t%E9.VLDMReplay"},  // Latin-1, as old tools write it
      {"replays-alpha/Bo\xFE/inner.VLDMReplay", "%2Freplays-alpha%2FBo%FE%2Finner.VLDMReplay"},  // the profile's folder
      {"saves-alpha/s\xFF.VLDSave", "%2Fsaves-alpha%2Fs%FF.VLDSave"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) p.write_dated(cases[i].file, "x", 1000 + static_cast<int64_t>(i));
  Json listed = call_command(commands::replays, p.project());
  Json saves = call_command(commands::saves, p.project());
  for (const Json& e : saves) listed.push_back(e);
  ASSERT_EQ(listed.size(), std::size(cases)) << listed.dump(1);
  for (const Case& c : cases) {
    fs::path exact = p.project() / c.file;
    auto found = std::find_if(listed.begin(), listed.end(), [&](const Json& e) {
      std::optional<fs::path> named = e.contains("file_bytes") ? path_from_bytes_text(e["file_bytes"].get<std::string>())
                                                                : std::optional<fs::path>(fs::path(e["file"].get<std::string>()));
      return named && named->native() == exact.native();
    });
    ASSERT_NE(found, listed.end()) << "no entry names " << c.file << ": " << listed.dump(1);
    EXPECT_EQ((*found)["file"], path_text(exact)) << c.file;
    if (c.bytes_tail.empty()) {
      EXPECT_FALSE(found->contains("file_bytes")) << c.file;
    } else {
      EXPECT_TRUE((*found)["file_bytes"].get<std::string>().ends_with(c.bytes_tail)) << (*found)["file_bytes"];
    }
  }
}

TEST(ReplayLists, KeepOnlyRecordsWithASeatsArray) {
  ReplayProject p;
  p.add_engine("a.json", replay_engine("alpha"));
  Json record = {{"map", "Arena"}, {"seats", {{{"kind", "human"}, {"name", "Ann"}}}}};
  Json empty_seats = {{"seats", Json::array()}};
  struct Case {
    std::string name;
    std::optional<std::string> record;  // none: no record file
    Json online;
  };
  std::vector<Case> cases = {
      {"plain", std::nullopt, nullptr},
      {"online", record.dump(), record},
      {"empty", empty_seats.dump(), empty_seats},
      {"notjson", "{seats: [", nullptr},
      {"object", Json{{"seats", Json::object()}}.dump(), nullptr},
      {"noseats", Json{{"map", "x"}}.dump(), nullptr},
      {"array", "[1]", nullptr},
  };
  int64_t second = 100;
  for (const Case& c : cases) {
    p.write_dated("saves-alpha/" + c.name + ".VLDSave", "save", second--);
    if (c.record) p.write_dated("saves-alpha/" + c.name + ".VLDSave.tarn.json", *c.record, 1);
  }
  // A record that is a FIFO is never opened: the list must not wait for a writer.
  p.write_dated("saves-alpha/pipe.VLDSave", "save", 1);
  ASSERT_EQ(::mkfifo((p.project() / "saves-alpha" / "pipe.VLDSave.tarn.json").c_str(), 0600), 0);
  // A folder of that name is no record either.
  p.write_dated("saves-alpha/dir.VLDSave", "save", 1);
  fs::create_directories(p.project() / "saves-alpha" / "dir.VLDSave.tarn.json");

  Json answer = call_command(commands::saves, p.project());
  ASSERT_EQ(answer.size(), cases.size() + 2) << answer.dump(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answer[i]["name"], cases[i].name);
    EXPECT_EQ(answer[i]["online"], cases[i].online) << cases[i].name;
  }
  for (size_t i = cases.size(); i < answer.size(); ++i) EXPECT_EQ(answer[i]["online"], nullptr) << answer[i]["name"];
  // Replays are their own list: the saved games are not in it.
  EXPECT_EQ(call_command(commands::replays, p.project()), Json::array());
}

TEST(ReplayLists, KeepTheNewest200AndTheCollectionOrderOfOneMillisecond) {
  ReplayProject p;
  p.add_engine("a.json", replay_engine("alpha"));
  p.add_engine("b.json", replay_engine("beta"));
  for (int i = 0; i < 201; ++i) {
    p.write_dated("replays-alpha/r" + std::to_string(i) + ".VLDMReplay", "r", 10'000 + i);
  }
  // One millisecond, two engines: the first manifest's file was collected first,
  // though the second's is younger by 400 microseconds.
  p.write_dated("replays-alpha/tie.VLDMReplay", "t", 50'000, 100'000);
  p.write_dated("replays-beta/tie.VLDMReplay", "t", 50'000, 500'000);

  Json answer = call_command(commands::replays, p.project());
  ASSERT_EQ(answer.size(), 200u);
  EXPECT_EQ(answer[0]["engine"], "alpha");
  EXPECT_EQ(answer[1]["engine"], "beta");
  EXPECT_EQ(answer[0]["modified"], answer[1]["modified"]);
  EXPECT_EQ(answer[2]["name"], "r200");
  EXPECT_EQ(answer[199]["name"], "r3");  // r0, r1 and r2 are the oldest of 203
  for (size_t i = 1; i < answer.size(); ++i) EXPECT_GE(answer[i - 1]["modified"], answer[i]["modified"]);
}

}  // namespace
}  // namespace tarn
