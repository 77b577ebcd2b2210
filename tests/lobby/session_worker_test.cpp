// Whole runs of the session worker: real fake-game programs speaking the
// lobby protocol, the fake relay on 127.0.0.1 and the fake server's lobby
// world, with the worker's waits shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "fakes/fake_game/fake_game.hpp"
#include "fakes/fake_live.hpp"
#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_relay.hpp"
#include "fakes/fake_server.hpp"
#include "lobby/session_channel.hpp"
#include "lobby/session_worker.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;

// Status lines of one run, read while the run goes on.
class LineLog {
 public:
  StatusSink sink() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool has(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool wait_for(const std::string& line, std::chrono::milliseconds deadline = 20s) const {
    return testing::wait_until([&] { return has(line); }, deadline);
  }
  bool has_start(const std::string& start) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); });
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

struct Player {
  std::string token;
  int64_t id;
  std::string name;
  std::array<uint8_t, 16> ticket;
};

const Player kArdent{"token-ardent", 1, "Ardent", {0xA1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const Player kBrisk{"token-brisk", 2, "Brisk", {0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// One player's game: its script, the messages it received, its folder.
struct GameSeat {
  std::filesystem::path program;
  std::filesystem::path script;
  std::filesystem::path messages;
  std::filesystem::path folder;

  std::vector<Json> received() const {
    std::vector<Json> out;
    std::ifstream in(messages);
    for (std::string line; std::getline(in, line);) {
      if (auto value = parse_json(line)) out.push_back(*value);
    }
    return out;
  }
  std::vector<Json> received(const std::string& command) const {
    std::vector<Json> out;
    for (const Json& message : received()) {
      if (message.value("command", "") == command) out.push_back(message);
    }
    return out;
  }
  // Whether a process of this game's own program copy still runs.
  bool running() const {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
      if (!link_ec && exe == program) return true;
    }
    return false;
  }
};

class SessionWorld {
 public:
  fakes::FakeServer server;
  fakes::FakeLobbies world{server};
  testing::FakeRelay relay;
  testing::TempDir tmp;
  uint64_t lobby_id = 0;
  SessionTimings timings;

  SessionWorld() {
    world.set_relay_port(relay.port());
    world.set_poll_cap(200ms);
    for (const Player* player : {&kArdent, &kBrisk}) {
      world.add_account(player->token, player->id, player->name);
      relay.add_player(static_cast<uint32_t>(player->id), player->ticket);
    }
    lobby_id = world.open_battle(kArdent.token, {kBrisk.token}, "Evening", "Twin Rivers", "g-77");
    timings.close_grace = 400ms;
    timings.catch_up = 1500ms;
    timings.poll_retry = 50ms;
    timings.poll_retry_long = 50ms;
  }

  GameSeat seat(const Player& player, const std::vector<std::string>& script) {
    GameSeat seat;
    seat.folder = tmp.path() / player.name;
    seat.program = testing::copy_fake_game(seat.folder / "bin" / ("game-" + player.name));
    std::string text;
    for (const auto& step : script) text += step + "\n";
    seat.script = tmp.write(player.name + "/script.txt", text);
    seat.messages = seat.folder / "messages.jsonl";
    std::filesystem::create_directories(seat.folder / "play" / "replays");
    return seat;
  }

  SessionInputs inputs(const Player& player, SessionParams params, const GameSeat& seat, LineLog& log,
                       Json lobby = nullptr) {
    SessionInputs in;
    in.agent = *api_agent(server.url(), "");
    in.token = player.token;
    in.params = std::move(params);
    in.lobby = lobby.is_null() ? world.lobby(lobby_id) : lobby;
    in.ticket = player.ticket;
    in.you = Json{{"id", player.id}, {"name", player.name}};
    in.plan.program = seat.program;
    in.plan.args = {"--script", seat.script.string(), "--messages", seat.messages.string()};
    in.plan.mod_switches = {"--", "/kestrunemuted", "Quiet"};
    in.plan.cwd = seat.folder / "play";
    in.plan.replays = seat.folder / "play" / "replays";
    in.stop = make_stop_flag();
    in.build = "ui-36";
    in.status = log.sink();
    return in;
  }

  std::future<Result<SessionResult>> start(SessionInputs in) {
    return std::async(std::launch::async,
                      [in = std::move(in), timings = timings]() mutable { return run_online_session(std::move(in), timings); });
  }

  // The "results" of each result request the server got, in order.
  std::vector<Json> posted_results() const {
    std::vector<Json> out;
    for (const auto& request : server.requests_to("/api/v1/games/g-77/result")) {
      out.push_back(request.json().value_or(Json::object())["results"]);
    }
    return out;
  }

  std::vector<std::string> cancels() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests_to("/api/v1/lobbies/" + std::to_string(lobby_id) + "/cancel")) {
      out.push_back(request.json().value_or(Json::object()).value("why", ""));
    }
    return out;
  }
};

// A result list of army 1 alone, as the server receives it.
Json army_one(const std::string& result, const std::string& name) {
  return Json::array({Json{{"army", 1}, {"result", result}, {"seq", 1}, {"name", name}}});
}

Result<SessionResult> finish(std::future<Result<SessionResult>>& run, std::chrono::seconds within = 60s) {
  if (run.wait_for(within) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    std::abort();  // a run that hangs would hang the whole test program
  }
  return run.get();
}

TEST(SessionWorker, HostAndMemberPlayABattleThroughTheRelay) {
  SessionWorld w;
  GameSeat host = w.seat(kArdent, {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["bind_udp", "$CreateLobby.1"])",
      R"(["send", "GameState", "Lobby"])",
      R"(["expect", "HostGame"])",
      R"(["expect_udp", "from-member"])",
      R"(["send", "GameState", "Launching"])",
      R"(["send_udp_until", "$udp.from", "from-host", "in-battle"])",
      R"(["replay", "replays/host.VLDMReplay", 30])",
      R"(["send", "GameResult", "1", "Victory", "Ardent"])",
      R"(["send", "GameResult", "2", "Defeat", "Brisk"])",
      R"(["send", "GameState", "Ended"])",
      R"(["send_udp", "$udp.from", "over"])",
      R"(["exit", 0])",
  });
  // The member's game plays on until the host's says the battle is over.
  GameSeat member = w.seat(kBrisk, {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["bind_udp", "$CreateLobby.1"])",
      R"(["send", "GameState", "Lobby"])",
      R"(["expect", "JoinGame"])",
      R"(["send_udp_until", "$JoinGame.0", "from-member", "from-host", "$JoinGame.0"])",
      R"(["send", "GameState", "Launching"])",
      R"(["send_udp", "$JoinGame.0", "in-battle"])",
      R"(["replay", "replays/member.VLDMReplay", 20])",
      R"(["expect_udp", "over"])",
      R"(["send", "GameResult", "1", "Victory", "Ardent"])",
      R"(["send", "GameState", "Ended"])",
      R"(["exit", 0])",
  });
  LineLog host_log, member_log;
  auto host_run = w.start(w.inputs(kArdent, SessionHost{"GameConfig = {}\n", "Twin Rivers", "Evening"}, host, host_log));
  // The member's game speaks first on the relay, once the host's game holds its port.
  ASSERT_TRUE(host_log.wait_for("Waiting for every player's game to connect"));
  auto member_run = w.start(w.inputs(kBrisk, SessionJoin{}, member, member_log));

  Result<SessionResult> hosted = finish(host_run);
  Result<SessionResult> joined = finish(member_run);
  ASSERT_TRUE(hosted) << hosted.error();
  ASSERT_TRUE(joined) << joined.error();

  // What each game was told, in order.
  auto commands = [](const GameSeat& seat) {
    std::vector<std::string> out;
    for (const Json& m : seat.received()) {
      if (m.contains("command")) out.push_back(m["command"]);
    }
    return out;
  };
  EXPECT_EQ(commands(host), (std::vector<std::string>{"CreateLobby", "TARNSetup", "HostGame"}));
  EXPECT_EQ(commands(member), (std::vector<std::string>{"CreateLobby", "JoinGame"}));
  Json create = host.received("CreateLobby").at(0)["args"];
  EXPECT_EQ(create[0], 1);
  EXPECT_EQ(create[2], "Ardent");
  EXPECT_EQ(create[3], 1);
  EXPECT_EQ(create[4], 1);
  EXPECT_EQ(host.received("HostGame").at(0)["args"], Json::array({"Twin Rivers", "Evening"}));
  Json join = member.received("JoinGame").at(0)["args"];
  EXPECT_TRUE(join[0].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(join[1], "Ardent");
  EXPECT_EQ(join[2], 1);

  // Datagrams both ways, each game's framed as type 3 for the relay.
  EXPECT_GE(w.relay.received_of_type(relay::DatagramType::ToPlayer).size(), 2u);
  bool host_got = false, member_got = false;
  for (const Json& m : host.received()) host_got |= m.value("udp", "") == "from-member";
  for (const Json& m : member.received()) member_got |= m.value("udp", "") == "from-host";
  EXPECT_TRUE(host_got);
  EXPECT_TRUE(member_got);

  // The host's status lines, as the player reads them.
  std::vector<std::string> lines = host_log.lines();
  // The member leaves once its own game ends, which may come before or after
  // the host's game closes, or after the host's worker has ended: its
  // departure is not one of the host's steps, and is told at most once.
  EXPECT_LE(std::erase(lines, "Brisk left"), 1u) << ::testing::PrintToString(host_log.lines());
  const std::vector<std::string> expected_head{"The game is starting", "Waiting for every player's game to connect",
                                               "The battle has begun", "The game has ended"};
  ASSERT_GE(lines.size(), 8u) << ::testing::PrintToString(lines) << ::testing::PrintToString(member_log.lines());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected_head);
  EXPECT_TRUE(lines[4].starts_with("The game closed; the relay carried ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("The live replay is complete on the server (")) << lines[5];
  EXPECT_EQ(lines[6], "The result is in: a rated game");
  EXPECT_TRUE(lines[7].starts_with("The replay is in the vault (#")) << lines[7];
  EXPECT_TRUE(member_log.has("Connecting to Ardent's game"));
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kArdent.token), std::string::npos);
    EXPECT_EQ(line.find("a1010203"), std::string::npos);
  }

  // The end of the battle on the server: launched (host only), results, vault, leave.
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(w.lobby_id) + "/launched").size(), 1u);
  auto results = w.server.requests_to("/api/v1/games/g-77/result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(w.server.requests_to("/api/v1/replays").size(), 2u);
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(w.lobby_id) + "/leave").size(), 2u);
  EXPECT_TRUE(w.world.live_ended("g-77"));
  EXPECT_TRUE(hosted->battle_begun);
  EXPECT_EQ(hosted->exit_code, 0);
  EXPECT_TRUE(hosted->vault_replay);
  EXPECT_FALSE(hosted->call_off_reason);
  EXPECT_TRUE(w.cancels().empty());
}


