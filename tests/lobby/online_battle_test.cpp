// A whole online battle between two launchers, each its own command runner
// with its own project: host, join and launch through the fake server, the
// fake games meeting through the fake relay, the growing replays uploaded,
// the result posted, the replays stored in the vault and the lobby left.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/files.hpp"
#include "fakes/fake_game/fake_game.hpp"
#include "fakes/fake_live.hpp"
#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_relay.hpp"
#include "launch/launch_fixtures.hpp"
#include "server/signed.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::wait_until;

struct Launcher {
  testing::TempDir tmp;
  fs::path project;
  fs::path home;
  std::string token;
  int64_t id;
  fs::path messages;
  std::unique_ptr<testing::InvokeSession> runner;

  // SCRIPT is what this launcher's fake game plays once the launcher starts it.
  Launcher(fakes::FakeServer& server, fakes::FakeLobbies& world, const std::string& name, int64_t id,
           const std::vector<std::string>& script)
      : project(tmp.make_project("project")), home(tmp.mkdir("home")), token("token-" + name), id(id) {
    fakes::point_project_at(project, server);
    fakes::write_account(project, name, token, id);
    world.add_account(token, id, name);
    tmp.write("project/releases/play/VERSION.json", Json{{"build", "ui-36"}}.dump());
    std::string steps;
    for (const auto& step : script) steps += step + "\n";
    const fs::path script_file = tmp.write("script.txt", steps);
    messages = tmp.path() / "messages.jsonl";
    const fs::path program = testing::copy_fake_game(project / "bin" / ("game-" + name));
    Json manifest = testing::engine_manifest(
        "k", "Kestrune", "online",
        Json{{"args", {"--script", script_file.string(), "--messages", messages.string()}},
             {"cwd", (project / "play").string()}});
    manifest["exe"] = program.string();
    manifest["replays"] = {{"dir", "{project}/play/replays"}, {"ext", "VLDMReplay"}};
    manifest["saves"] = {{"dir", "{project}/saves"}, {"ext", "VLDMSaveGame"}};
    tmp.mkdir("project/play/replays");
    tmp.write("project/launcher/engines/k.json", manifest.dump(2));
    runner = std::make_unique<testing::InvokeSession>(std::vector<std::pair<std::string, std::string>>{
        {"TARN_PROJECT", project.string()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"TARN_SERVER", ""}});
  }

