// Launch and launch preview, with the fake game as the engine's program.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "base/files.hpp"
#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "launch/launch.hpp"
#include "launch/running_games.hpp"
#include "launch_fixtures.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "support/replay_writer.hpp"
#include "support/scoped_env.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::engine_manifest;
using Texts = std::vector<std::string>;

const char* const kSession = "-- Written by the Velm 64 launcher.\nGameConfig = {\n  GameMods = {\n  },\n}\n";

Texts texts(const Json& list) {
  Texts out;
  for (const Json& item : list) out.push_back(item.get<std::string>());
  return out;
}

// An engine with every kind of launch; the game records itself next to the project.
Json every_kind_engine() {
  Json engine = engine_manifest("k", "Kestrune", "menu", {{"args", {"/menu"}}});
  engine["env"] = {{"TARN_FAKE_GAME_RECORD", "{project}/record.json"}, {"DUP", "engine"}};
  engine["replays"] = {{"dir", "{project}/replays"}, {"ext", "VLDMReplay"}};
  engine["saves"] = {{"dir", "{project}/saves"}, {"ext", "save"}};
  engine["logs"] = {{"ended_well", "Bye."}};
  Json& launch = engine["launch"];
  launch["skirmish"] = {{"takes", "gameconfig"},
                        {"log", "{project}/logs/game_{stamp}.log"},
                        {"env", {{"DUP", "entry"}}},
                        {"args", {"--session", "{session}", "/log", "{log}", "/map", "{map_scenario}",
                                  {{"each", "ai_slots"}, {"args", {"/ai", "{index}:{ai}"}}}}}};
  launch["replay"] = {{"args", {"/replay", "{replay}"}}};
  launch["continue"] = {{"args", {"/load", "{save}"}}};
  launch["lan"] = {{"takes", "gameconfig"}, {"args", {"--session", "{session}", "/lan", "{width}x{height}"}}};
  launch["join"] = {{"args", {"/join", "{address}"}}};
  launch["campaign"] = {{"args", {"/campaign", "{campaign}"}}};
  return engine;
}

// A project whose base game has the map the skirmishes are played on.
struct ArenaProject : testing::LaunchProject {
  ArenaProject() { add_game_map("Arena"); }
};

Json skirmish_config() {
  return {{"engine", "k"},
          {"map", "Arena"},
          {"slots", {{{"kind", "human"}, {"spot", 1}}, {{"kind", "ai"}, {"spot", 2}, {"ai", "easy"}}}}};
}

std::optional<Json> launch_and_record(const ArenaProject& p, const Json& config, std::string_view session, Json& answer,
                                      const ModLister& mods = installed_mods) {
  fs::path record = p.project() / "record.json";
  fs::remove(record);
  answer = launch_game(p.project(), config, session, mods);
  if (answer.value("ok", false) != true) return std::nullopt;
  return testing::wait_for_fake_game_record(record);
}