TEST(SessionWorker, SetUpFailuresEndTheRunWithTheirText) {
  struct Case {
    std::string name;
    std::function<void(SessionWorld&, SessionInputs&)> arrange;
    std::string error;
    size_t requests;  // to the server, all told
  };
  const Case cases[] = {
      {"no lobby id", [](SessionWorld&, SessionInputs& in) { in.lobby.erase("id"); },
       "the server's answer has no lobby", 0},
      {"fractional own id", [](SessionWorld&, SessionInputs& in) { in.you["id"] = 1.5; },
       "the server's answer has no player", 0},
      {"info refused",
       [](SessionWorld& w, SessionInputs&) { w.server.answer("GET", "/api/v1/info", FakeResponse::error(503, "Relay maintenance.")); },
       "Relay maintenance.", 1},
      {"no relay port", [](SessionWorld& w, SessionInputs&) { w.world.set_relay_port(nullptr); },
       "the server names no relay port", 1},
      {"relay port 0", [](SessionWorld& w, SessionInputs&) { w.world.set_relay_port(0); },
       "the server names no relay port", 1},
      {"relay port past 65535", [](SessionWorld& w, SessionInputs&) { w.world.set_relay_port(65536); },
       "the server names no relay port", 1},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    LineLog log;
    GameSeat seat = w.seat(kBrisk, {R"(["exit", 0])"});
    SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
    c.arrange(w, in);
    auto run = w.start(std::move(in));
    Result<SessionResult> result = finish(run);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(w.server.request_count(), c.requests) << c.name;
  }
}