  Json call(const std::string& name, const Json& args = Json::object()) { return runner->call(name, args); }
  bool sees(const std::string& text, std::chrono::milliseconds within = 60s) {
    return wait_until([&] {
      const Json info = call("online_info");
      for (const auto& notice : info["chat"]) {
        if (notice["text"] == text) return true;
      }
      return false;
    }, within);
  }
  // The messages its game received with COMMAND, each one's arguments.
  std::vector<Json> received(const std::string& command) const {
    std::vector<Json> out;
    std::ifstream in(messages);
    for (std::string line; std::getline(in, line);) {
      auto value = parse_json(line);
      if (value && value->value("command", "") == command) out.push_back((*value)["args"]);
    }
    return out;
  }
  // Waits for the closing notice of a game and gives it.
  std::string game_end() {
    std::string over;
    wait_until([&] {
      const Json info = call("online_info");
      for (const auto& notice : info["chat"]) {
        std::string text = notice["text"];
        if (text.starts_with("The game is over") || text.starts_with("The online game ended") ||
            text.starts_with("Back in the lobby") || text.starts_with("Your game stopped unexpectedly")) {
          over = text;
        }
      }
      return !over.empty();
    }, 90s);
    return over;
  }
  // The datagram payloads its game received.
  std::vector<std::string> datagrams() const {
    std::vector<std::string> out;
    std::ifstream in(messages);
    for (std::string line; std::getline(in, line);) {
      auto value = parse_json(line);
      if (value && value->contains("udp")) out.push_back((*value)["udp"]);
    }
    return out;
  }
  std::string replay() const {
    std::ifstream in(project / "play/replays/battle.VLDMReplay", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The relay ticket the fake world hands PLAYER for LOBBY: both ids as 8 bytes each.
relay::Ticket ticket_of(int64_t player, uint64_t lobby) {
  relay::Ticket ticket{};
  for (int i = 0; i < 8; ++i) {
    ticket[7 - i] = static_cast<uint8_t>(static_cast<uint64_t>(player) >> (8 * i));
    ticket[15 - i] = static_cast<uint8_t>(lobby >> (8 * i));
  }
  return ticket;
}

// One fake server with its lobby world, and the relay it names.
struct BattleWorld {
  fakes::FakeServer server;
  fakes::FakeLobbies world{server};
  testing::FakeRelay relay;
  BattleWorld() {
    world.set_poll_cap(300ms);
    world.set_relay_port(relay.port());
  }
};

Json options() { return Json{{"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}}; }

// How two games start a battle together, as real ones do: the member calls
// the host until it answers (the host's game may not hold its port yet), and
// the host plays only once the member's game is in the battle too. Without
// that, a short battle can end and its lobby close before the member's game
// has begun, which rightly calls the member's start off.
std::vector<std::string> meet_as_host() {
  return {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["bind_udp", "$CreateLobby.1"])",
      R"(["send", "GameState", "Lobby"])",
      R"(["expect", "HostGame"])",
      R"(["expect_udp", "from-member"])",
      R"(["send", "GameState", "Launching"])",
      R"(["send_udp_until", "$udp.from", "from-host", "in-battle"])",
  };
}

std::vector<std::string> meet_as_member() {
  return {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["bind_udp", "$CreateLobby.1"])",
      R"(["send", "GameState", "Lobby"])",
      R"(["expect", "JoinGame"])",
      R"(["send_udp_until", "$JoinGame.0", "from-member", "from-host", "$JoinGame.0"])",
      R"(["send", "GameState", "Launching"])",
      R"(["send_udp", "$JoinGame.0", "in-battle"])",
  };
}

std::vector<std::string> then(std::vector<std::string> script, const std::vector<std::string>& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

// The host's and the member's games: they meet through the relay, grow the
// same replay (so whichever launcher's upload the store keeps must equal each
// game's file byte for byte) and report the result.
std::vector<std::string> host_script() {
  return then(meet_as_host(), {
                                  R"(["replay", "replays/battle.VLDMReplay", 30])",
                                  R"(["send", "GameResult", "1", "Victory", "Ardent"])",
                                  R"(["send", "GameResult", "2", "Defeat", "Brisk"])",
                                  R"(["send", "GameState", "Ended"])",
                                  R"(["exit", 0])",
                              });
}

// A member's game up to and into the battle: it meets the host and grows the replay.
std::vector<std::string> member_into_battle() {
  return then(meet_as_member(), {R"(["replay", "replays/battle.VLDMReplay", 30])"});
}

std::vector<std::string> member_script() {
  return then(member_into_battle(), {
                                        R"(["send", "GameResult", "1", "Victory", "Ardent"])",
                                        R"(["send", "GameState", "Ended"])",
                                        R"(["exit", 0])",
                                    });
}

// The host opens a lobby, the member joins it with its code, the relay knows
// both players' tickets, and the host launches: the launch's answer.
Json open_and_launch(testing::FakeRelay& relay, Launcher& host, Launcher& member) {
  Json config = options();
  config.update(Json{{"name", "Evening"}, {"map", "Twin Rivers"}, {"spots", 2}});
  Json hosted = host.call("online_host", {{"config", config}});
  EXPECT_EQ(hosted["ok"], true) << hosted;
  const uint64_t id = hosted["lobby"].is_object() ? hosted["lobby"].value("id", uint64_t{0}) : 0;
  Json join = options();
  join["code"] = hosted["lobby"]["code"];
  EXPECT_EQ(member.call("online_join", {{"config", join}})["ok"], true);
  relay.add_player(static_cast<uint32_t>(host.id), ticket_of(host.id, id));
  relay.add_player(static_cast<uint32_t>(member.id), ticket_of(member.id, id));
  return host.call("online_launch", {{"session", "GameConfig = {\n}\n"}, {"rev", 1}});
}

TEST(OnlineBattle, TwoLaunchersPlayABattleThroughTheRelay) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  Launcher host(server, world, "Ardent", 1, host_script());
  Launcher member(server, world, "Brisk", 2, member_script());

  Json launched = open_and_launch(relay, host, member);
  ASSERT_EQ(launched["ok"], true) << launched;
  const uint64_t id = launched["lobby"]["id"];
  const std::string game = "g" + std::to_string(id);
  EXPECT_EQ(launched["lobby"]["game"], game);

  for (Launcher* l : {&host, &member}) {
    EXPECT_TRUE(l->game_end().starts_with("The game is over: its replay is #")) << l->call("online_info");
    Json info = l->call("online_info");
    EXPECT_EQ(info["running"], false);
    EXPECT_EQ(info["member"], false);  // out of the lobby after a played battle
  }

  // The games met through the relay both ways (the member may have called more than once).
  const std::vector<std::string> to_host = host.datagrams();
  ASSERT_GE(to_host.size(), 2u);
  EXPECT_EQ(to_host.front(), "from-member");
  EXPECT_EQ(to_host.back(), "in-battle");
  EXPECT_EQ(member.datagrams(), std::vector<std::string>{"from-host"});
  // The live replay on the server is each game's, whole and ended.
  EXPECT_FALSE(host.replay().empty());
  EXPECT_EQ(host.replay(), member.replay());
  EXPECT_EQ(world.live_bytes(game), host.replay());
  EXPECT_TRUE(world.live_ended(game));
  auto live = server.requests_to("/api/v1/live/" + game);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back().param("end"), "1");
  // The result and the vault from each launcher, and each left the lobby.
  EXPECT_EQ(server.requests_to("/api/v1/games/" + game + "/result").size(), 2u);
  EXPECT_EQ(server.requests_to("/api/v1/replays").size(), 2u);
  EXPECT_EQ(server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").size(), 2u);
  // The game's thread tells its end and then ends: it may still be on its way out.
  EXPECT_TRUE(wait_until([&] { return testing::threads_named("tarn-online-", host.runner->pid()) == 0; }))
      << ::testing::PrintToString(testing::thread_names(host.runner->pid()));
}

// After a battle each launcher leaves the lobby last, and a server may hold
// that leave for seconds: by then the page is told the replay is in the
// vault, so the dock no longer says it is being sent.
TEST(OnlineBattle, TheReplaysEndIsToldWhileTheLeaveIsHeld) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  world.hold_leaves(true);
  Launcher host(server, world, "Ardent", 1, host_script());
  Launcher member(server, world, "Brisk", 2, member_script());
  Json launched = open_and_launch(relay, host, member);
  ASSERT_EQ(launched["ok"], true) << launched;

  const bool held = server.wait_for_holds(2, 90s);
  std::vector<Json> while_held;
  for (Launcher* l : {&host, &member}) while_held.push_back(l->call("online_info"));
  server.release();
  world.hold_leaves(false);
  ASSERT_TRUE(held) << host.call("online_info") << member.call("online_info");
  for (const Json& info : while_held) {
    EXPECT_EQ(info["running"], true) << info;
    EXPECT_EQ(info["battle"]["exited"], true) << info;
    EXPECT_EQ(info["battle"].value("replay", Json()), "in") << info;
  }
  for (Launcher* l : {&host, &member}) {
    EXPECT_TRUE(l->game_end().starts_with("The game is over: its replay is #")) << l->call("online_info");
  }
}

// Whether the notice list of L holds TEXT now.
bool has_notice(Launcher& l, const std::string& text) {
  const Json info = l.call("online_info");
  for (const auto& notice : info["chat"]) {
    if (notice["text"] == text) return true;
  }
  return false;
}

// A member whose game ends before the host's (a shorter battle, or a game
// killed mid-battle) leaves the lobby after reporting: its own leave is never
// read as the host removing it, nor told as someone else's departure.
TEST(OnlineBattle, AMemberWhoseGameEndsFirstIsNotToldItWasRemoved) {
  struct Ending {
    const char* how;
    std::vector<std::string> steps;
    std::string told;  // how the member's launcher tells the end, up to the replay's number
  };
  const Ending endings[] = {
      {"ends first",
       {R"(["send", "GameResult", "1", "Victory", "Ardent"])", R"(["send", "GameState", "Ended"])", R"(["exit", 0])"},
       "The game is over: its replay is #"},
      // No closing words and no result: a crash is never told as a normal end.
      {"killed mid-battle", {R"(["die"])"},
       "Your game stopped unexpectedly: it gave no result; its replay is #"},
  };
  for (const auto& [how, ending, told] : endings) {
    BattleWorld w;
    auto& [server, world, relay] = w;
    // The host plays on until the test's server notice reaches its game.
    std::vector<std::string> host = host_script();
    host.insert(std::find(host.begin(), host.end(), R"(["send", "GameResult", "1", "Victory", "Ardent"])"),
                R"(["expect", "KestruneNotice"])");
    Launcher ardent(server, world, "Ardent", 1, host);
    Launcher brisk(server, world, "Brisk", 2, then(member_into_battle(), ending));
    Json launched = open_and_launch(relay, ardent, brisk);
    ASSERT_EQ(launched["ok"], true) << how << ": " << launched;
    const uint64_t id = launched["lobby"]["id"];

    EXPECT_TRUE(brisk.game_end().starts_with(told)) << how << ": " << brisk.call("online_info");
    EXPECT_TRUE(ardent.sees("Brisk left")) << how;
    EXPECT_EQ(ardent.call("online_info")["running"], true) << how;
    world.inject(id, "notice", nullptr, "the host plays on");
    EXPECT_TRUE(ardent.game_end().starts_with("The game is over: its replay is #")) << how << ": " << ardent.call("online_info");

    for (Launcher* l : {&ardent, &brisk}) {
      EXPECT_FALSE(has_notice(*l, "The host removed you from the lobby.")) << how << ": " << l->call("online_info");
      EXPECT_EQ(l->call("online_info")["member"], false) << how;
    }
    EXPECT_FALSE(has_notice(brisk, "Brisk left")) << how;
    EXPECT_EQ(server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").size(), 2u) << how;
  }
}

// The player leaves while its game, its battle over, still shows the end:
// the leave closes the game, and the result goes to the server all the same,
// however slowly the server answers it.
TEST(OnlineBattle, APlayerWhoLeavesAsTheBattleEndsStillReportsTheResult) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  Launcher ardent(server, world, "Ardent", 1, host_script());
  Launcher brisk(server, world, "Brisk", 2,
                 then(member_into_battle(), {R"(["send", "GameResult", "1", "Victory", "Ardent"])",
                                            R"(["send", "GameResult", "2", "Defeat", "Brisk"])",
                                            R"(["send", "GameState", "Ended"])", R"(["sleep", 60000])"}));
  server.on_match("POST", R"(/api/v1/games/([^/]+)/result)", [](const fakes::FakeRequest&) {
    fakes::FakeResponse slow = fakes::FakeResponse::json(Json{{"status", "done"}, {"rated", true}});
    slow.delay = 1500ms;
    return slow;
  });
  Json launched = open_and_launch(relay, ardent, brisk);
  ASSERT_EQ(launched["ok"], true) << launched;
  const std::string game = "g" + launched["lobby"]["id"].dump();

  ASSERT_TRUE(wait_until([&] {
    const Json lines = brisk.call("online_info")["lines"];
    return std::find(lines.begin(), lines.end(), Json("The game has ended")) != lines.end();
  }, 60s)) << brisk.call("online_info");
  EXPECT_EQ(brisk.call("online_leave"), (Json{{"ok", true}}));
  EXPECT_TRUE(brisk.game_end().starts_with("The game is over")) << brisk.call("online_info");

  std::vector<fakes::FakeRequest> from_brisk;
  for (const auto& posted : server.requests_to("/api/v1/games/" + game + "/result")) {
    if (posted.bearer() == brisk.token) from_brisk.push_back(posted);
  }
  ASSERT_EQ(from_brisk.size(), 1u);
  EXPECT_EQ(from_brisk[0].json().value_or(Json::object())["results"].size(), 2u);
  const Json lines = brisk.call("online_info")["lines"];
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), Json("The result is in: a rated game")) != lines.end()) << lines;
  EXPECT_TRUE(ardent.game_end().starts_with("The game is over")) << ardent.call("online_info");
}