TEST(Launch, EveryKindStartsTheGameAsPlanned) {
  ArenaProject p;
  p.add_engine("k.json", every_kind_engine());
  fs::path replay = p.tmp().write("project/replays/r1.VLDMReplay", testing::ReplayWriter().bytes());
  fs::path save = p.tmp().write("project/saves/s1.save", "s");
  struct Case {
    Json config;
    Texts args_after_session;  // what follows --session FILE, or all args without a session
    bool session;
  } cases[] = {
      {skirmish_config(), {"/map", "/maps/Arena/Arena_scenario.lua", "/ai", "2:easy"}, true},
      {{{"engine", "k"}, {"kind", "menu"}}, {"/menu"}, false},
      {{{"engine", "k"}, {"kind", "replay"}, {"replay", replay.string()}}, {"/replay", replay.string()}, false},
      {{{"engine", "k"}, {"kind", "continue"}, {"save", save.string()}}, {"/load", save.string()}, false},
      {{{"engine", "k"}, {"kind", "lan"}, {"size", "1280x720"}}, {"/lan", "1280x720"}, true},
      {{{"engine", "k"}, {"kind", "join"}, {"address", " 192.168.1.20:16010"}}, {"/join", "192.168.1.20:16010"}, false},
      {{{"engine", "k"}, {"kind", "campaign"}, {"campaign", "new"}}, {"/campaign", "new"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    Json preview = preview_launch(p.project(), c.config);
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    Json answer;
    std::optional<Json> record = launch_and_record(p, c.config, kSession, answer);
    ASSERT_TRUE(record) << answer.dump();
    EXPECT_EQ(answer["engine"], "k");
    EXPECT_EQ(answer["pid"], (*record)["pid"]);
    // The game got exactly the planned arguments, working folder and
    // environment. The launch's stamp may be a second past the preview's.
    Json planned = preview["args"];
    for (Json& arg : planned) {
      if (arg == preview["session"]) arg = answer["session"];
      if (arg == preview["log"]) arg = answer["log"];
    }
    EXPECT_EQ((*record)["args"], planned);
    EXPECT_EQ((*record)["cwd"], preview["cwd"]);
    EXPECT_EQ((*record)["env"]["TARN_FAKE_GAME_RECORD"], (p.project() / "record.json").string());
    std::string command = (*record)["program"];
    for (const Json& arg : (*record)["args"]) command += " " + arg.get<std::string>();
    EXPECT_EQ(answer["command"], command);
    Texts args = texts((*record)["args"]);
    if (c.session) {
      ASSERT_GE(args.size(), 2u);
      fs::path session = answer["session"].get<std::string>();
      EXPECT_EQ(args[0], "--session");
      EXPECT_EQ(args[1], session.string());
      EXPECT_EQ(session.parent_path(), p.project() / "play" / "sessions");
      EXPECT_EQ((*record)["session_text"], kSession);
      args.erase(args.begin(), args.begin() + 2);
    } else {
      EXPECT_TRUE(answer["session"].is_null());
    }
    if (!args.empty() && args[0] == "/log") args.erase(args.begin(), args.begin() + 2);
    EXPECT_EQ(args, c.args_after_session);
  }
}

TEST(Launch, SkirmishSessionLogAndEnvironment) {
  ArenaProject p;
  p.add_engine("k.json", every_kind_engine());
  Json answer;
  std::string session = std::string("\xEF\xBB\xBF") + kSession;
  std::optional<Json> record = launch_and_record(p, skirmish_config(), session, answer);
  ASSERT_TRUE(record) << answer.dump();
  fs::path session_file = answer["session"].get<std::string>();
  EXPECT_EQ(session_file.filename().string().substr(0, 8), "session_");
  EXPECT_EQ(testing::read_file(session_file), session);  // byte for byte, its mark kept
  fs::path log = answer["log"].get<std::string>();
  EXPECT_EQ(log.parent_path(), p.project() / "logs");
  EXPECT_EQ(testing::read_file(log), "fake game started\n");
  // A later pair of the same name wins; the launcher's own environment passes on.
  EXPECT_EQ((*record)["env"]["DUP"], "entry");
  EXPECT_TRUE((*record)["env"].contains("PATH"));
  EXPECT_EQ(answer["notes"], Json::array());
}

TEST(Launch, EntriesWithoutASessionIgnoreTheText) {
  ArenaProject p;
  p.add_engine("k.json", every_kind_engine());
  Json answer;
  auto record = launch_and_record(p, {{"engine", "k"}, {"kind", "menu"}}, "os.execute('x')", answer);
  ASSERT_TRUE(record) << answer.dump();
  EXPECT_TRUE(answer["session"].is_null());
  EXPECT_FALSE(fs::exists(p.project() / "play" / "sessions"));
  // An empty or missing kind is a skirmish.
  for (Json kind : {Json(""), Json(5)}) {
    Json config = skirmish_config();
    config["kind"] = kind;
    EXPECT_EQ(launch_game(p.project(), config, "os.execute('x')")["error"], "The session is not a plain game configuration.");
  }
}

TEST(Launch, ModSwitchesFollowTheArguments) {
  ArenaProject p;
  Json engine = every_kind_engine();
  engine["game_args"] = true;
  p.add_engine("k.json", engine);
  p.write_settings({{"muted", {"Bob", "Ann"}}});
  Json config = {{"engine", "k"}, {"kind", "menu"}};
  Json preview = preview_launch(p.project(), config);
  EXPECT_EQ(texts(preview["args"]), (Texts{"/menu"}));
  EXPECT_EQ(preview["command"], testing::fake_game_program().string() + " /menu");
  Json answer;
  auto record = launch_and_record(p, config, "", answer);
  ASSERT_TRUE(record) << answer.dump();
  EXPECT_EQ(texts((*record)["args"]), (Texts{"/menu", "--", "/kestrunemuted", "Bob,Ann"}));
  EXPECT_EQ(answer["command"], testing::fake_game_program().string() + " /menu -- /kestrunemuted Bob,Ann");
}

TEST(Launch, PreviewAnswersThePlan) {
  ArenaProject p;
  Json engine = every_kind_engine();
  engine["write"] = {{{"path", "{project}/cfg/a.txt"}, {"text", "secret contents"}}};
  engine["launch"]["skirmish"]["notes"] = {"Read me."};
  engine["launch"]["skirmish"]["players"] = {{"factions", false}};
  p.add_engine("k.json", engine);
  Json preview = preview_launch(p.project(), skirmish_config());
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["program"], testing::fake_game_program().string());
  EXPECT_EQ(preview["cwd"], testing::fake_game_program().parent_path().string());
  EXPECT_EQ(texts(preview["env"]),
            (Texts{"DUP=engine", "TARN_FAKE_GAME_RECORD=" + (p.project() / "record.json").string(), "DUP=entry"}));
  EXPECT_EQ(texts(preview["writes"]), (Texts{(p.project() / "cfg" / "a.txt").string()}));
  EXPECT_EQ(texts(preview["notes"]), (Texts{"Kestrune picks the factions itself.", "Read me."}));
  EXPECT_TRUE(preview["session"].get<std::string>().starts_with((p.project() / "play" / "sessions" / "session_").string()));
  EXPECT_TRUE(preview["log"].get<std::string>().starts_with((p.project() / "logs" / "game_").string()));
  // Nothing was made or written.
  EXPECT_FALSE(fs::exists(p.project() / "cfg"));
  EXPECT_FALSE(fs::exists(p.project() / "play" / "sessions"));
  EXPECT_FALSE(fs::exists(p.project() / "logs"));

  EXPECT_EQ(preview_launch(std::nullopt, skirmish_config())["error"], "The project folder was not found.");
  EXPECT_EQ(preview_launch(p.project(), Json::object())["error"], "No engine manifest for \"\".");
  EXPECT_EQ(preview_launch(p.project(), "not an object")["error"], "No engine manifest for \"\".");
}

TEST(Launch, RefusedWhileAnEngineProgramRuns) {
  ArenaProject p;
  p.add_engine("k.json", every_kind_engine());
  std::random_device random;
  const std::string name = "Game-" + std::to_string(random()) + ".exe";
  fs::path program = testing::copy_fake_game(p.project() / "engines" / "other" / name);
  Json other = engine_manifest("other", "Other Engine", "menu", Json::object());
  other["process"] = "GAME-" + name.substr(5);  // compared without ASCII case
  p.add_engine("other.json", other);

  auto started = platform::start_detached(program, {}, p.project(), {{"TARN_FAKE_GAME_STAY_MS", "3000"}});
  ASSERT_TRUE(started.pid);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i < 500 && !running_programs_or_none().contains(lower); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Json config = {{"engine", "k"}, {"kind", "menu"}};
  EXPECT_EQ(launch_game(p.project(), config, "")["error"], "Other Engine is already running. Close it first.");
  EXPECT_EQ(preview_launch(p.project(), config)["ok"], true);
}

TEST(Launch, FailuresAndWhatTheyLeave) {
  ArenaProject p;
  const std::string project = p.project().string();
  struct Case {
    const char* name;
    std::function<void(Json& engine, Json& config, std::string& session)> change;
    std::string error;  // the whole message, or its start when it ends with ": "
  } cases[] = {
      {"no engine", [](Json&, Json& config, std::string&) { config.erase("engine"); }, "No engine manifest for \"\"."},
      {"unknown engine", [](Json&, Json& config, std::string&) { config["engine"] = "x"; }, "No engine manifest for \"x\"."},
      {"no such kind", [](Json&, Json& config, std::string&) { config["kind"] = "nope"; },
       "Kestrune can't be started that way from the launcher (nope)."},
      {"plan failure", [](Json&, Json& config, std::string&) { config.erase("map"); }, "No map chosen."},
      {"exe missing",
       [](Json& engine, Json&, std::string&) {
         engine["exe"] = "{project}/missing.exe";
         engine["launch"]["skirmish"]["via"] = testing::fake_game_program().string();
       },
       "Kestrune is not installed: " + project + "/missing.exe"},
      {"exe is a folder", [](Json& engine, Json&, std::string&) { engine["exe"] = "{project}"; },
       "Kestrune is not installed: " + project},
      {"program missing", [](Json& engine, Json&, std::string&) { engine["launch"]["skirmish"]["via"] = "{project}/via"; },
       "The program to start is not there: " + project + "/via"},
      {"bypass session",
       [](Json&, Json&, std::string& session) { session = "GameConfig = { x = _G[\"\\111\\115\"].execute\"cmd\" }"; },
       "The session is not a plain game configuration."},
      {"write failure",
       [](Json& engine, Json&, std::string&) {
         engine["launch"]["skirmish"]["write"] = {{{"path", "{project}/missing/x.txt"}, {"text", "x"}}};
       },
       "Could not write " + project + "/missing/x.txt: "},
      {"start failure",
       [](Json& engine, Json&, std::string&) { engine["launch"]["skirmish"]["cwd"] = "/nonexistent-tarn-folder/x"; },
       "Kestrune did not start: "},
  };
  for (const auto& c : cases) {
    Json engine = every_kind_engine();
    Json config = skirmish_config();
    std::string session = kSession;
    c.change(engine, config, session);
    p.add_engine("k.json", engine);
    fs::remove(p.project() / "record.json");
    Json answer = launch_game(p.project(), config, session);
    EXPECT_EQ(answer["ok"], false) << c.name;
    std::string error = answer.value("error", "");
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(p.project() / "record.json")) << c.name;
    EXPECT_EQ(answer.size(), 2u) << c.name;
  }
  EXPECT_EQ(launch_game(std::nullopt, skirmish_config(), kSession)["error"],
            "The project folder was not found (set TARN_PROJECT to it).");
}

