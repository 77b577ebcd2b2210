// The fuzz target's seed replays come from the test replay writer: valid
// replays and one of each fault the reader names. This test keeps the
// committed seeds equal to what the writer makes; run it with
// TARN_WRITE_SEEDS=1 to write them again after changing a seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support/build_paths.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::army_table;
using testing::LuaValue;
using testing::ReplayRecord;
using testing::ReplayWriter;

ReplayWriter full_replay() {
  ReplayWriter replay;
  replay.mods.value = LuaValue::table({{1.0f, LuaValue::table({{"uid", "m1"}, {"name", "Mod"}, {"version", 2.0f}})}});
  replay.scenario.value = LuaValue::table({{"Options", LuaValue::table({{"Share", true}, {1.5f, "half"}, {-0.0f, 1.0f}})}});
  replay.sources = {{"Ann", 1}, {"Bob", 2}};
  replay.cheats = true;
  replay.armies = {{army_table("Ann", 1, 2, 1, 3, true), "pad"}, {army_table("AI", 2.5f, 1, 2, 4, false, "rush")}};
  replay.body = {ReplayRecord::tick(600), ReplayRecord::other(3, "cmd"), {0, "", uint16_t{1}}, ReplayRecord::tick(30)};
  return replay;
}

std::map<std::string, std::string> seeds() {
  std::map<std::string, std::string> out;
  ReplayWriter full = full_replay();
  out["full"] = full.bytes();
  out["empty-header"] = ReplayWriter().bytes();
  out["cut-in-header"] = full.bytes().substr(0, full.header_bytes().size() / 2);
  ReplayWriter r = full;
  r.body.push_back({0, std::string("\x10\0\0\0", 4), uint16_t{900}});
  out["record-past-end"] = r.bytes();
  r = full;
  r.game_text = "Velmor";
  out["other-game"] = r.bytes();
  r = full;
  r.version_line = "no line break";
  out["no-version-line"] = r.bytes();
  r = full;
  r.scenario.value = LuaValue::table({{"k", LuaValue::unended("no nul")}});
  out["missing-nul"] = r.bytes();
  r = full;
  r.scenario.value = LuaValue::table({{"k", LuaValue::raw_tag(7)}});
  out["bad-tag"] = r.bytes();
  r = full;
  r.scenario.value = LuaValue::nested(65);
  out["nested-65-empty"] = r.bytes();
  r.scenario.value = LuaValue::nested(65, std::pair<LuaValue, LuaValue>{"a", 1.0f});
  out["nested-65-entry"] = r.bytes();
  r = full;
  r.mods.declared_length = 0xFFFFFFF0;
  out["section-length-lies"] = r.bytes();
  r = full;
  r.armies[1].end_mark = false;
  out["army-without-end"] = r.bytes();
  out["lua-table"] = LuaValue::table({{"a", 1.0f}, {true, LuaValue::table({{2.0f, "x"}})}, {"a", LuaValue::nil()}}).bytes();
  return out;
}

TEST(ReplaySeeds, CommittedSeedsAreTheWritersOwn) {
  fs::path folder = fs::path(testing::source_dir) / "fuzz" / "corpus" / "replay_reader";
  bool write = std::getenv("TARN_WRITE_SEEDS") != nullptr;
  for (const auto& [name, bytes] : seeds()) {
    fs::path file = folder / name;
    if (write) {
      fs::create_directories(folder);
      std::ofstream(file, std::ios::binary) << bytes;
    }
    EXPECT_EQ(testing::read_file(file), bytes) << name << " differs: run with TARN_WRITE_SEEDS=1";
  }
}

}  // namespace
}  // namespace tarn