// A game that reports its last words and is gone at once: a stream of
// messages the launcher passes over, then the results and "Ended", all in one
// write, the link closed, the program ended. Its exit reaches the launcher
// well before the reader is through with what it wrote.
std::vector<std::string> quick_script(std::vector<std::string> meeting, const std::string& results) {
  return then(std::move(meeting), {
                                      R"(["replay", "replays/battle.VLDMReplay", 10])",
                                      R"(["burst", [2000, "Unheard", "x"], )" + results + R"(, ["GameState", "Ended"]])",
                                      R"(["close"])",
                                      R"(["exit", 0])",
                                  });
}

TEST(OnlineBattle, QuickBattlesOneAfterAnotherLoseNoResult) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  const std::string both = R"(["GameResult", "1", "Victory", "Ardent"], ["GameResult", "2", "Defeat", "Brisk"])";
  Launcher host(server, world, "Ardent", 1, quick_script(meet_as_host(), both));
  Launcher member(server, world, "Brisk", 2, quick_script(meet_as_member(), both));
  constexpr int kBattles = 20;
  for (int battle = 0; battle < kBattles; ++battle) {
    Json launched = open_and_launch(relay, host, member);
    ASSERT_EQ(launched["ok"], true) << battle << ": " << launched;
    const uint64_t id = launched["lobby"]["id"];

    for (Launcher* l : {&host, &member}) {
      ASSERT_TRUE(l->game_end().starts_with("The game is over")) << battle << ": " << l->call("online_info");
      const Json lines = l->call("online_info")["lines"];
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), Json("The game has ended")) != lines.end())
          << battle << ": " << lines;
    }
    auto results = server.requests_to("/api/v1/games/g" + std::to_string(id) + "/result");
    ASSERT_EQ(results.size(), 2u) << battle;
    for (const auto& posted : results) EXPECT_EQ(posted.json().value_or(Json::object())["results"].size(), 2u) << battle;
  }
}