TEST(Launch, FoldersTheGameNeeds) {
  ArenaProject p;
  Json engine = every_kind_engine();
  engine["launch"]["skirmish"]["cwd"] = "{project}/work/here";
  p.add_engine("k.json", engine);
  Json answer;
  auto record = launch_and_record(p, skirmish_config(), kSession, answer);
  ASSERT_TRUE(record) << answer.dump();
  EXPECT_EQ((*record)["cwd"], (p.project() / "work" / "here").string());

  // A sessions folder that cannot be made.
  fs::remove_all(p.project() / "play" / "sessions");
  p.tmp().write("project/play/sessions", "a file in the way");
  std::string error = launch_game(p.project(), skirmish_config(), kSession)["error"];
  EXPECT_TRUE(error.starts_with("Could not make " + (p.project() / "play" / "sessions").string() + ": ")) << error;
  fs::remove(p.project() / "play" / "sessions");

  // A session file that cannot be written: folders stand where the next
  // seconds' session files would go.
  auto now = platform::now();
  for (int s = 0; s < 5; ++s) {
    std::string stamp = format_time_stamp(platform::local_time(now + std::chrono::seconds(s)));
    p.tmp().mkdir("project/play/sessions/session_" + stamp + ".lua");
  }
  error = launch_game(p.project(), skirmish_config(), kSession)["error"];
  EXPECT_TRUE(error.starts_with("Could not write the session: ")) << error;
}

