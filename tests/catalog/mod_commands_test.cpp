#include <gtest/gtest.h>

#include "base/config.hpp"
#include "catalog/commands.hpp"
#include "fakes/fake_game/fake_game.hpp"
#include "mod_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/invoke.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::mod_info;
using testing::ModProject;
using testing::run_invoke;
using testing::ZipWriter;

Json call_set_mod(const std::optional<fs::path>& project, const std::string& uid, bool on) {
  return testing::call_command(&commands::set_mod, project, {{"uid", uid}, {"on", on}});
}

struct SetModFixture : ::testing::Test {
  ModProject p;
  SetModFixture() {
    p.folder_source("user", "{project}/user");
    p.mod("project/user", "A", mod_info("a"));
    p.mod("project/user", "B", mod_info("b", "exclusive = true"));
    p.mod("project/user", "Core", mod_info("core", "selectable = false"));
  }
  Json switched_on() { return parse_json(p.settings_text()).value_or(Json())["mods"]; }
};

TEST_F(SetModFixture, WritesTheSwitchedOnList) {
  struct Case {
    const char* label;
    std::string before;  // settings.json before the call
    std::string uid;
    bool on;
    Json mods;  // "mods" afterwards
  } cases[] = {
      {"on again moves to the end", R"({"mods": ["a", "b"]})", "a", true, {"b", "a"}},
      {"off when not there rewrites the same list", R"({"mods": ["b"]})", "a", false, {"b"}},
      {"duplicates all go, one comes back", R"({"mods": ["a", "b", "a"]})", "a", true, {"b", "a"}},
      {"non-text elements disappear", R"({"mods": [1, null, "b"]})", "a", false, {"b"}},
      {"off for a mod the game uses itself", R"({"mods": ["core"]})", "core", false, Json::array()},
      {"an exclusive mod leaves the others on", R"({"mods": ["a"]})", "b", true, {"a", "b"}},
      {"no settings file yet", "", "b", true, {"b"}},
  };
  for (const auto& c : cases) {
    if (c.before.empty()) {
      fs::remove(p.project() / "launcher/settings.json");
    } else {
      p.settings(c.before);
    }
    EXPECT_EQ(call_set_mod(p.project(), c.uid, c.on), (Json{{"ok", true}})) << c.label;
    EXPECT_EQ(switched_on(), c.mods) << c.label;
  }
  // Malformed settings are never replaced by the one list: every other setting would be lost.
  p.settings("{ \"gameDir\": \"/g\", nope");
  Json refused = call_set_mod(p.project(), "a", true);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused.value("error", ""), settings_unreadable(p.project() / "launcher/settings.json", "it is not valid JSON"));
  EXPECT_EQ(p.settings_text(), "{ \"gameDir\": \"/g\", nope");

  p.settings(R"({"gameDir": "/g", "muted": ["x"]})");
  ASSERT_EQ(call_set_mod(p.project(), "a", true)["ok"], true);
  EXPECT_EQ(p.settings_text(), "{\n  \"gameDir\": \"/g\",\n  \"mods\": [\n    \"a\"\n  ],\n  \"muted\": [\n    \"x\"\n  ]\n}");
}

TEST_F(SetModFixture, Refusals) {
  p.settings(R"({"mods": ["b"]})");
  struct Case {
    std::optional<fs::path> project;
    std::string uid;
    bool on;
    std::string error;
  } cases[] = {
      {std::nullopt, "a", true, "The project folder was not found."},
      {p.project(), "A", true, "That mod isn't in your mods folder or the game's own."},
      {p.project(), "nobody", false, "That mod isn't in your mods folder or the game's own."},
      {p.project(), "core", true, "That mod isn't one to turn on: the game uses it itself."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_set_mod(c.project, c.uid, c.on), (Json{{"ok", false}, {"error", c.error}})) << c.uid;
  }
  EXPECT_EQ(p.settings_text(), R"({"mods": ["b"]})");
}