TEST(SessionWorker, AGameThatCannotStartIsCalledOffExceptOnAReturn) {
  for (bool rejoin : {false, true}) {
    SessionWorld w;
    LineLog log;
    GameSeat seat = w.seat(kBrisk, {});
    fakes::FakeLive live(w.server, kBrisk.token);
    live.set_bytes("g-77", std::string(5000, 'r'));
    SessionParams params = SessionJoin{};
    if (rejoin) params = SessionRejoin{seat.folder / "rejoin.VLDMReplay"};
    SessionInputs in = w.inputs(kBrisk, params, seat, log);
    in.plan.program = seat.folder / "no-such-game";
    auto run = w.start(std::move(in));
    Result<SessionResult> result = finish(run);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Brisk's game could not be started: ")) << result.error();
    EXPECT_EQ(w.cancels(), rejoin ? std::vector<std::string>{} : std::vector<std::string>{result.error()});
  }
}

TEST(SessionWorker, AGameThatNeverConnectsIsKilledWithItsTreeAndCalledOff) {
  SessionWorld w;
  w.timings.accept = 600ms;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {R"(["never_connect"])"});
  auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
  Result<SessionResult> result = finish(run);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the game didn't connect to the launcher: the game didn't connect");
  EXPECT_EQ(w.cancels(), std::vector<std::string>{"Brisk's game didn't connect to its launcher."});
  EXPECT_FALSE(seat.running());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"The game is starting"});
}

TEST(SessionWorker, ACallOffSendsExitOnceKeepsTheFirstReasonAndKillsAGameThatStays) {
  SessionWorld w;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["ignore_exit"])",
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["send", "TARNProblem", "The map is missing"])",
      R"(["send", "TARNProblem", "Still missing"])",
      R"(["sleep", 60000])",
  });
  auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->call_off_reason, "The map is missing");
  EXPECT_FALSE(result->exit_code);  // killed: no exit code
  EXPECT_FALSE(result->battle_begun);
  EXPECT_EQ(seat.received("Exit").size(), 1u) << ::testing::PrintToString(log.lines());
  // Each problem is posted; the server's own "cancelled" answer to the first
  // comes back through the events poll and changes nothing.
  EXPECT_EQ(w.cancels(), (std::vector<std::string>{"The map is missing", "Still missing"}));
  EXPECT_TRUE(log.has("Closing the game: back to the lobby"));
  EXPECT_TRUE(log.has("Closing the game"));
  EXPECT_FALSE(seat.running());
}

