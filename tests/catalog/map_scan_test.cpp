// The map catalog scan: the fields read from scenario and save scripts, the
// order and sources of the maps, the previews and the catalog file's form.
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>

#include "catalog/map_catalog.hpp"
#include "catalog/map_fixtures.hpp"
#include "catalog/map_scan.hpp"
#include "core/utf8.hpp"
#include "support/temp_dir.hpp"

namespace tarn::catalog {
namespace {

namespace fs = std::filesystem;
using testing::DdsImage;
using testing::Scenario;
using testing::TempDir;

std::string latin1(std::string_view text) { return latin1_to_utf8(text); }

TEST(LuaStringField, FirstQuotedFieldCleaned) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  } cases[] = {
      {"name = 'Lake Duel',", "name", "Lake Duel"},
      {"name=\"Lake Duel\"", "name", "Lake Duel"},
      {"name = 'first', name = 'second'", "name", "first"},
      // Escapes read as Lua reads them (more in lua_string_test.cpp).
      {R"(name = "Say \"hi\"")", "name", R"(Say "hi")"},
      {R"(name = 'it\'s')", "name", R"(it's)"},
      {"description = \"<LOC map_desc_0001>Two islands\\nmeet at dawn \"", "description", "Two islands meet at dawn"},
      {"name = '<LOC a>One<LOC b> two'", "name", "One two"},
      {"name = 'a\\\\nb'", "name", "a\\nb"},
      // White space by Unicode's rule, Latin-1's no-break space and NEL included.
      {latin1("name = '\xA0 Duel\x85\t'"), "name", "Duel"},
      {latin1("name\xA0=\x85'x'"), "name", "x"},
      {"name = \"a\\\nb\"", "name", "a b"},  // a backslash before a line end: one line break
      {"name = 'x\\'y', name = 'z'", "name", "x'y"},
      {"name = '" + std::string(3 << 20, 'a') + "'", "name", std::string(3 << 20, 'a')},
      {"name = ''", "name", ""},
      {"name = 'no end", "name", ""},
      {"name = 42", "name", ""},
      // The key must start a word: an underscore, a letter or é before it hides it.
      {"map_name = 'x'", "name", ""},
      {"filename = 'x'", "name", ""},
      {latin1("\xE9name = 'x'"), "name", ""},
      {"(name = 'x')", "name", "x"},
      {"type = 'campaign_coop'", "type", "campaign_coop"},
      // Characters that mean something in a pattern are taken literally.
      {"axb = 'wrong', a.b = 'right'", "a.b", "right"},
      {"", "name", ""},
      // A key that is not UTF-8 matches the same bytes of the Latin-1 file and never breaks the pattern.
      {latin1("\xFFkey = 'x'"), "\xFFkey", "x"},
      {latin1("caf\xE9 = 'y'"), "caf\xE9", "y"},
      {"a_b = 'z'", "a_b", "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(lua_string_field(c.text, c.key), c.value) << c.text;
}

TEST(ScenarioArmies, TeamListThenArmyNamesSortedByNumber) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> armies;
  } cases[] = {
      {"team list kept as listed, duplicates too", "{ name = 'FFA', armies = {'ARMY_1','ARMY_2','ARMY_1'} }",
       {"ARMY_1", "ARMY_2", "ARMY_1"}},
      {"double quotes and empty names", "name = \"FFA\",\n armies = { \"ARMY_3\", '' , 'ARMY_1' }",
       {"ARMY_3", "", "ARMY_1"}},
      {"no team: by number, equal neighbours once", "a = 'ARMY_10', b = \"ARMY_2\", c = 'ARMY_2'",
       {"ARMY_2", "ARMY_10"}},
      {"empty team list falls back", "name = 'FFA', armies = {} x = 'ARMY_4' y = 'ARMY_3'", {"ARMY_3", "ARMY_4"}},
      {"team list of unquoted names falls back", "name = 'FFA', armies = {ARMY_9} x = 'ARMY_5'", {"ARMY_5"}},
      {"equal numbers keep their order", "'ARMY_01' 'ARMY_1' 'ARMY_01'", {"ARMY_01", "ARMY_1", "ARMY_01"}},
      {"unquoted and mixed quotes are not names", "ARMY_1 = 1, 'ARMY_2\" \"ARMY_3'", {}},
      {"no armies", "ScenarioInfo = {}", {}},
  };
  MapPatterns patterns;
  for (const auto& c : cases) EXPECT_EQ(scenario_army_names(patterns, c.text), c.armies) << c.what;
}

