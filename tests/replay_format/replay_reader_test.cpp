#include "replay_format/replay_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/replay_writer.hpp"

namespace tarn {
namespace {

using testing::army_table;
using testing::LuaPair;
using testing::LuaSection;
using testing::LuaValue;
using testing::ReplayArmy;
using testing::ReplayRecord;
using testing::ReplayWriter;

std::string truncated_at(size_t n) { return "the replay ends at byte " + std::to_string(n) + " (truncated)"; }
std::string no_end_at(size_t n) { return "no end to the text at byte " + std::to_string(n); }

// The answer of the reader as one comparable value: the set-up, or {"error": text}.
Json answer_of(const std::string& bytes) {
  Result<Json> setup = replay_setup_json(bytes);
  return setup ? *setup : Json{{"error", setup.error()}};
}

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

// The scenario section's value as the reader turns it into JSON.
Json scenario_value(const LuaValue& value) {
  ReplayWriter replay;
  replay.scenario.value = LuaValue::table({{"Options", value}});
  Result<ReplayHeader> header = replay_read_header(replay.bytes());
  if (!header) return error(header.error());
  return header->scenario.contains("Options") ? header->scenario["Options"] : Json("(absent)");
}

TEST(ReplayReader, ReadsAWholeReplayIntoItsSetUp) {
  ReplayWriter replay;
  replay.map_path = "/maps/Seton's Clutch/Seton's Clutch_scenario.lua";
  replay.mods.value = LuaValue::table({
      {1.0f, LuaValue::table({{"uid", "mod-a"}, {"name", "Alpha"}, {"version", 3.0f}})},
      {2.0f, LuaValue::table({{"uid", "mod-b"}, {"name", "Beta"}})},
  });
  replay.scenario.value = LuaValue::table({
      {"name", "Seton's Clutch"},
      {"Options", LuaValue::table({{"Victory", "demoralization"}, {"Share", false}, {"UnitCap", 1000.0f}})},
  });
  replay.sources = {{"Ann", 7}, {"Bob", 9}};
  replay.cheats = true;
  replay.armies = {
      {army_table("Ann", 1.0f, 2.0f, 1.0f, 4.0f, true), "pad", true},
      {army_table("AI: Sorian", 3.0f, 3.0f, 2.0f, 5.0f, false, "sorianrush"), "", true},
  };
  replay.seed = 99;
  replay.body = {ReplayRecord::tick(600), ReplayRecord::other(3, "command bytes"), ReplayRecord::tick(30)};

  Result<ReplayHeader> header = replay_read_header(replay.bytes());
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->game_text, "Velmora: Durnmarch");
  EXPECT_EQ(header->version, "1.5.3599");
  EXPECT_EQ(header->source_names, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_TRUE(header->cheats);
  EXPECT_EQ(header->seed, 99u);
  EXPECT_EQ(header->body_offset, replay.header_bytes().size());

  Json expected = {
      {"map", "Seton's Clutch"},
      {"players",
       {
           {{"name", "Ann"}, {"faction", 1}, {"team", 2}, {"spot", 1}, {"color", 4}, {"human", true}, {"ai", ""}},
           {{"name", "AI: Sorian"},
            {"faction", 3},
            {"team", 3},
            {"spot", 2},
            {"color", 5},
            {"human", false},
            {"ai", "sorianrush"}},
       }},
      {"options", {{"Victory", "demoralization"}, {"Share", false}, {"UnitCap", 1000.0}}},
      {"mods",
       {
           {{"uid", "mod-a"}, {"name", "Alpha"}, {"version", 3.0}},
           {{"uid", "mod-b"}, {"name", "Beta"}, {"version", nullptr}},
       }},
      {"beats", 630},
      {"minutes", 1.1},
  };
  EXPECT_EQ(answer_of(replay.bytes()), expected);
  EXPECT_EQ(replay_ticks(replay.bytes()), 630u);
}

TEST(ReplayReader, AnswersEachFaultWithItsText) {
  struct Case {
    std::string what;
    std::function<void(ReplayWriter&)> change;
    std::function<std::string(const ReplayWriter&)> expected;  // the error text
  };
  auto fixed = [](std::string text) { return [text](const ReplayWriter&) { return text; }; };
  auto file_length = [](const ReplayWriter& r) { return truncated_at(r.bytes().size()); };
  std::vector<Case> cases = {
      {"a game text one byte shorter than the series' name", [](ReplayWriter& r) { r.game_text = "Velmor"; },
       fixed("not a Durnmarch replay")},
      {"a game text differing in one byte", [](ReplayWriter& r) { r.game_text = "Velmorb: Durnmarch"; },
       fixed("not a Durnmarch replay")},
      {"a version line without CR LF", [](ReplayWriter& r) { r.version_line = "1.5\nmaps/x"; },
       fixed("the replay's version line is not one")},
      {"a section length that runs past the end", [](ReplayWriter& r) { r.mods.declared_length = 0xFFFFFFFF; },
       file_length},
      // 04 | 01 'a' 00 | 01 'b' 00, and no end mark: the section's 7 bytes, not the file's.
      {"a table cut short inside its section",
       [](ReplayWriter& r) {
         r.scenario.value = LuaValue::table({{"a", "b"}});
         r.scenario.value.table_end = false;
       },
       fixed(truncated_at(7))},
      // 04 | 01 'n' 00 | 00 01 | 05: the number's four bytes pass the section's end.
      {"a number cut short inside its section",
       [](ReplayWriter& r) { r.scenario.value = LuaValue::table({{"n", LuaValue::raw(std::string("\0\1", 2))}}); },
       fixed(truncated_at(7))},
      // 04 | 01 'k' 'e' 'y' 00 | 05: the tag stands at byte 6 of its section.
      {"a tag 5 where a value must stand",
       [](ReplayWriter& r) { r.scenario.value = LuaValue::table({{"key", LuaValue::raw_tag(5)}}); },
       fixed("an unknown Lua value kind 5 at byte 6")},
      {"an unknown tag at the top of a section", [](ReplayWriter& r) { r.mods.value = LuaValue::raw_tag(9); },
       fixed("an unknown Lua value kind 9 at byte 0")},
      {"an unknown tag as a key", [](ReplayWriter& r) { r.mods.value = LuaValue::table({{LuaValue::raw_tag(200), 1.0f}}); },
       fixed("an unknown Lua value kind 200 at byte 1")},
      // 04 | 01 'k' 00 | 01 'x' 'y' 'z' 05: the text starts at byte 5.
      {"a string with no NUL in its section",
       [](ReplayWriter& r) { r.scenario.value = LuaValue::table({{"k", LuaValue::unended("xyz")}}); },
       fixed(no_end_at(5))},
      {"65 nested tables whose innermost has an entry",
       [](ReplayWriter& r) { r.scenario.value = LuaValue::nested(65, std::pair<LuaValue, LuaValue>{"a", true}); },
       fixed("a Lua table nested too deep")},
      {"nesting far deeper than the limit",
       [](ReplayWriter& r) { r.scenario.value = LuaValue::nested(5000, std::pair<LuaValue, LuaValue>{"a", true}); },
       fixed("a Lua table nested too deep")},
      {"an army with no end mark after it",
       [](ReplayWriter& r) { r.armies = {{army_table("A", 1, 1, 1, 1, true), "xyz", false}}; },
       file_length},
      {"an army's section length that lies",
       [](ReplayWriter& r) {
         r.armies = {{army_table("A", 1, 1, 1, 1, true), "", true}};
         r.armies[0].table.declared_length = 0x7FFFFFFF;
       },
       file_length},
  };
  for (const Case& c : cases) {
    ReplayWriter replay;
    c.change(replay);
    EXPECT_EQ(answer_of(replay.bytes()), error(c.expected(replay))) << c.what;
  }
}

TEST(ReplayReader, FindsNoEndToATextWithoutNul) {
  EXPECT_EQ(answer_of("Velmora"), error(no_end_at(0)));
  EXPECT_EQ(answer_of(""), error(no_end_at(0)));
  // A text that would start at the very end has no end either.
  EXPECT_EQ(answer_of(std::string("Velmora\0", 8)), error(no_end_at(8)));
}

TEST(ReplayReader, AllowsSixtyFiveNestedTablesWhenTheInnermostIsEmpty) {
  ReplayWriter replay;
  replay.scenario.value = LuaValue::nested(65);
  Result<ReplayHeader> header = replay_read_header(replay.bytes());
  ASSERT_TRUE(header) << header.error();
  const Json* inner = &header->scenario;
  for (int depth = 1; depth < 65; ++depth) inner = &(*inner)["t"];
  EXPECT_EQ(*inner, Json::object());
}

TEST(ReplayReader, SkipsArmyPaddingUpToTheEndMark) {
  ReplayWriter replay;
  replay.armies = {{army_table("A", 1, 1, 1, 1, true), std::string("\x01\x00\xFE", 3), true},
                   {army_table("B", 2, 2, 2, 2, false), "", true}};
  Json setup = answer_of(replay.bytes());
  ASSERT_TRUE(setup.contains("players")) << setup;
  EXPECT_EQ(setup["players"][1]["name"], "B");
  // Bytes left over in a section after its value are ignored.
  replay.armies[0].table.trailing = "ignored";
  EXPECT_EQ(answer_of(replay.bytes()), setup);
}

TEST(ReplayReader, TurnsTableKeysIntoMemberNames) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  Json value = scenario_value(LuaValue::table({
      {1.5f, "one and a half"},
      {2.0f, "two"},
      {-3.0f, "minus three"},
      {-0.0f, "minus zero"},
      {1125899906842624.0f, "two to the fifty"},
      {true, "yes"},
      {false, "no"},
      {"nil value", LuaValue::nil()},
      {LuaValue::table({}), "table key"},
      {LuaValue::nil(), "nil key"},
      {nan, "NaN key"},
      {"NaN value", nan},
      {"dup", "first"},
      {"dup", "last"},
      {"small", 0.1f},
  }));
  Json expected = {
      {"1.5", "one and a half"},
      {"2", "two"},
      {"-3", "minus three"},
      {"0", "minus zero"},
      {dump_compact(Json(1125899906842624.0)), "two to the fifty"},
      {"true", "yes"},
      {"false", "no"},
      {"dup", "last"},
      {"small", static_cast<double>(0.1f)},
  };
  EXPECT_EQ(value, expected);
  EXPECT_EQ(dump_compact(Json(1125899906842624.0)), "1.125899906842624e+15");
  // The top of a section may be any value; an infinite number reads as null.
  EXPECT_EQ(scenario_value(std::numeric_limits<float>::infinity()), "(absent)");
  EXPECT_EQ(scenario_value("text"), "text");
}

TEST(ReplayReader, SumsTheTicksOfTheBody) {
  struct Case {
    std::string what;
    std::vector<ReplayRecord> body;
    std::string extra;  // raw bytes after the records
    uint32_t beats;
  };
  ReplayRecord short6 = ReplayRecord::other(0, "abc");  // type 0, length 6: no tick count
  std::vector<Case> cases = {
      {"no records", {}, "", 0},
      {"tick records", {ReplayRecord::tick(600), ReplayRecord::tick(30)}, "", 630},
      {"lengths 0, 1 and 2 advance 3 bytes",
       {{0, "", uint16_t{0}}, {0, "", uint16_t{1}}, {0, "", uint16_t{2}}, ReplayRecord::tick(5)}, "", 5},
      {"a type-0 record of length 6 adds nothing", {short6, ReplayRecord::tick(7)}, "", 7},
      {"other types add nothing", {ReplayRecord::other(1, std::string("\x10\0\0\0", 4)), ReplayRecord::tick(2)}, "", 2},
      {"a longer tick record still counts", {{0, std::string("\x09\0\0\0more", 8), std::nullopt}}, "", 9},
      {"a last record passing the end", {ReplayRecord::tick(4), {0, std::string("\x10\0\0\0", 4), uint16_t{200}}}, "", 4},
      {"fewer than 3 bytes left", {ReplayRecord::tick(4)}, std::string("\0\x07", 2), 4},
      {"the sum wraps", {ReplayRecord::tick(0xFFFFFFFF), ReplayRecord::tick(3)}, "", 2},
  };
  for (const Case& c : cases) {
    ReplayWriter replay;
    replay.body = c.body;
    std::string bytes = replay.bytes() + c.extra;
    Json setup = answer_of(bytes);
    EXPECT_EQ(setup["beats"], c.beats) << c.what;
    EXPECT_EQ(replay_tick_sum(bytes, replay.header_bytes().size()), c.beats) << c.what;
  }
  EXPECT_EQ(replay_ticks("not a replay"), 0u);
}

TEST(ReplayReader, EveryCutInTheHeaderAnswersTruncationOrAMissingNul) {
  ReplayWriter replay;
  replay.mods.value = LuaValue::table({{1.0f, LuaValue::table({{"uid", "u"}})}});
  replay.scenario.value = LuaValue::table({{"Options", LuaValue::table({{"a", 1.0f}})}});
  replay.sources = {{"Ann", 1}};
  replay.armies = {{army_table("Ann", 1, 1, 1, 1, true), "pp", true}};
  replay.body = {ReplayRecord::tick(100), ReplayRecord::tick(200), ReplayRecord::tick(300)};
  std::vector<ReplayWriter::Field> fields;
  std::string header = replay.header_bytes(&fields);
  std::string whole = replay.bytes();
  for (size_t n = 0; n < header.size(); ++n) {
    auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.end > n; });
    ASSERT_NE(field, fields.end());
    std::string expected = field->text ? no_end_at(field->start) : truncated_at(n);
    EXPECT_EQ(answer_of(whole.substr(0, n)), error(expected)) << "cut at " << n;
  }
  // A cut in the body only shortens the tick sum.
  for (size_t n = header.size(); n <= whole.size(); ++n) {
    uint32_t complete = static_cast<uint32_t>((n - header.size()) / 7);
    uint32_t beats = complete == 0 ? 0 : complete == 1 ? 100 : complete == 2 ? 300 : 600;
    EXPECT_EQ(answer_of(whole.substr(0, n))["beats"], beats) << "cut at " << n;
  }
}