TEST(SessionWorker, LeavingBeforeTheBattleKillsTheGameTreeAndSaysWhoLeft) {
  SessionWorld w;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["grandchild", 60000])",
      R"(["send", "GameState", "Lobby"])",
      R"(["sleep", 60000])",
  });
  SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
  StopFlag stop = in.stop;
  auto run = w.start(std::move(in));
  ASSERT_TRUE(log.wait_for("Connecting to Ardent's game"));
  stop->store(true);
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->call_off_reason, "Brisk left the start.");
  EXPECT_EQ(w.cancels(), std::vector<std::string>{"Brisk left the start."});
  EXPECT_TRUE(seat.received("Exit").empty());  // leaving kills at once
  EXPECT_TRUE(testing::wait_until([&] { return !seat.running(); }, 5s));
}

TEST(SessionWorker, ALostLinkLeavesTheRunWaitingForTheGamesExit) {
  SessionWorld w;
  w.timings.counters_every = 200ms;
  w.relay.set_answer(false);
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Idle"])",
      R"(["expect", "CreateLobby"])",
      R"(["cut_frame"])",
      R"(["sleep", 700])",
      R"(["exit", 7])",
  });
  auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 7) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(result->call_off_reason, "Brisk's game closed before the battle.");
  EXPECT_EQ(w.cancels(), std::vector<std::string>{"Brisk's game closed before the battle."});
  EXPECT_TRUE(log.has("The game closed; the relay carried 0 packets out and 0 in"));
  // The quiet wait in between shows the relay's counters.
  EXPECT_TRUE(log.has("The relay: 0 packets out, 0 in (the relay hasn't answered)"));
}

TEST(SessionWorker, AReplayWhoseEndTheServerRefusedIsNotCalledComplete) {
  SessionWorld w;
  w.timings.upload.idle = 50ms;
  w.server.on_match("POST", R"(/api/v1/live/([^/]+))", [](const fakes::FakeRequest& request) {
    if (request.param("end") == "1") return FakeResponse::error(503, "Live store full.");
    return FakeResponse::json(Json{{"have", request.body.size()}});
  });
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Launching"])",
      R"(["replay", "replays/member.VLDMReplay", 30])",
      R"(["sleep", 600])",
      R"(["send", "GameState", "Ended"])",
      R"(["exit", 0])",
  });
  auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  bool incomplete = false;
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("The live replay is complete")) << line;
    incomplete |= line.starts_with("The live replay on the server is incomplete (");
  }
  EXPECT_TRUE(incomplete) << ::testing::PrintToString(log.lines());
}

// The game's last words and its exit race each other to the worker: many
// messages the worker passes over, then the result and "Ended", all in one
// write, the link closed and the game gone at once. The exit is seen long
// before the reader is through; nothing the game said may be lost.
TEST(SessionWorker, AGameThatExitsRightAfterItsLastWordsLosesNoneOfThem) {
  constexpr int kRuns = 8;
  for (int run_no = 0; run_no < kRuns; ++run_no) {
    SessionWorld w;
    // The link ends with the game, so reading on after the exit ends with it:
    // the bound for a link held open by what the game left behind must not cut
    // a busy machine's reading of the burst short.
    w.timings.finish_reading = 60s;
    LineLog log;
    GameSeat seat = w.seat(kBrisk, {
        R"(["send", "GameState", "Launching"])",
        R"(["burst", [3000, "Unheard", "x"], ["GameResult", "1", "Victory", "Ardent"], ["GameState", "Ended"]])",
        R"(["close"])",
        R"(["exit", 0])",
    });
    auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
    Result<SessionResult> result = finish(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(log.has("The game has ended")) << "run " << run_no << ": " << ::testing::PrintToString(log.lines());
    EXPECT_EQ(w.posted_results(), std::vector<Json>{army_one("victory", "Ardent")}) << "run " << run_no;
  }
}

// A busy machine may get to the game's reader long after the game has
// exited: what the game wrote before its exit is all handled all the same,
// however late it is read. The reader is held from the game's first message
// until the run has gone on past the game's exit (or, when it rightly waits,
// for several times the bound on reading after the exit).
TEST(SessionWorker, WhatTheGameWroteBeforeItsExitIsHandledHoweverLateItIsRead) {
  SessionWorld w;
  w.timings.finish_reading = 100ms;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Launching"])",
      R"(["send", "GameResult", "1", "Victory", "Brisk"])",
      R"(["send", "GameState", "Ended"])",
      R"(["exit", 0])",
  });
  SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
  auto held = std::make_shared<std::once_flag>();
  in.before_game_message = [&log, held] {
    std::call_once(*held, [&] { (void)testing::wait_until([&] { return log.has_start("The game closed; "); }, 2s); });
  };
  auto run = w.start(std::move(in));
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->battle_begun) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(result->call_off_reason);
  EXPECT_TRUE(log.has("The game has ended"));
  EXPECT_TRUE(w.cancels().empty());
  EXPECT_EQ(w.posted_results(), std::vector<Json>{army_one("victory", "Brisk")});
}