TEST(OnlineBattle, ASavedOnlineGameResumesWithTheSameSeats) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  Launcher host(server, world, "Ardent", 1, host_script());
  Launcher member(server, world, "Brisk", 2, member_script());
  const std::string save_bytes = "VLDM save: turn 412";
  const fs::path save = host.tmp.write("project/saves/Battle.VLDMSaveGame", save_bytes);
  host.tmp.write("project/saves/Battle.VLDMSaveGame.tarn.json",
                 dump_pretty(Json{{"build", "ui-36"}, {"format", 1}, {"lobby", "Friday 2v2"}, {"map", "Twin Rivers"},
                                  {"name", "Turn 412"}, {"seats", Json::array({Json::object(), Json::object()})}}));

  Json config = options();
  config.update(Json{{"file", save.string()}, {"name", ""}, {"locked", false}});
  Json resumed = host.call("online_resume", {{"config", config}});
  ASSERT_EQ(resumed["ok"], true) << resumed;
  EXPECT_EQ(resumed["lobby"]["name"], "Friday 2v2 (resumed)");
  const uint64_t id = resumed["lobby"]["id"];
  EXPECT_EQ(world.save(id), save_bytes);
  Json join = options();
  join["code"] = resumed["lobby"]["code"];
  ASSERT_EQ(member.call("online_join", {{"config", join}})["ok"], true);
  relay.add_player(1, ticket_of(1, id));
  relay.add_player(2, ticket_of(2, id));

  // Both take their seats back; the page's text is replaced by the save's own set-up.
  Json slots = Json::array({Json{{"kind", "player"}, {"spot", 1}, {"user", 1}, {"team", 0}},
                            Json{{"kind", "player"}, {"spot", 2}, {"user", 2}, {"team", 1}}});
  ASSERT_EQ(host.call("online_change", {{"op", {{"slots", slots}}}, {"mine", false}})["ok"], true);
  Json launched = host.call("online_launch", {{"session", "GameConfig = {}\n"}, {"rev", 2}});
  ASSERT_EQ(launched["ok"], true) << launched;
  for (Launcher* l : {&host, &member}) {
    EXPECT_TRUE(l->game_end().starts_with("The game is over: its replay is #")) << l->call("online_info");
  }

  const fs::path host_save = fs::weakly_canonical(save);
  ASSERT_EQ(host.received("TARNResumeFile").size(), 1u);
  const std::string digest = host.received("TARNResumeFile")[0][1];
  EXPECT_EQ(digest, bytes_sha256(save_bytes));
  EXPECT_EQ(host.received("TARNResumeFile")[0][0], host_save.string());
  ASSERT_EQ(host.received("TARNSetup").size(), 1u);
  const std::string setup = host.received("TARNSetup")[0][0];
  EXPECT_TRUE(setup.starts_with("-- Written by the Velm 64 launcher: a saved online game resumed.\n")) << setup;
  EXPECT_NE(setup.find("  TARNResume = { File = '" + host_save.string() + "', Seats = {\n    ['1'] = '1',\n    ['2'] = '2',\n"),
            std::string::npos) << setup;

  // The member fetched the save once, checked its SHA-256 and handed it to its game.
  const fs::path fetched = member.project / "saves/Online" / ("Turn 412 " + digest.substr(0, 8) + ".VLDMSaveGame");
  std::ifstream in(fetched, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), save_bytes);
  EXPECT_TRUE(fs::exists(fetched.string() + ".tarn.json"));
  ASSERT_EQ(member.received("TARNResumeFile").size(), 1u);
  EXPECT_EQ(member.received("TARNResumeFile")[0], Json::array({fetched.string(), digest}));
  auto downloads = server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/save");
  ASSERT_EQ(downloads.size(), 2u);  // the host's upload, the member's fetch
  EXPECT_EQ(downloads[1].method, "GET");
  EXPECT_EQ(downloads[1].bearer(), member.token);
}

