// The replay road through the command runner, as the page takes it: the
// lists, a replay's set-up, and a vault replay fetched from the fake server.
#include <gtest/gtest.h>

#include "fakes/fake_replay_vault.hpp"
#include "fakes/fake_server.hpp"
#include "replay_fixtures.hpp"
#include "support/invoke.hpp"
#include "support/replay_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::run_invoke;

// Runs the commands by name through the runner, with JSON text for arguments and an environment
// that names the project, and reads each answer from the output. The test sets up a project on
// disk and a fake server, then lists, reads a local replay, downloads the same replay from the
// vault and lists again. The steps build on each other: the later list has two entries because the
// download came before it. answer_of suits successful runs only, since it expects exit code 0.
Json answer_of(const testing::Invocation& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With exceptions turned off, output that isn't JSON gives a discarded value rather than a throw
  // from the parser.
  return Json::parse(run.out, nullptr, false);
}

TEST(ReplaysThroughTheRunner, ListsSetUpAndVaultDownload) {
  testing::ReplayProject p;
  p.add_engine("a.json", testing::replay_engine("alpha", true));
  testing::ReplayWriter replay;
  replay.map_path = "/maps/Arena/Arena_scenario.lua";
  replay.scenario.value = testing::LuaValue::table({{"Options", testing::LuaValue::table({{"Share", true}})}});
  replay.armies = {{testing::army_table("Ann", 2, 1, 1, 3, true)}};
  // 630 beats at 600 a minute are 1.05 minutes, which the set-up gives as 1.1, rounded to one
  // decimal.
  replay.body = {testing::ReplayRecord::tick(630)};
  // The folder between replays-alpha and the file becomes the profile, and the seconds come back
  // as milliseconds: 1'700'000'000 turns into 1'700'000'000'000.
  fs::path local = p.write_dated("replays-alpha/Ann/match.VLDMReplay", replay.bytes(), 1'700'000'000);
  p.write_dated("saves-alpha/resume.VLDSave", "save", 1'700'000'100);
  // The record beside the save supplies its online value and isn't listed as a save of its own.
  p.write_dated("saves-alpha/resume.VLDSave.tarn.json", R"({"map": "Arena", "seats": []})", 1);

  fakes::FakeServer server(fakes::FakeServer::Https);
  fakes::FakeReplayVault vault(server, "tok-ann");
  // The vault holds the same bytes as the local file, so one expected_setup serves for both.
  vault.put(77, replay.bytes());
  fakes::point_project_at(p.project(), server);
  fakes::write_account(p.project(), "Ann", "tok-ann");
  std::vector<std::pair<std::string, std::string>> env = {{"TARN_PROJECT", p.project().string()}};

  Json replays = answer_of(run_invoke({"replays"}, env));
  ASSERT_EQ(replays.size(), 1u) << replays;
  EXPECT_EQ(replays[0], (Json{{"name", "match"}, {"file", local.string()}, {"profile", "Ann"}, {"engine", "alpha"},
                              {"bytes", replay.bytes().size()}, {"modified", 1'700'000'000'000}, {"online", nullptr}}));
  Json saves = answer_of(run_invoke({"saves"}, env));
  ASSERT_EQ(saves.size(), 1u) << saves;
  EXPECT_EQ(saves[0]["online"], (Json{{"map", "Arena"}, {"seats", Json::array()}}));

  Json expected_setup = {{"ok", true},
                         {"map", "Arena"},
                         {"players",
                          {{{"name", "Ann"}, {"faction", 2}, {"team", 1}, {"spot", 1}, {"color", 3}, {"human", true},
                            {"ai", ""}}}},
                         {"options", {{"Share", true}}},
                         {"mods", Json::array()},
                         {"beats", 630},
                         {"minutes", 1.1}};
  EXPECT_EQ(answer_of(run_invoke({"replay_setup", Json{{"file", local.string()}}.dump()}, env)), expected_setup);

  Json fetched = answer_of(run_invoke({"online_replay_get", R"({"id": 77, "engine": "alpha"})"}, env));
  fs::path vault_file = p.project() / "replays-alpha" / "vault-77.VLDMReplay";
  EXPECT_EQ(fetched, (Json{{"ok", true}, {"file", vault_file.string()}, {"engine", "alpha"}}));
  EXPECT_EQ(answer_of(run_invoke({"replay_setup", Json{{"file", vault_file.string()}}.dump()}, env)), expected_setup);
  EXPECT_EQ(answer_of(run_invoke({"replays"}, env)).size(), 2u);

  // Without a project folder the lists are empty and the download is refused.
  std::vector<std::pair<std::string, std::string>> nowhere = {{"TARN_PROJECT", (p.tmp() / "none").string()}};
  EXPECT_EQ(answer_of(run_invoke({"replays"}, nowhere)), Json::array());
  // Kept as a raw run, because answer_of would expect exit code 0 and the refusal is in the error
  // output.
  testing::Invocation refused = run_invoke({"online_replay_get", R"({"id": 77, "engine": "alpha"})"}, nowhere);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("The project folder was not found (set TARN_PROJECT to it)."), std::string::npos);
}

}  // namespace
}  // namespace tarn