TEST(SaveScript, NameFromTheSaveFieldOrTheScenario) {
  struct Case {
    std::string save;
    std::string scenario;
    std::string name;
  } cases[] = {
      {"/maps/Duel/Duel_save.lua", "Duel_scenario.lua", "Duel_save.lua"},
      {"\\maps\\Duel\\Other_save.lua", "Duel_scenario.lua", "Other_save.lua"},
      {"Plain.lua", "Duel_scenario.lua", "Plain.lua"},
      {"/maps/Duel/", "Duel_scenario.lua", ""},
      {"", "Duel_scenario.lua", "Duel_save.lua"},
      {"", "A_scenario.lua_scenario.lua", "A_save.lua_save.lua"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_script_name(c.save, c.scenario), c.name) << c.save;
}

TEST(SaveScript, FirstPositionOfEachArmy) {
  using testing::save_army_block;
  std::string text = testing::save_script(
      save_army_block("ARMY_1", "100.25", "20", "100.75") + save_army_block("ARMY_1", "1", "2", "3") +
      "        ['ARMY_2'] = { ['color'] = STRING( 'ff' ) },\n" + save_army_block("ARMY_2", "-5e1", "0", "7.5E+1") +
      "        [\"ARMY_3\"]={['position']=VECTOR3(1e999,0,-0.05)},\n");
  MapPatterns patterns;
  auto positions = save_script_positions(patterns, text);
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions.at("ARMY_1"), std::make_pair(100.25, 100.75));
  EXPECT_EQ(positions.at("ARMY_2"), std::make_pair(-50.0, 75.0));
  EXPECT_TRUE(std::isinf(positions.at("ARMY_3").first));
  EXPECT_EQ(positions.at("ARMY_3").second, -0.05);
}

TEST(MapEntry, FieldsOfAScenarioAndItsSaveScript) {
  TempDir tmp;
  Scenario scenario;
  scenario.name = "Caf\xE9 <LOC n>Duel";  // Latin-1 é
  scenario.armies = {"ARMY_1", "ARMY_2", "ARMY_3"};
  scenario.size = std::pair<uint64_t, uint64_t>{1024, 512};
  tmp.write("Duel/Duel_scenario.lua", scenario.text());
  tmp.write("Duel/Duel_save.lua", testing::save_script(testing::save_army_block("ARMY_2", "256", "0", "12.35") +
                                                       testing::save_army_block("ARMY_1", "0.05", "0", "-2.25")));
  MapPatterns patterns;
  auto entry = map_entry_read(patterns, tmp / "Duel/Duel_scenario.lua");
  ASSERT_TRUE(entry);
  EXPECT_EQ(dump_compact(*entry),
            "{\"description\":\"A map made by a test\",\"name\":\"Caf\xC3\xA9 Duel\",\"players\":3,"
            "\"size\":[1024,512],\"spots\":[{\"army\":\"ARMY_1\",\"x\":0.0,\"z\":-2.2},"
            "{\"army\":\"ARMY_2\",\"x\":256.0,\"z\":12.4},{\"army\":\"ARMY_3\"}],\"type\":\"skirmish\"}");

  EXPECT_FALSE(map_entry_read(patterns, tmp / "Duel/Missing_scenario.lua"));
}

TEST(MapEntry, SizeAndSaveScriptEdges) {
  TempDir tmp;
  MapPatterns patterns;
  struct Case {
    const char* what;
    std::string scenario;
    std::string size;  // the "size" value, compact
  } cases[] = {
      {"no size", "name = 'x'", "null"},
      {"digit run too long for 64 bits", "size = {99999999999999999999, 7}", "[0,7]"},
      {"largest 64-bit size", "size = {18446744073709551615, 1}", "[18446744073709551615,1]"},
      {"a word ending in size", "mapsize = {5, 5}", "null"},
  };
  for (const auto& c : cases) {
    tmp.write("M/M_scenario.lua", c.scenario);
    auto entry = map_entry_read(patterns, tmp / "M/M_scenario.lua");
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(dump_compact((*entry)["size"]), c.size) << c.what;
  }

  // The save field names a script in the map's own folder, wherever it points.
  Scenario named;
  named.save = "/maps/Elsewhere/Other_save.lua";
  tmp.write("S/S_scenario.lua", named.text());
  tmp.write("S/Other_save.lua", testing::save_script(testing::save_army_block("ARMY_1", "1", "0", "2")));
  auto entry = map_entry_read(patterns, tmp / "S/S_scenario.lua");
  ASSERT_TRUE(entry);
  EXPECT_EQ(dump_compact((*entry)["spots"]), R"([{"army":"ARMY_1","x":1.0,"z":2.0},{"army":"ARMY_2"}])");
}