// A process the game left behind holds the link open after the game's exit:
// the run reads on no longer than its bound, and what came before is handled.
TEST(SessionWorker, ALinkHeldOpenAfterTheGamesExitIsReadForABoundedTime) {
  SessionWorld w;
  w.timings.finish_reading = 300ms;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Launching"])",
      R"(["grandchild", 60000])",
      R"(["send", "GameResult", "1", "Victory", "Brisk"])",
      R"(["send", "GameState", "Ended"])",
      R"(["exit", 0])",
  });
  auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
  // Far inside the minute the left-behind process holds the link.
  const bool ended = run.wait_for(30s) == std::future_status::ready;
  for (const Json& record : seat.received()) {
    if (record.contains("grandchild")) ::kill(static_cast<pid_t>(record["grandchild"].get<int64_t>()), SIGKILL);
  }
  ASSERT_TRUE(ended) << "the run waited for the link held open";
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->battle_begun);
  EXPECT_TRUE(log.has("The game has ended")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(w.posted_results(), std::vector<Json>{army_one("victory", "Brisk")});
}

// A live replay under a kilobyte is told as 1 KB, not as 0 KB.
TEST(SessionWorker, ASmallLiveReplayIsToldInWholeKilobytesNeverZero) {
  struct Case {
    const char* name;
    bool end_refused;
    std::string line;
  };
  const Case cases[] = {
      {"its end taken", false, "The live replay is complete on the server (1 KB)"},
      {"its end refused", true, "The live replay on the server is incomplete (1 KB): its end didn't reach the server"},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    w.timings.upload.idle = 50ms;
    if (c.end_refused) {
      w.server.on_match("POST", R"(/api/v1/live/([^/]+))", [](const fakes::FakeRequest& request) {
        if (request.param("end") == "1") return FakeResponse::error(503, "Live store full.");
        return FakeResponse::json(Json{{"have", request.body.size()}});
      });
    }
    LineLog log;
    // The game plays on until some of its replay is on the server.
    const std::filesystem::path go = w.tmp.path() / "go";
    GameSeat seat = w.seat(kBrisk, {
        R"(["send", "GameState", "Launching"])",
        R"(["replay", "replays/member.VLDMReplay", 10])",
        Json::array({"wait_file", go.string()}).dump(),
        R"(["send", "GameState", "Ended"])",
        R"(["exit", 0])",
    });
    auto run = w.start(w.inputs(kBrisk, SessionJoin{}, seat, log));
    EXPECT_TRUE(testing::wait_until([&] {
      for (const auto& request : w.server.requests_to("/api/v1/live/g-77")) {
        if (!request.body.empty()) return true;
      }
      return false;
    }, 30s)) << c.name;
    w.tmp.write("go", "");
    Result<SessionResult> result = finish(run);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    const auto size = std::filesystem::file_size(seat.folder / "play" / "replays" / "member.VLDMReplay");
    ASSERT_GT(size, 0u) << c.name;
    ASSERT_LT(size, 1024u) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << ::testing::PrintToString(log.lines());
  }
}

// How the battle's game ended: with its closing words, or stopped mid-battle
// without them (killed, crashed, or gone with a code of its own), or closed
// by the player's leave. Only the second is told as a game that stopped
// unexpectedly, with what of the battle reached the server.
TEST(SessionWorker, AGameThatStopsMidBattleWithoutItsClosingWordsIsToldApart) {
  struct Case {
    const char* name;
    std::vector<std::string> ending;
    bool leave;  // the player leaves once the battle has begun
    bool unexpected;
    bool result_in;
    bool answer_held;  // the server holds back its answer to the result
  };
  const Case cases[] = {
      {"ended as it said", {R"(["send", "GameResult", "1", "Victory", "Ardent"])", R"(["send", "GameState", "Ended"])",
                            R"(["exit", 0])"}, false, false, true, false},
      {"killed mid-battle", {R"(["die"])"}, false, true, false, false},
      {"its result sent, then gone with an error", {R"(["send", "GameResult", "1", "Victory", "Ardent"])",
                                                    R"(["exit", 3])"}, false, true, true, false},
      {"its result sent, then killed; the result's answer held",
       {R"(["send", "GameResult", "1", "Victory", "Ardent"])", R"(["die"])"}, false, true, false, true},
      {"closed by the player's leave", {R"(["sleep", 60000])"}, true, false, false, false},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    if (c.answer_held) {
      FakeResponse held = FakeResponse::json(Json{{"status", "done"}});
      held.delay = 120s;  // cut short when the server stops
      w.server.answer("POST", "/api/v1/games/g-77/result", held);
    }
    LineLog log;
    std::vector<std::string> script = {R"(["send", "GameState", "Launching"])",
                                       R"(["replay", "replays/battle.VLDMReplay", 10])"};
    script.insert(script.end(), c.ending.begin(), c.ending.end());
    GameSeat seat = w.seat(kBrisk, script);
    SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
    if (c.answer_held) {
      ApiTimeouts quicker;
      quicker.read = 3s;
      in.agent = *api_agent(w.server.url(), "", quicker);
    }
    StopFlag stop = in.stop;
    auto run = w.start(std::move(in));
    if (c.leave) {
      ASSERT_TRUE(log.wait_for("The battle has begun")) << c.name;
      stop->store(true);
    }
    Result<SessionResult> result = finish(run);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_TRUE(result->battle_begun) << c.name;
    EXPECT_EQ(result->stopped_unexpectedly, c.unexpected) << c.name << ": " << ::testing::PrintToString(log.lines());
    EXPECT_EQ(result->result_in, c.result_in) << c.name;
    // A result that went out whole is not told as one that never reached the server.
    EXPECT_EQ(result->result_unanswered, c.answer_held) << c.name << ": " << ::testing::PrintToString(log.lines());
    // The replay the game wrote before it stopped still went to the vault (a leave sends none).
    EXPECT_EQ(result->vault_replay.has_value(), !c.leave) << c.name << ": " << ::testing::PrintToString(log.lines());
  }
}