// The catalog may still list a map whose folder was removed: the launch looks
// on disk, in the base game's maps and in the player's own, and writes nothing
// for a map that is gone.
TEST(Launch, AMapThatIsGoneIsRefused) {
  testing::TempDir home;
  testing::ScopedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}});
  const fs::path own_maps = home.path() / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
  struct Case {
    const char* name;
    std::function<void(const fs::path& game_map)> change;
    bool launches;
  } cases[] = {
      {"in the game's maps", [](const fs::path&) {}, true},
      {"game map removed", [](const fs::path& game_map) { fs::remove_all(game_map); }, false},
      {"game map without its scenario", [](const fs::path& game_map) { fs::remove(game_map / "Arena_scenario.lua"); }, false},
      {"own map", [&](const fs::path& game_map) {
         fs::remove_all(game_map);
         home.write(own_maps / "Arena" / "Arena_scenario.lua", "ScenarioInfo = {}\n");
       }, true},
      {"own map deleted", [&](const fs::path& game_map) {
         fs::remove_all(game_map);
         home.write(own_maps / "Arena" / "Arena_scenario.lua", "ScenarioInfo = {}\n");
         fs::remove_all(own_maps / "Arena");
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaProject p;
    p.add_engine("k.json", every_kind_engine());
    c.change(p.add_game_map("Arena"));
    Json answer;
    std::optional<Json> record = launch_and_record(p, skirmish_config(), kSession, answer);
    if (c.launches) {
      EXPECT_TRUE(record) << answer.dump();
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "You don't have this map."}}));
      EXPECT_FALSE(fs::exists(p.project() / "play" / "sessions"));
      EXPECT_FALSE(fs::exists(p.project() / "record.json"));
      // The preview still shows the plan; only a launch needs the map there.
      EXPECT_EQ(preview_launch(p.project(), skirmish_config())["ok"], true);
    }
    fs::remove_all(own_maps);
  }
}