// The whole road through the command runner: a project whose content
// manifests name the player's mods folder and a packed archive of mods.
TEST(ModCommands, ListSwitchInstallAndRemoveThroughTheRunner) {
  ModProject p;
  fs::path home = p.dir().mkdir("home");
  fs::path mods = home / "Documents/My Games/Ulverkin/Velmora Durnmarch/mods";
  std::vector<std::pair<std::string, std::string>> env = {
      {"TARN_PROJECT", p.project().string()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
  };
  p.folder_source("a-user", "{documents}/My Games/Ulverkin/Velmora Durnmarch/mods", {{"name", "Your mods"}});
  p.archive_source("b-pack", "{project}/pack.zip", {{"inside", "mods"}, {"name", "Pack"}});
  ZipWriter().file("mods/packed/mod_info.lua", mod_info("packed")).write(p.project() / "pack.zip");
  p.dir().write("drop/Walls/mod_info.lua", mod_info("walls", "name = \"Walls\""));
  ZipWriter()
      .file("Towers/mod_info.lua", mod_info("towers"), ZipWriter::Method::Deflated)
      .write(p.dir() / "drop/towers.zip");
  ZipWriter().file("Evil/mod_info.lua", mod_info("evil")).file("../escape", "x").write(p.dir() / "drop/evil.zip");

  auto run = [&](const std::string& name, const Json& args) {
    auto out = run_invoke({name, args.dump()}, env);
    EXPECT_EQ(out.exit_code, 0) << name << out.err;
    return parse_json(out.out).value_or(Json("unparsed: " + out.out));
  };
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& m : run("mods", Json::object())) out.push_back(m["uid"].get<std::string>() + (m["enabled"] == true ? "+" : ""));
    return out;
  };

  EXPECT_EQ(listed(), (std::vector<std::string>{"packed"}));
  EXPECT_EQ(run("mod_install", {{"path", (p.dir() / "drop/Walls").string()}}), (Json{{"ok", true}, {"folder", "Walls"}, {"name", "Walls"}}));
  EXPECT_EQ(run("mod_install", {{"path", "\"" + (p.dir() / "drop/towers.zip").string() + "\""}}),
            (Json{{"ok", true}, {"folder", "Towers"}, {"name", "Towers"}}));
  EXPECT_EQ(run("mod_install", {{"path", (p.dir() / "drop/evil.zip").string()}}),
            (Json{{"ok", false}, {"error", "That zip holds a path that leaves its folder: not unpacked."}}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"towers", "walls", "packed"}));

  EXPECT_EQ(run("set_mod", {{"uid", "walls"}, {"on", true}}), (Json{{"ok", true}}));
  EXPECT_EQ(run("set_mod", {{"uid", "packed"}, {"on", true}}), (Json{{"ok", true}}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"towers", "walls+", "packed+"}));

  Json removed = run("mod_remove", {{"uid", "walls"}});
  EXPECT_EQ(removed["ok"], true);
  fs::path moved(removed["moved_to"].get<std::string>());
  EXPECT_EQ(moved.parent_path(), mods.parent_path() / "mods-removed");
  EXPECT_TRUE(moved.filename().string().starts_with("Walls-"));
  EXPECT_TRUE(fs::is_regular_file(moved / "mod_info.lua"));
  EXPECT_EQ(run("mod_remove", {{"uid", "packed"}}),
            (Json{{"ok", false}, {"error", "Only mods in your own mods folder can be removed here."}}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"towers", "packed+"}));

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(mods)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"Towers"}));  // nothing of the refused zip, no staging
}

// A launch hands the game the switched-on UI mods of the mods list.
TEST(ModCommands, ALaunchPassesTheSwitchedOnUiMods) {
  ModProject p;
  p.folder_source("user", "{project}/user");
  p.mod("project/user", "Hud", mod_info("hud-1", "ui_only = true"));
  p.mod("project/user", "Off", mod_info("hud-off", "ui_only = true"));
  p.mod("project/user", "Sim", mod_info("sim-1"));
  p.settings(R"({"mods": ["sim-1", "hud-1"]})");
  fs::path game = testing::copy_fake_game(p.dir() / "engine/mods-game");
  Json engine = {{"manifest_version", 1},
                 {"id", "k"},
                 {"name", "K"},
                 {"exe", game.string()},
                 {"game_args", true},
                 {"launch", {{"menu", Json::object()}}}};
  p.dir().write("project/launcher/engines/k.json", engine.dump());
  fs::path record = p.dir() / "record.json";
  auto out = run_invoke({"launch", Json{{"config", {{"engine", "k"}, {"kind", "menu"}}}, {"session", ""}}.dump()},
                        {{"TARN_PROJECT", p.project().string()},
                         {"HOME", p.dir().path().string()},
                         {"TARN_FAKE_GAME_RECORD", record.string()}});
  Json answer = parse_json(out.out).value_or(Json());
  ASSERT_EQ(answer["ok"], true) << out.out << out.err;
  auto recorded = testing::wait_for_fake_game_record(record);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ((*recorded)["args"], (Json{"--", "/kestruneuimods", "hud-1"}));
}

// A file where the player's mods folder goes (here the folder above it) is
// named as what is in the way, in the launcher's words.
TEST(ModCommands, AnInstallWhereAFileStandsOnTheWayNamesIt) {
  ModProject p;
  p.dir().write("drop/Walls/mod_info.lua", mod_info("walls"));
  fs::path home = p.dir().mkdir("home");
  p.dir().write("home/Documents/My Games", "a file in the way");
  auto out = run_invoke({"mod_install", Json{{"path", (p.dir() / "drop/Walls").string()}}.dump()},
                        {{"TARN_PROJECT", p.project().string()},
                         {"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_DATA_HOME", (home / ".local/share").string()}});
  EXPECT_EQ(parse_json(out.out).value_or(Json()),
            (Json{{"ok", false},
                  {"error", "Could not make " + (home / "Documents/My Games/Ulverkin/Velmora Durnmarch/mods").string() +
                                ": " + (home / "Documents/My Games").string() + " is in the way: it isn't a folder"}}))
      << out.out << out.err;
}

TEST(ModCommands, WithoutAProjectFolder) {
  testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> env = {{"TARN_PROJECT", (dir / "none").string()},
                                                          {"HOME", dir.path().string()}};
  EXPECT_EQ(run_invoke({"mods", "{}"}, env).out, "[]");
  // mod_remove's call is rejected with the message rather than answered.
  auto removal = run_invoke({"mod_remove", R"({"uid": "x"})"}, env);
  EXPECT_EQ(removal.exit_code, 2);
  EXPECT_EQ(removal.err, "The project folder was not found (set TARN_PROJECT to it).\n");
}

}  // namespace
}  // namespace tarn