// A game that sends without end and reads nothing fills the link; the worker
// must still see the player leave and end the game.
TEST(SessionWorker, AGameThatFloodsAndNeverReadsIsStillClosedOnLeave) {
  SessionWorld w;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["stop_reading"])",
      R"(["flood", "GameState", "Idle"])",
  });
  SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
  StopFlag stop = in.stop;
  size_t most_waiting = 0;
  in.on_channel_peak = [&](size_t peak) { most_waiting = peak; };
  auto run = w.start(std::move(in));
  // Its link stops taking the worker's answers.
  EXPECT_TRUE(log.wait_for("The game's link is gone", 60s));
  stop->store(true);
  // Leaving kills at once; a killed game is seen within one wait of the loop.
  EXPECT_EQ(run.wait_for(4s + 3s), std::future_status::ready) << "the run did not end after the leave";
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->call_off_reason, "Brisk left the start.");
  EXPECT_TRUE(log.has("Closing the game"));
  EXPECT_TRUE(testing::wait_until([&] { return !seat.running(); }, 5s));
  // The flood waited in the game's reader, not in the worker's memory.
  EXPECT_LE(most_waiting, kMaxEventsBeforeGameReaderWaits + 4) << most_waiting;
}

TEST(SessionWorker, LeavingBeforeTheGameConnectsClosesItAtOnce) {
  SessionWorld w;
  w.timings.accept = 90s;
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {R"(["never_connect"])"});
  SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
  StopFlag stop = in.stop;
  auto run = w.start(std::move(in));
  ASSERT_TRUE(log.wait_for("The game is starting"));
  ASSERT_TRUE(testing::wait_until([&] { return seat.running(); }, 10s));
  stop->store(true);
  EXPECT_EQ(run.wait_for(5s), std::future_status::ready) << "the run waited for the game to connect";
  Result<SessionResult> result = finish(run, 120s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->call_off_reason, "Brisk left the start.");
  EXPECT_FALSE(result->battle_begun);
  EXPECT_EQ(w.cancels(), std::vector<std::string>{"Brisk left the start."});
  EXPECT_FALSE(seat.running());
}

// A player coming back: the battle's replay so far is followed from the server first.
TEST(SessionWorker, ReturningPlayerCatchesUpFromTheServersReplay) {
  struct Case {
    size_t bytes;
    std::string line;  // empty: the run fails
    bool waits_out;
  };
  const Case cases[] = {
      {4096, "The battle's replay so far: 4 KB; the game catches up from it", false},
      // Under a kilobyte is never "0 KB": whole kilobytes, at least 1 for anything.
      {700, "The battle's replay so far: 1 KB; the game catches up from it", true},
      {0, "", true},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    // A run that has enough never waits for the catch-up time: given a long
    // one, it must end well inside it.
    w.timings.catch_up = c.waits_out ? 4s : 60s;
    fakes::FakeLive live(w.server, kBrisk.token);
    if (c.bytes > 0) live.set_bytes("g-77", std::string(c.bytes, 'r'));
    LineLog log;
    GameSeat seat = w.seat(kBrisk, {
        R"(["send", "GameState", "Idle"])",
        R"(["expect", "KestruneRejoin"])",
        R"(["exit", 0])",
    });
    const auto replay = seat.folder / "rejoin-g77.VLDMReplay";
    SessionInputs in = w.inputs(kBrisk, SessionRejoin{replay}, seat, log);
    const auto started = std::chrono::steady_clock::now();
    auto run = w.start(std::move(in));
    Result<SessionResult> result = finish(run);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.line.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "the battle's replay could not be had from the server");
      EXPECT_TRUE(w.cancels().empty());
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(log.lines().at(0), c.line);
    if (!c.waits_out) {
      EXPECT_LT(took, w.timings.catch_up / 2);
    }
    EXPECT_TRUE(result->battle_begun);
    Json rejoin = seat.received("KestruneRejoin").at(0)["args"];
    ASSERT_EQ(rejoin.size(), 5u);
    EXPECT_EQ(rejoin[0], replay.string());
    EXPECT_EQ(rejoin[1], 2);
    EXPECT_TRUE(rejoin[3].get<std::string>().starts_with("127.0.0.1:"));
    EXPECT_EQ(rejoin[4], 1);
    EXPECT_TRUE(log.has("Back into the battle: catching up, then playing on with 1 player(s)"));
  }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// A player who leaves while the battle's result is on its way, or before it