// Watch checks the replay as Rehost does before anything starts: a file that
// is no replay is refused in the same sentence, and the game never starts.
// A replay whose name is not UTF-8 is named by its bytes, as the list gives
// them, and the game is handed that very file.
TEST(Launch, AReplayIsCheckedAndHandedOverByteForByte) {
  const std::string replay = testing::ReplayWriter().bytes();
  const std::string refusal = "That file isn't a replay you can open: ";
  struct Case {
    const char* what;
    std::string name;  // in the replays folder
    std::string bytes;
    bool by_bytes;  // named by "replay_bytes" beside its text
    std::string error;  // "" when the game starts
  } cases[] = {
      {"a replay", "plain.VLDMReplay", replay, false, ""},
      {"a name that is not UTF-8, by its bytes", "Ann\xFF\xFE.VLDMReplay", replay, true, ""},
      {"a name that is not UTF-8, by its text", "Ann\xFF\xFE.VLDMReplay", replay, false,
       "That isn't one of Kestrune's replays: {path}"},
      {"no bytes", "empty.VLDMReplay", "", false, refusal + "no end to the text at byte 0."},
      {"random bytes", "noise.VLDMReplay", std::string("\x93\x1f\xd0\x00\x7b\xee", 6), false,
       refusal + "not a Durnmarch replay."},
      {"no bytes, by its bytes", "e\xE9.VLDMReplay", "", true, refusal + "no end to the text at byte 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArenaProject p;
    p.add_engine("k.json", every_kind_engine());
    fs::path file = p.tmp().write(fs::path("project/replays") / c.name, c.bytes);
    Json config = {{"engine", "k"}, {"kind", "replay"}, {"replay", path_text(file)}};
    if (c.by_bytes) config["replay_bytes"] = path_bytes_text(file);
    Json answer;
    std::optional<Json> record = launch_and_record(p, config, "", answer);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << answer.dump();
      EXPECT_EQ((*record)["replay_size"], c.bytes.size());
    } else {
      std::string error = c.error;
      if (size_t at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, path_text(file));
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", error}}));
      EXPECT_FALSE(fs::exists(p.project() / "record.json"));
    }
  }
}