TEST(ReplayReader, NamesTheMapFromItsPath) {
  struct Case {
    std::string path;
    std::string name;
  };
  std::vector<Case> cases = {
      {"/maps/SCMP_009/SCMP_009_scenario.lua", "SCMP_009"},
      {"maps\\Canis River\\canis.VLMAP", "Canis River"},
      {"/maps/Dual Gap/DUAL.LUA", "Dual Gap"},
      {"/maps/Dual Gap/readme.txt", "readme.txt"},
      {"/maps/Dual Gap/", ""},
      {"Lone Name", "Lone Name"},
      {"only.lua", "only.lua"},
      {"/x.lua", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(replay_map_name(c.path), c.name) << c.path;
}

TEST(ReplayReader, BuildsPlayersFromArmyTables) {
  struct Case {
    std::string what;
    Json table;
    Json expected;  // the members that differ from the defaults
  };
  std::vector<Case> cases = {
      {"an empty table", Json::object(), Json::object()},
      {"not a table", Json("text"), Json::object()},
      {"ArmyColor alone", {{"ArmyColor", 3.0}}, {{"color", 3}}},
      {"the larger colour", {{"ArmyColor", 3.0}, {"PlayerColor", 7.0}}, {{"color", 7}}},
      {"negative colours against a missing one", {{"PlayerColor", -5.0}}, {{"color", 0}}},
      {"halves away from zero", {{"Faction", 2.5}, {"Team", -2.5}, {"StartSpot", 0.49}}, {{"faction", 3}, {"team", -3}}},
      {"saturating", {{"Faction", 1e30}, {"Team", -1e30}},
       {{"faction", std::numeric_limits<int64_t>::max()}, {"team", std::numeric_limits<int64_t>::min()}}},
      {"an integer as it is", {{"StartSpot", 12}}, {{"spot", 12}}},
      {"kinds that don't fit",
       {{"PlayerName", 3.0}, {"Faction", "2"}, {"Human", 1.0}, {"AIPersonality", false}},
       Json::object()},
      {"a human with a name", {{"PlayerName", "Ann"}, {"Human", true}, {"AIPersonality", "adaptive"}},
       {{"name", "Ann"}, {"human", true}, {"ai", "adaptive"}}},
  };
  for (const Case& c : cases) {
    Json expected = {{"name", ""}, {"faction", 0}, {"team", 0}, {"spot", 0},
                     {"color", 0}, {"human", false}, {"ai", ""}};
    expected.update(c.expected);
    EXPECT_EQ(replay_player(c.table), expected) << c.what;
  }
  EXPECT_EQ(replay_players({}), Json::array());
}

TEST(ReplayReader, TakesTheListPartOfTheModsTable) {
  Json mods = {{"1", {{"uid", "a"}}}, {"2", "not a table"}, {"4", {{"uid", "d"}}}, {"x", 1}};
  std::vector<Json> values = lua_array_values(mods);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(replay_mods(values), (Json{{{"uid", "a"}, {"name", nullptr}, {"version", nullptr}},
                                       {{"uid", nullptr}, {"name", nullptr}, {"version", nullptr}}}));
  EXPECT_TRUE(lua_array_values(Json("text")).empty());
  EXPECT_TRUE(lua_array_values(Json{{"2", 1}}).empty());
}

TEST(ReplayReader, AnswersNullOptionsAndNoPlayersWhenAbsent) {
  ReplayWriter replay;
  replay.scenario.value = LuaValue::table({{"name", "x"}});
  Json setup = answer_of(replay.bytes());
  EXPECT_EQ(setup["options"], nullptr);
  EXPECT_EQ(setup["players"], Json::array());
  EXPECT_EQ(setup["mods"], Json::array());
  replay.scenario.value = "not a table";
  EXPECT_EQ(answer_of(replay.bytes())["options"], nullptr);
}

TEST(ReplayReader, RoundsMinutesToOneDecimal) {
  struct Case {
    uint32_t beats;
    double minutes;
  };
  for (Case c : {Case{0, 0.0}, Case{630, 1.1}, Case{150, 0.3}, Case{30, 0.1}, Case{29, 0.0}, Case{36000, 60.0},
                 Case{0xFFFFFFFF, 7158278.8}}) {
    EXPECT_DOUBLE_EQ(replay_minutes(c.beats), c.minutes) << c.beats;
  }
}

}  // namespace
}  // namespace tarn
