// The `launch` command holds the window while it runs, so its whole cost is
// the player's wait: the install search behind the launch paths, reading the
// manifests, the content check, the plan, the running-program check, the
// session and plan files, and starting the program.
//
// Every phase runs in alternating rounds with its baseline and prints its
// ratio to it: starting the same program (/bin/true) detached, with nothing
// around it.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "game/placeholders.hpp"
#include "launch/launch.hpp"
#include "launch/launch_plan.hpp"
#include "launch/running_games.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

// Times parts of a launch, and the whole of it, against a bare detached start, all over one
// generated project. main builds that project, points the global at it and hands the phase
// functions to the alternating runner. The phases overlap instead of adding up: the plan build
// resolves the same launch paths that the install search times alone. The baseline, plan, preview
// and launch phases throw when they get no good answer, so a quick failure can't pass for a quick
// run.
constexpr const char* kProgram = "/bin/true";

// A project with four engines (the launched one needs a content pack of
// twenty files), ten content packs and a muted list.
struct Project {
  testing::TempDir tmp;
  // Has to stay below tmp: members are initialized in the order they are declared, and this one
  // calls tmp.make_project.
  fs::path project = tmp.make_project("project");
  // The values here must match what the constructor writes: engine-2 is one of the four manifests,
  // and Arena is the map folder under game/maps.
  Json config = {{"engine", "engine-2"},
                 {"map", "Arena"},
                 {"size", "1920x1080"},
                 {"options", {{"UnitCap", 1500}}},
                 {"slots",
                  {{{"kind", "human"}, {"spot", 1}, {"team", 1}},
                   {{"kind", "ai"}, {"spot", 2}, {"team", 2}, {"ai", "kestrune"}},
                   {{"kind", "ai"}, {"spot", 3}, {"team", 1}, {"ai", "easy"}},
                   {{"kind", "ai"}, {"spot", 4}, {"team", 2}, {"ai", "hard"}}}}};
  std::string session;

  Project() {
    // Ten packs of twenty one-byte files make 200 files, but the launched engine-2 needs only
    // pack-2, so 20 of them belong to its content.
    for (int i = 0; i < 10; ++i) {
      std::string id = "pack-" + std::to_string(i);
      Json files = Json::array();
      for (int f = 0; f < 20; ++f) {
        files.push_back("data/file" + std::to_string(f) + ".bin");
        tmp.write("project/content/" + id + "/data/file" + std::to_string(f) + ".bin", "x");
      }
      Json pack = {{"manifest_version", 1}, {"id", id}, {"name", "Pack " + std::to_string(i)}, {"kind", "game-code"},
                   {"path", "{project}/content/" + id}, {"files", files}, {"folders", {"data"}}};
      tmp.write("project/launcher/content/" + id + ".json", pack.dump(2));
    }
    // One recipe serves all four engines. Plain strings with placeholders stand beside objects
    // with a condition, a choice and a loop, so a plan has each of these forms to work through.
    Json recipe = {"--init", "{project}/play/init_play.lua", "--session", "{session}", "/log", "{log}", "/map", "{map_scenario}",
                   {{"if", "windowed"}, {"then", {"--window", "--size", "{width}x{height}"}}},
                   {{"pick", "teams_layout"}, {"ffa", {"/teams", "none"}}, {"else", {"/teams", "{teams_layout}"}}},
                   {{"each", "ai_slots"}, {"args", {"/ai", "{index}:{ai}"}}}};
    // Engine i needs pack-i and names the same pack in its environment, so packs 4 to 9 are listed
    // without any engine needing them.
    for (int i = 0; i < 4; ++i) {
      Json engine = {{"manifest_version", 1},
                     {"id", "engine-" + std::to_string(i)},
                     {"name", "Engine " + std::to_string(i)},
                     {"exe", kProgram},
                     {"process", "engine" + std::to_string(i) + ".exe"},
                     {"game_args", true},
                     {"needs", {{"content", {"pack-" + std::to_string(i)}}}},
                     {"env", {{"KESTRUNE_DATA", "{content:pack-" + std::to_string(i) + "}"}}},
                     {"launch",
                      {{"skirmish",
                        {{"takes", "gameconfig"},
                         {"log", "{project}/logs/game_{stamp}.log"},
                         {"args", recipe},
                         {"players", {{"ai", {{"keys", {"kestrune", "easy"}}}}, {"mods", true}}}}}}}};
      tmp.write("project/launcher/engines/engine-" + std::to_string(i) + ".json", engine.dump(2));
    }
    // The player's chosen game folder holds the battle's map: a launch looks for it.
    tmp.write("game/bin/VelmoraGame.exe", "MZ");
    tmp.write("game/maps/Arena/Arena_scenario.lua", "ScenarioInfo = {}\n");
    // gameDir is the absolute path of the game folder written just above, so it has to follow tmp
    // and can't be a fixed string.
    tmp.write("project/launcher/settings.json",
              Json{{"muted", {"Troll", "Spammer"}}, {"gameDir", (tmp.path() / "game").string()}}.dump(2));
    // The session text is built once here, outside the timed phases, and each launch passes the
    // same string: 60 options and four player entries, where entry 3 gets ArmyColor = 3 and
    // StartSpot = 3.
    session = "-- Written by the Velm 64 launcher.\nGameConfig = {\n  GameOptions = {\n";
    for (int i = 0; i < 60; ++i) session += "    Option" + std::to_string(i) + " = 'value " + std::to_string(i) + "',\n";
    session += "  },\n  PlayerOptions = {\n";
    for (int s = 1; s <= 4; ++s) {
      session += "    [" + std::to_string(s) + "] = { AIPersonality = '', ArmyColor = " + std::to_string(s) +
                 ", Civilian = false, Faction = 1, Human = false, OwnerID = '', PlayerColor = 1, PlayerName = 'P', "
                 "Ready = true, StartSpot = " + std::to_string(s) + ", Team = 2 },\n";
    }
    session += "  },\n}\n";
  }
};