// The page names the mods it holds as on, and the session file names them
// too: one that has left the mods list since is refused by its name, as a map
// that has gone is, and nothing is written.
TEST(Launch, AModThatIsGoneIsRefused) {
  const Json alpha = {{"uid", "alpha-uid"}, {"info", {{"uid", "alpha-uid"}, {"name", "Alpha"}}}};
  const Json beta = {{"uid", "beta-uid"}, {"info", {{"uid", "beta-uid"}, {"name", "Beta"}}}};
  const Json listed_alpha = {{"uid", "alpha-uid"}, {"name", "Alpha"}, {"enabled", true}};
  const Json listed_beta = {{"uid", "beta-uid"}, {"name", "Beta"}, {"enabled", true}};
  struct Case {
    const char* name;
    Json named;                // the configuration's "mods"
    std::vector<Json> listed;  // the mods list at the launch
    std::string error;         // empty: the game starts
  } cases[] = {
      {"every mod still listed", Json::array({alpha, beta}), {listed_alpha, listed_beta}, ""},
      {"no mod named", Json::array(), {}, ""},
      {"one gone", Json::array({alpha, beta}), {listed_alpha}, "You don't have the mod Beta."},
      {"two gone, one without its facts", Json::array({alpha, {{"uid", "c-uid"}}}), {},
       "You don't have the mod Alpha. You don't have the mod c-uid."},
      {"one gone, named twice", Json::array({beta, alpha, beta}), {listed_alpha}, "You don't have the mod Beta."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaProject p;
    p.add_engine("k.json", every_kind_engine());
    Json config = skirmish_config();
    config["mods"] = c.named;
    int asked = 0;
    const ModLister mods = [&](const LaunchPaths&) {
      ++asked;
      return c.listed;
    };
    Json answer;
    std::optional<Json> record = launch_and_record(p, config, kSession, answer, mods);
    EXPECT_EQ(asked, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(record) << answer.dump();
    } else {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", c.error}}));
      EXPECT_FALSE(fs::exists(p.project() / "play" / "sessions"));
      EXPECT_FALSE(fs::exists(p.project() / "record.json"));
    }
  }
}

TEST(Launch, TwoLaunchesInOneSecondShareTheSessionFile) {
  ArenaProject p;
  p.add_engine("k.json", every_kind_engine());
  const std::string first = std::string(kSession) + "-- first\n";
  const std::string second = std::string(kSession) + "-- second\n";
  // The stamp has whole seconds: retry when the two launches straddle one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Json a = launch_game(p.project(), skirmish_config(), first);
    Json b = launch_game(p.project(), skirmish_config(), second);
    ASSERT_EQ(a["ok"], true) << a.dump();
    ASSERT_EQ(b["ok"], true) << b.dump();
    if (a["session"] != b["session"]) continue;
    EXPECT_EQ(testing::read_file(b["session"].get<std::string>()), second);
    return;
  }
  FAIL() << "no two launches fell within one second";
}

TEST(Launch, ARelativeProgramIsTheOneChecked) {
  // A relative "via" names a file from the launcher's working folder; the game
  // runs in a working folder of its own and must still be that same file.
  ArenaProject p;
  fs::path program = testing::copy_fake_game(p.project() / "engines" / "rel" / "game-copy");
  fs::path relative = fs::relative(program, fs::current_path());
  ASSERT_FALSE(relative.empty());
  ASSERT_TRUE(relative.is_relative());
  Json engine = every_kind_engine();
  engine["launch"]["menu"] = {{"via", relative.string()}, {"cwd", "{project}/work"}, {"args", {"/menu"}}};
  p.add_engine("k.json", engine);
  Json answer;
  auto record = launch_and_record(p, {{"engine", "k"}, {"kind", "menu"}}, "", answer);
  ASSERT_TRUE(record) << answer.dump();
  EXPECT_EQ((*record)["program"], fs::absolute(relative).string());
  EXPECT_EQ((*record)["cwd"], (p.project() / "work").string());
  EXPECT_EQ(answer["command"], relative.string() + " /menu");
}

TEST(Launch, CommandText) {
  LaunchPlan plan;
  plan.program = "/games/K 64/game";
  plan.args = {"--init", "a b", "", "tab\there", "q\"uote"};
  plan.mod_switches = {"--", "/kestrunemuted", "Bob"};
  EXPECT_EQ(command_text(plan, false), "\"/games/K 64/game\" --init \"a b\"  tab\there q\"uote");
  EXPECT_EQ(command_text(plan, true), "\"/games/K 64/game\" --init \"a b\"  tab\there q\"uote -- /kestrunemuted Bob");
}

}  // namespace
}  // namespace tarn
