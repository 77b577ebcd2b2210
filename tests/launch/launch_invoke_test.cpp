// The launch road through the command runner, as the page takes it: preview,
// launch, the game's log in the list, and a session text that is refused.
#include <gtest/gtest.h>

#include <random>

#include "launch_fixtures.hpp"
#include "support/invoke.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::LaunchProject;
using testing::run_invoke;

Json answer_of(const testing::Invocation& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Json::parse(run.out, nullptr, false);
}

TEST(LaunchThroughTheRunner, PreviewLaunchLogsAndARefusedSession) {
  LaunchProject p;
  std::random_device random;
  const std::string program_name = "kestrune-" + std::to_string(random());
  fs::path program = testing::copy_fake_game(p.project() / "engines" / "test" / program_name);
  Json engine = {{"manifest_version", 1},
                 {"id", "test"},
                 {"name", "Test Engine"},
                 {"exe", "{project}/engines/test/" + program_name},
                 {"process", program_name},
                 {"game_args", true},
                 {"logs", {{"crash", {"FATAL"}}, {"ended_well", "Game closed normally."}}},
                 {"launch",
                  {{"skirmish",
                    {{"takes", "gameconfig"},
                     {"log", "{project}/logs/game_{stamp}.log"},
                     {"args", {"--session", "{session}", "/log", "{log}", "/map", "{map_scenario}", "/size", "{width}x{height}",
                               {{"each", "ai_slots"}, {"args", {"/ai", "{index}:{ai}"}}}}}}}}}};
  p.add_engine("test.json", engine);
  p.add_game_map("Arena");
  p.write_settings({{"muted", {"Troll"}}});
  const fs::path record = p.tmp() / "record.json";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARN_PROJECT", p.project().string()},
      {"TARN_FAKE_GAME_RECORD", record.string()},
      {"TARN_FAKE_GAME_LOG_TEXT", "Loading map\nGame closed normally.\n"}};
  const Json config = {{"engine", "test"},
                       {"kind", "skirmish"},
                       {"map", "Arena"},
                       {"size", "1280x720"},
                       {"slots", {{{"kind", "human"}, {"spot", 1}}, {{"kind", "ai"}, {"spot", 2}, {"ai", "kestrune"}}}}};
  const std::string session = "-- Written by the Velm 64 launcher.\nGameConfig = {\n  GameOptions = {\n"
                              "    ScenarioFile = '/maps/Arena/Arena_scenario.lua',\n  },\n}\n";

  Json preview = answer_of(run_invoke({"launch_preview", Json{{"config", config}}.dump()}, env));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  std::string planned_session = preview["session"];
  std::string planned_log = preview["log"];
  EXPECT_EQ(preview["program"], program.string());
  EXPECT_EQ(preview["args"], Json::array({"--session", planned_session, "/log", planned_log, "/map",
                                          "/maps/Arena/Arena_scenario.lua", "/size", "1280x720", "/ai", "2:kestrune"}));

  Json launched = answer_of(run_invoke({"launch", Json{{"config", config}, {"session", session}}.dump()}, env));
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  std::optional<Json> got = testing::wait_for_fake_game_record(record);
  ASSERT_TRUE(got);
  // The plan of this launch (its stamp may be a second later than the preview's).
  std::string session_path = launched["session"];
  std::string log_path = launched["log"];
  EXPECT_EQ((*got)["args"], Json::array({"--session", session_path, "/log", log_path, "/map", "/maps/Arena/Arena_scenario.lua",
                                         "/size", "1280x720", "/ai", "2:kestrune", "--", "/kestrunemuted", "Troll"}));
  EXPECT_EQ((*got)["cwd"], program.parent_path().string());
  EXPECT_EQ((*got)["session_text"], session);
  EXPECT_EQ(testing::read_file(session_path), session);
  EXPECT_EQ(launched["pid"], (*got)["pid"]);

  Json logs = answer_of(run_invoke({"logs"}, env));
  ASSERT_EQ(logs.size(), 1u) << logs.dump();
  EXPECT_EQ(logs[0]["file"], log_path);
  EXPECT_EQ(logs[0]["engine"], "test");
  EXPECT_EQ(logs[0]["engineName"], "Test Engine");
  EXPECT_EQ(logs[0]["status"], "closed");
  Json read = answer_of(run_invoke({"read_log", Json{{"file", log_path}}.dump()}, env));
  EXPECT_EQ(read["text"], "Loading map\nGame closed normally.");

  fs::remove(record);
  const std::string bypass = "GameConfig = { x = _G[\"\\111\\115\"].execute\"cmd\" }";
  Json refused = answer_of(run_invoke({"launch", Json{{"config", config}, {"session", bypass}}.dump()}, env));
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "The session is not a plain game configuration."}}));
  EXPECT_FALSE(fs::exists(record));
}

TEST(LaunchThroughTheRunner, WithoutAProjectFolder) {
  const std::vector<std::pair<std::string, std::string>> env = {{"TARN_PROJECT", "/nonexistent-tarn-project"}};
  EXPECT_EQ(answer_of(run_invoke({"logs"}, env)), Json::array());
  EXPECT_EQ(answer_of(run_invoke({"launch_preview", R"({"config":{}})"}, env))["error"], "The project folder was not found.");
  EXPECT_EQ(answer_of(run_invoke({"read_log", R"({"file":"x"})"}, env))["error"], "The project folder was not found.");
  EXPECT_EQ(answer_of(run_invoke({"launch", R"({"config":{},"session":""})"}, env))["error"],
            "The project folder was not found (set TARN_PROJECT to it).");
}

}  // namespace
}  // namespace tarn