// The phase functions take no arguments and reach the project through this pointer, so main must
// set it before the first round.
Project* project = nullptr;
uint64_t rounds_flag = 40;

void baseline_start() {
  auto started = platform::start_detached(kProgram, {"--init", "x"}, project->project, {});
  if (!started.pid) throw bench::BenchFailure("the baseline program did not start");
}

void install_search() {
  auto paths = resolve_launch_paths(project->project);
  // Keeps the otherwise unused result alive, so the optimizer can't drop work whose outcome nobody
  // reads.
  benchmark::DoNotOptimize(paths);
}

void running_check() {
  auto running = running_programs_or_none();
  benchmark::DoNotOptimize(running);
}

void plan_build() {
  // Paths and manifests are read again on each call, so this phase measures a plan from a cold
  // start of its inputs, not the plan step alone.
  LaunchPaths paths = resolve_launch_paths(project->project);
  ManifestList engines = read_engine_manifests(project->project);
  // The dereference relies on the constructor having written engine-2.json; renaming the engines
  // there means changing this id and the one in config.
  Json engine = *find_engine_by_id(engines, "engine-2");
  if (!build_launch_plan(paths, engine, "skirmish", project->config)) throw bench::BenchFailure("no launch plan");
}

void preview() {
  if (preview_launch(project->project, project->config)["ok"] != true) throw bench::BenchFailure("preview_launch failed");
}

void launch() {
  // Takes the whole route with the same config and session each round, and a refusal puts the full
  // answer into the failure message.
  Json answer = launch_game(project->project, project->config, project->session);
  if (answer["ok"] != true) throw bench::BenchFailure("launch_game: " + answer.dump());
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--rounds=", &rounds_flag}});
  // Lives in main's frame, so the generated tree outlasts every round that uses it.
  Project generated;
  project = &generated;
  // --rounds=0 becomes 1, so there is at least one round to take timings from.
  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  bench::print_alternating("launch phases",
                           bench::alternate({{"start /bin/true detached (baseline)", baseline_start},
                                             {"install search", install_search},
                                             {"running-program check", running_check},
                                             {"plan build (paths, manifests, plan)", plan_build},
                                             {"preview", preview},
                                             {"launch", launch}},
                                            rounds));
  return 0;
}