// went: the result still goes, but a server that holds its answer keeps the
// run no more than the result's own bound after the leave, while one that
// answers in a few seconds still gets it.
TEST(SessionWorker, AResultAfterALeaveHasAShortBoundOfItsOwn) {
  struct Case {
    std::string name;
    bool game_ends_first;  // the game exits by itself and the leave comes while the result is sent
    bool trickles;         // else the server answers after 3 s
    std::string line;
  };
  const Case cases[] = {
      // The post went out whole: only the wait for its answer was cut.
      {"left while the result was sent, to a trickling server", true, true,
       "The result was sent, but the server's answer didn't come before your leave ended the wait"},
      {"left during the battle, a trickling server", false, true,
       "The result was sent, but the server's answer didn't come before your leave ended the wait"},
      {"left during the battle, a slow server", false, false, "The result is in: a rated game"},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    if (c.trickles) {
      FakeResponse slow = FakeResponse::zero_bomb(uint64_t{1} << 30, false);
      slow.trickle = 50ms;
      w.server.answer("POST", "/api/v1/games/g-77/result", slow);
    } else {
      FakeResponse slow = FakeResponse::json(Json{{"status", "done"}, {"rated", true}});
      slow.delay = 3s;
      w.server.answer("POST", "/api/v1/games/g-77/result", slow);
    }
    LineLog log;
    std::vector<std::string> script = {R"(["send", "GameState", "Launching"])",
                                       R"(["send", "GameResult", "1", "Victory", "Brisk"])"};
    if (c.game_ends_first) {
      script.insert(script.end(), {R"(["send", "GameState", "Ended"])", R"(["exit", 0])"});
    } else {
      script.push_back(R"(["sleep", 60000])");
    }
    GameSeat seat = w.seat(kBrisk, script);
    SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
    StopFlag stop = in.stop;
    auto run = w.start(std::move(in));
    if (c.game_ends_first) {
      ASSERT_TRUE(testing::wait_until([&] { return !w.server.requests_to("/api/v1/games/g-77/result").empty(); }, 30s))
          << c.name;
    } else {
      ASSERT_TRUE(log.wait_for("The battle has begun")) << c.name;
    }
    stop->store(true);
    EXPECT_EQ(run.wait_for(20s), std::future_status::ready) << c.name << ": the run went on after the leave";
    Result<SessionResult> result = finish(run, 90s);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << ::testing::PrintToString(log.lines());
    EXPECT_EQ(w.posted_results(), std::vector<Json>{army_one("victory", "Brisk")}) << c.name;
  }
}

// The game sends its result and the player leaves while the worker is still
// busy with the game's message before it (a ban the server is slow to take):
// the result waits in the worker's channel at the leave, and is still posted.
TEST(SessionWorker, AResultWaitingInTheChannelAtTheLeaveIsPosted) {
  SessionWorld w;
  StopFlag stop = make_stop_flag();
  w.server.on("POST", "/api/v1/admin/ban", [stop](const fakes::FakeRequest&) {
    // Held until the player has left, so the result sent after it waits.
    (void)testing::wait_until([&] { return stop_raised(stop); }, 30s);
    return FakeResponse::json(Json::object());
  });
  LineLog log;
  GameSeat seat = w.seat(kBrisk, {
      R"(["send", "GameState", "Launching"])",
      R"(["send", "KestruneBan", "Ardent", "1", "spam"])",
      R"(["send", "GameResult", "1", "Defeat", "Brisk"])",
      R"(["sleep", 60000])",
  });
  SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
  in.stop = stop;
  auto run = w.start(std::move(in));
  ASSERT_TRUE(testing::wait_until([&] { return !w.server.requests_to("/api/v1/admin/ban").empty(); }, 30s));
  stop->store(true);
  Result<SessionResult> result = finish(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->battle_begun);
  EXPECT_EQ(w.posted_results(), std::vector<Json>{army_one("defeat", "Brisk")}) << ::testing::PrintToString(log.lines());
}