// A map folder F in ROOT: F_scenario.lua, and F_save.lua and F.vlmap when given.
void write_map(const fs::path& root, const std::string& folder, const Scenario& scenario,
               std::optional<std::string> save = std::nullopt, std::optional<std::string> vlmap = std::nullopt) {
  fs::create_directories(root / folder);
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(root / folder / name, std::ios::binary) << bytes;
  };
  put(folder + "_scenario.lua", scenario.text());
  if (save) put(folder + "_save.lua", *save);
  if (vlmap) put(folder + ".vlmap", *vlmap);
}

std::string one_pixel_map(uint32_t pixel) {
  DdsImage dds;
  dds.width = 1;
  dds.height = 1;
  dds.pixels = {pixel};
  return testing::vlmap_bytes(dds.bytes());
}

Json catalog_of(const fs::path& cache) {
  auto array = cut_catalog_array(testing::read_file(cache / "maps-data.js"));
  return array ? *array : Json();
}

std::vector<std::string> folders_and_sources(const Json& catalog) {
  std::vector<std::string> out;
  for (const Json& map : catalog) out.push_back(map["folder"].get<std::string>() + "/" + map["source"].get<std::string>());
  return out;
}

TEST(MapCatalogScan, SourcesOrderAndTakenNames) {
  TempDir tmp;
  const fs::path game = tmp / "game/maps";
  const fs::path yours = tmp / "docs/maps";
  Scenario plain;
  Scenario campaign;
  campaign.type = "campaign_coop";
  Scenario untyped;
  untyped.type.reset();
  write_map(game, "Zeta", plain);
  write_map(game, "Lake_Duel", plain);
  write_map(game, "Map_009", plain);
  write_map(game, "Map_0010", plain);
  write_map(game, "Campaign", campaign);
  write_map(game, "Untyped", untyped);
  fs::create_directories(game / "NoScenario");  // takes no name
  tmp.write("game/maps/stray.txt", "not a map");
  write_map(yours, "Lake_Duel", plain);  // hidden by the game's map
  write_map(yours, "lake_duel", plain);  // another name: listed
  write_map(yours, "NoScenario", plain);
  write_map(yours, "Campaign", plain);   // the game's campaign map still took the name
  write_map(yours, "alpha", plain);
  write_map(yours, "Alpha", plain);

  auto counts = map_catalog_scan(game, yours, tmp / "cache");
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->maps, 9u);
  EXPECT_EQ(counts->yours, 4u);
  EXPECT_EQ(counts->with_previews, 0u);
  EXPECT_EQ(folders_and_sources(catalog_of(tmp / "cache")),
            (std::vector<std::string>{"Lake_Duel/game", "Map_0010/game", "Map_009/game", "Untyped/game", "Zeta/game",
                                      "Alpha/yours", "NoScenario/yours", "alpha/yours", "lake_duel/yours"}));
}

TEST(MapCatalogScan, PlayersFolderMissingOrAbsent) {
  TempDir tmp;
  write_map(tmp / "game", "A", Scenario());
  for (std::optional<fs::path> yours : {std::optional<fs::path>(), std::optional<fs::path>(tmp / "nowhere")}) {
    auto counts = map_catalog_scan(tmp / "game", yours, tmp / "cache");
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->maps, 1u);
    EXPECT_EQ(counts->yours, 0u);
  }
}