TEST(OnlineBattle, APlayerWhoLeftComesBackIntoTheRunningBattle) {
  BattleWorld w;
  auto& [server, world, relay] = w;
  Launcher host(server, world, "Ardent", 1, host_script());
  // Its game catches up, and its battle ends as a game's does: with its closing words.
  Launcher member(server, world, "Brisk", 2, {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "KestruneRejoin"])",
      R"(["send", "GameState", "Ended"])",
      R"(["exit", 0])",
  });
  const uint64_t id = world.open_battle(host.token, {member.token}, "Evening", "Twin Rivers", "g-77");
  fakes::FakeLive live(server, member.token);
  live.set_bytes("g-77", std::string(5000, 'r'));
  relay.add_player(2, ticket_of(2, id));
  ASSERT_TRUE(api_call_signed(member.project, "POST", "/api/v1/lobbies/" + std::to_string(id) + "/leave"));

  Json list = member.call("online_rejoinable");
  EXPECT_EQ(list, (Json{{"ok", true},
                        {"battles", {{{"id", id}, {"name", "Evening"}, {"map", "Twin Rivers"}, {"players", 1}}}}}));
  EXPECT_EQ(member.call("online_rejoin", {{"id", id}, {"config", options()}}), (Json{{"ok", true}}));
  EXPECT_EQ(member.call("online_rejoin", {{"id", id}, {"config", options()}}),
            (Json{{"ok", false}, {"error", "An online game is already running here. Close it first."}}));
  EXPECT_TRUE(member.sees("The battle is over for you")) << member.call("online_info");
  EXPECT_EQ(member.call("online_info")["running"], false);

  // The game caught up from the server's replay, kept beside the engine's replays.
  const fs::path replay = member.project / "play/replays/rejoin-g77.VLDMReplay";
  ASSERT_EQ(member.received("KestruneRejoin").size(), 1u);
  EXPECT_EQ(member.received("KestruneRejoin")[0][0], replay.string());
  std::ifstream in(replay, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(5000, 'r'));
  auto rejoins = server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/rejoin");
  ASSERT_EQ(rejoins.size(), 1u);
  EXPECT_EQ(rejoins[0].json(), (Json{{"version", "ui-36"}}));
}

}  // namespace
}  // namespace tarn