// The steps the caller is told, each once and in the order the run reaches
// them: the game's exit is told before its battle is reported, a battle
// without a replay just before the exit, what became of its result as soon
// as the result's line is out, and of its replay as soon as the vault's is.
TEST(SessionWorker, TheRunTellsItsStepsOnceInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> told;  // the steps among the status lines
  };
  const std::string launching = R"(["send", "GameState", "Launching"])";
  const std::string replay = R"(["replay", "replays/battle.VLDMReplay", 10])";
  const std::string result = R"(["send", "GameResult", "1", "Victory", "Brisk"])";
  const std::string ended = R"(["send", "GameState", "Ended"])";
  const std::string exit = R"(["exit", 0])";
  const Case cases[] = {
      {"a battle with its result", {launching, replay, result, result, ended, exit},
       {"step: battle begun", "step: result given", "step: game exited", "The result is in", "step: result in",
        "The replay is in the vault", "step: replay in"}},
      {"a battle without a result", {launching, replay, ended, exit},
       {"step: battle begun", "step: game exited", "The replay is in the vault", "step: replay in"}},
      {"a battle without a replay", {launching, result, ended, exit},
       {"step: battle begun", "step: result given", "step: no replay", "step: game exited", "The result is in",
        "step: result in"}},
      {"a game closed before its battle", {exit}, {"step: game exited"}},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    LineLog log;
    GameSeat seat = w.seat(kBrisk, c.script);
    SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
    StatusSink line = log.sink();
    in.step = [line](SessionStep step) {
      line(step == SessionStep::battle_begun   ? "step: battle begun"
           : step == SessionStep::result_given ? "step: result given"
           : step == SessionStep::no_replay    ? "step: no replay"
           : step == SessionStep::game_exited  ? "step: game exited"
           : step == SessionStep::result_in    ? "step: result in"
           : step == SessionStep::replay_in    ? "step: replay in"
           : step == SessionStep::replay_sent || step == SessionStep::replay_missed ? "step: replay not in"
                                               : "step: result not in");
    };
    auto run = w.start(std::move(in));
    ASSERT_TRUE(finish(run)) << c.name;
    std::vector<std::string> told;
    for (const std::string& l : log.lines()) {
      if (l.starts_with("step: ")) told.push_back(l);
      if (l.starts_with("The result is in")) told.push_back("The result is in");
      if (l.starts_with("The replay is in the vault")) told.push_back("The replay is in the vault");
    }
    EXPECT_EQ(told, c.told) << c.name << ": " << ::testing::PrintToString(log.lines());
  }
}

// The lobby's leave, the run's last request, may be held by the server for
// seconds: what became of the replay is told before it, whatever the vault
// answered, so nothing says the replay is still being sent meanwhile.
TEST(SessionWorker, TheReplaysEndIsToldWhileTheLeaveIsHeld) {
  struct Case {
    const char* vault;
    FakeResponse answer;
    SessionStep told;
  };
  const Case cases[] = {
      {"taken", FakeResponse::json(Json{{"id", 9}, {"new", true}}), SessionStep::replay_in},
      {"not JSON", FakeResponse::text(200, "<html><body>Sign in to the hotel's network</body></html>"),
       SessionStep::replay_sent},
      {"bad gateway", FakeResponse::text(502, "<html><body>502 Bad Gateway</body></html>"), SessionStep::replay_missed},
  };
  for (const Case& c : cases) {
    SessionWorld w;
    w.world.hold_leaves(true);
    w.server.answer("POST", "/api/v1/replays", c.answer);
    LineLog log;
    GameSeat seat = w.seat(kBrisk, {R"(["send", "GameState", "Launching"])",
                                    R"(["replay", "replays/battle.VLDMReplay", 10])",
                                    R"(["send", "GameResult", "1", "Victory", "Brisk"])",
                                    R"(["send", "GameState", "Ended"])", R"(["exit", 0])"});
    SessionInputs in = w.inputs(kBrisk, SessionJoin{}, seat, log);
    std::mutex steps_lock;
    std::vector<SessionStep> steps;
    in.step = [&](SessionStep step) {
      std::lock_guard guard(steps_lock);
      steps.push_back(step);
    };
    auto run = w.start(std::move(in));
    const bool held = w.server.wait_for_holds(1, 30s);
    std::vector<SessionStep> told_while_held;
    {
      std::lock_guard guard(steps_lock);
      told_while_held = steps;
    }
    w.server.release();
    ASSERT_TRUE(held) << c.vault << ": " << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(finish(run)) << c.vault;
    EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(w.lobby_id) + "/leave").size(), 1u) << c.vault;
    ASSERT_FALSE(told_while_held.empty()) << c.vault;
    EXPECT_EQ(told_while_held.back(), c.told) << c.vault << ": " << ::testing::PrintToString(log.lines());
    std::lock_guard guard(steps_lock);
    EXPECT_EQ(steps, told_while_held) << c.vault << ": nothing more is told after the leave";
  }
}

}  // namespace
}  // namespace tarn