TEST(MapCatalogScan, WidthInKilometres) {
  struct Case {
    std::optional<std::pair<uint64_t, uint64_t>> size;
    std::string km;  // compact JSON of "km", or "absent"
  } cases[] = {
      {std::pair<uint64_t, uint64_t>{512, 512}, "10"},  {std::pair<uint64_t, uint64_t>{640, 640}, "12"},
      {std::pair<uint64_t, uint64_t>{1000, 20}, "20"},  {std::pair<uint64_t, uint64_t>{0, 0}, "0"},
      {std::pair<uint64_t, uint64_t>{25, 25}, "0"},     {std::pair<uint64_t, uint64_t>{77, 77}, "2"},
      {std::nullopt, "absent"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    Scenario scenario;
    scenario.size = c.size;
    write_map(tmp / "game", "M", scenario);
    ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
    Json map = catalog_of(tmp / "cache").at(0);
    EXPECT_EQ(map.contains("km") ? dump_compact(map["km"]) : "absent", c.km) << dump_compact(map["size"]);
  }
}

TEST(MapCatalogScan, CatalogFileForm) {
  TempDir tmp;
  Scenario scenario;
  scenario.name = "Caf\xE9";
  scenario.description = "it's </script>";
  scenario.size = std::pair<uint64_t, uint64_t>{512, 256};
  write_map(tmp / "game", "Duel", scenario, testing::save_script(testing::save_army_block("ARMY_1", "256", "0", "100.75")),
            one_pixel_map(0x00102030));
  Scenario single;
  single.armies = {"ARMY_1"};
  single.size.reset();
  write_map(tmp / "yours", "Solo", single);
  ASSERT_TRUE(map_catalog_scan(tmp / "game", tmp / "yours", tmp / "cache"));
  EXPECT_EQ(testing::read_file(tmp / "cache/maps-data.js"),
            "// Written by the Velm 64 launcher (its map catalog, as tools/map_catalog.py) from the player's own "
            "install. Local cache, not shared.\n"
            "window.MAP_CATALOG = [\n"
            "  {\n"
            "    \"description\": \"it's </script>\",\n"
            "    \"folder\": \"Duel\",\n"
            "    \"km\": 10,\n"
            "    \"name\": \"Caf\xC3\xA9\",\n"
            "    \"players\": 2,\n"
            "    \"preview\": \"maps/Duel.png\",\n"
            "    \"size\": [\n"
            "      512,\n"
            "      256\n"
            "    ],\n"
            "    \"source\": \"game\",\n"
            "    \"spots\": [\n"
            "      {\n"
            "        \"army\": \"ARMY_1\",\n"
            "        \"x\": 256.0,\n"
            "        \"z\": 100.8\n"
            "      },\n"
            "      {\n"
            "        \"army\": \"ARMY_2\"\n"
            "      }\n"
            "    ],\n"
            "    \"type\": \"skirmish\"\n"
            "  },\n"
            "  {\n"
            "    \"description\": \"A map made by a test\",\n"
            "    \"folder\": \"Solo\",\n"
            "    \"name\": \"Test Map\",\n"
            "    \"players\": 1,\n"
            "    \"preview\": null,\n"
            "    \"size\": null,\n"
            "    \"source\": \"yours\",\n"
            "    \"spots\": [\n"
            "      {\n"
            "        \"army\": \"ARMY_1\"\n"
            "      }\n"
            "    ],\n"
            "    \"type\": \"skirmish\"\n"
            "  }\n"
            "];\n");
}

TEST(MapCatalogScan, MapTextCannotBecomeScript) {
  TempDir tmp;
  Scenario scenario;
  scenario.name = "x\"];alert(1);//";
  scenario.description = "line\x0a" "break\x1f";
  write_map(tmp / "game", "M", scenario);
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  std::string text = testing::read_file(tmp / "cache/maps-data.js");
  EXPECT_NE(text.find(R"("name": "x\"];alert(1);//")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("description": "line\nbreak\u001f")"), std::string::npos) << text;
  // The whole array is one JSON value that ends the assignment.
  auto array = cut_catalog_array(text);
  ASSERT_TRUE(array);
  EXPECT_EQ((*array)[0]["name"], "x\"];alert(1);//");
}

TEST(MapCatalogScan, EmptyGameFolderGivesAnEmptyCatalog) {
  TempDir tmp;
  tmp.mkdir("game");
  auto counts = map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->maps + counts->yours + counts->with_previews, 0u);
  EXPECT_EQ(testing::read_file(tmp / "cache/maps-data.js"),
            std::string(kCatalogComment) + "window.MAP_CATALOG = [];\n");
  EXPECT_TRUE(fs::is_directory(tmp / "cache/maps"));
}

TEST(MapCatalogScan, FailuresLeaveTheOldCatalog) {
  TempDir tmp;
  tmp.write("cache/maps-data.js", "old");
  auto missing = map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No maps folder at " + (tmp / "game").string());
  EXPECT_EQ(testing::read_file(tmp / "cache/maps-data.js"), "old");

  tmp.write("other/maps", "a file where the preview folder goes");
  auto blocked = map_catalog_scan(tmp / "game", std::nullopt, tmp / "other");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not make " + (tmp / "other/maps").string() + ": " + (tmp / "other/maps").string() +
                                 " is in the way: it isn't a folder");

  tmp.mkdir("game");
  tmp.mkdir("third/maps-data.js/inside");  // a folder where the catalog file goes
  auto unwritable = map_catalog_scan(tmp / "game", std::nullopt, tmp / "third");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().rfind("Could not write the map catalog: ", 0), 0u) << unwritable.error();
}

TEST(MapCatalogScan, PreviewsOfGameAndPlayerMapsNeverShareAFile) {
  TempDir tmp;
  write_map(tmp / "game", "Lake_Duel", Scenario(), std::nullopt, one_pixel_map(0x00AA0000));
  write_map(tmp / "yours", "lake_duel", Scenario(), std::nullopt, one_pixel_map(0x000000BB));
  write_map(tmp / "yours", "Broken", Scenario(), std::nullopt, std::string("Map\x1a"));
  auto counts = map_catalog_scan(tmp / "game", tmp / "yours", tmp / "cache");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->with_previews, 2u);
  Json catalog = catalog_of(tmp / "cache");
  ASSERT_EQ(catalog.size(), 3u);
  EXPECT_EQ(catalog[0]["preview"], "maps/Lake_Duel.png");
  EXPECT_EQ(catalog[1]["preview"], nullptr);
  EXPECT_EQ(catalog[2]["preview"], "maps/yours/lake_duel.png");

  auto game_png = testing::decode_png(testing::read_file(tmp / "cache/maps/Lake_Duel.png"));
  auto your_png = testing::decode_png(testing::read_file(tmp / "cache/maps/yours/lake_duel.png"));
  ASSERT_TRUE(game_png && your_png);
  EXPECT_EQ(game_png->rgba, (std::vector<uint8_t>{0xAA, 0, 0, 255}));
  EXPECT_EQ(your_png->rgba, (std::vector<uint8_t>{0, 0, 0xBB, 255}));

  // A preview that can no longer be made leaves its old file, unlisted.
  write_map(tmp / "game", "Lake_Duel", Scenario(), std::nullopt, std::string(63, 'x'));
  ASSERT_TRUE(map_catalog_scan(tmp / "game", tmp / "yours", tmp / "cache"));
  EXPECT_EQ(catalog_of(tmp / "cache")[0]["preview"], nullptr);
  EXPECT_TRUE(fs::exists(tmp / "cache/maps/Lake_Duel.png"));
}

TEST(MapCatalogScan, APreviewOfAnUnchangedMapIsKept) {
  TempDir tmp;
  write_map(tmp / "game", "Lake_Duel", Scenario(), std::nullopt, one_pixel_map(0x00AA0000));
  write_map(tmp / "game", "Zeta", Scenario(), std::nullopt, one_pixel_map(0x0000BB00));
  const fs::path vlmap = tmp / "game/Lake_Duel/Lake_Duel.vlmap";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"Lake_Duel", "Zeta"}) {
    fs::last_write_time(tmp / "game" / name / (std::string(name) + ".vlmap"), long_ago);
  }
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  const Json first = catalog_of(tmp / "cache");

  // Marked, so a preview made again would show.
  tmp.write("cache/maps/Lake_Duel.png", "kept");
  auto counts = map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->with_previews, 2u);
  EXPECT_EQ(catalog_of(tmp / "cache"), first);
  EXPECT_EQ(testing::read_file(tmp / "cache/maps/Lake_Duel.png"), "kept");

  // A map with another modification time, or a preview gone, is previewed again.
  fs::last_write_time(vlmap, long_ago + std::chrono::seconds(1));
  fs::remove(tmp / "cache/maps/Zeta.png");
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  EXPECT_EQ(catalog_of(tmp / "cache"), first);
  auto remade = testing::decode_png(testing::read_file(tmp / "cache/maps/Lake_Duel.png"));
  ASSERT_TRUE(remade);
  EXPECT_EQ(remade->rgba, (std::vector<uint8_t>{0xAA, 0, 0, 255}));
  EXPECT_TRUE(testing::decode_png(testing::read_file(tmp / "cache/maps/Zeta.png")));
}

TEST(MapCatalogScan, ARescanReadsOnlyChangedScripts) {
  TempDir tmp;
  Scenario first;
  first.name = "AAAA";
  write_map(tmp / "game", "Duel", first);
  const fs::path scenario = tmp / "game/Duel/Duel_scenario.lua";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(scenario, long_ago);
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  EXPECT_EQ(catalog_of(tmp / "cache")[0]["name"], "AAAA");

  // Same size and time: taken for the script already read.
  Scenario second;
  second.name = "BBBB";
  write_map(tmp / "game", "Duel", second);
  fs::last_write_time(scenario, long_ago);
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  EXPECT_EQ(catalog_of(tmp / "cache")[0]["name"], "AAAA");
  // Another time: read again.
  fs::last_write_time(scenario, long_ago + std::chrono::seconds(1));
  ASSERT_TRUE(map_catalog_scan(tmp / "game", std::nullopt, tmp / "cache"));
  EXPECT_EQ(catalog_of(tmp / "cache")[0]["name"], "BBBB");
}

}  // namespace
}  // namespace tarn::catalog
