// The end of a battle against the fake server's lobby world: the result with
// the replay's ticks, the vault upload with its four query values, the leave,
// and what a player's own leave cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_server.hpp"
#include "lobby/battle_report.hpp"
#include "platform/clock.hpp"
#include "support/refusing_port.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using fakes::FakeResponse;
using namespace std::chrono_literals;
using testing::ReplayRecord;
using testing::ReplayWriter;

struct ReportFixture {
  fakes::FakeServer server;
  fakes::FakeLobbies world{server};
  testing::TempDir tmp;
  std::vector<std::string> lines;
  StatusSink sink = [this](const std::string& line) { lines.push_back(line); };
  ApiAgent agent = *api_agent(server.url(), "");
  std::string token = "token-ann";
  std::string own_name = "Ann & Co";
  std::optional<std::filesystem::path> replays;
  GameResults results;
  FileStamp start = platform::file_stamp_now() - std::chrono::seconds(5);
  uint64_t lobby_id = 0;
  Json lobby;
  StopFlag stop = make_stop_flag();

  ReportFixture() {
    world.add_account(token, 1, own_name);
    lobby_id = world.open_battle(token, {}, "Über & Co", "Twin Rivers", "g-77");
    lobby = world.lobby(lobby_id);
    game_result_lines(results, "1", "victory", own_name);
  }

  std::string write_replay(uint32_t ticks) {
    ReplayWriter replay;
    replay.body = {ReplayRecord::tick(ticks)};
    replays = tmp.path() / "replays";
    tmp.write("replays/battle.VLDMReplay", replay.bytes());
    return replay.bytes();
  }

  std::optional<int64_t> report() { return report_all().vault_replay; }
  BattleReported report_all() {
    return report_battle(BattleReport{agent, token, lobby, lobby_id, own_name, replays, start, results, sink, stop});
  }
};

TEST(BattleReport, PostsTheResultStoresTheReplayAndLeaves) {
  ReportFixture f;
  const std::string bytes = f.write_replay(642);
  std::optional<int64_t> vault = f.report();
  ASSERT_TRUE(vault);
  EXPECT_EQ(f.world.vault_replay(*vault), bytes);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"The result is in: a rated game",
                                               "The replay is in the vault (#" + std::to_string(*vault) + ")"}));
  auto results = f.server.requests_to("/api/v1/games/g-77/result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].json()->at("beats"), 642);
  EXPECT_EQ(results[0].json()->at("results")[0]["army"], 1);
  auto uploads = f.server.requests_to("/api/v1/replays");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].query, "game=g-77&title=%C3%9Cber%20%26%20Co&map=Twin%20Rivers&players=Ann%20%26%20Co");
  EXPECT_EQ(uploads[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u);
}

// Each answer's line, the vault's number, whether the replay counts as in the
// vault (the dock's "in" or "missed") and what a stopped game's card says.
TEST(BattleReport, ResultAndVaultAnswersBecomeTheirLines) {
  struct Case {
    FakeResponse result;
    FakeResponse vault;
    std::vector<std::string> lines;
    std::optional<int64_t> number;
    bool replay_in;
    std::string said;
  };
  const FakeResponse rated = FakeResponse::json(Json{{"status", "done"}, {"rated", true}});
  const std::string rated_line = "The result is in: a rated game";
  const Case cases[] = {
      {FakeResponse::json(Json{{"status", "done"}, {"rated", false}}), FakeResponse::json(Json{{"id", 7}, {"new", true}}),
       {"The result is in (not rated: )", "The replay is in the vault (#7)"}, 7, true,
       "its result reached the server, and its replay is #7 in the vault"},
      {FakeResponse::json(Json{{"status", "done"}, {"why", "too short"}}),
       FakeResponse::json(Json{{"id", 8}, {"new", false}}),
       {"The result is in (not rated: too short)", "The replay is in the vault (#8, another player's copy kept)"}, 8, true,
       "its result reached the server, and its replay is #8 in the vault"},
      // Only "new": false tells of another player's copy.
      {rated, FakeResponse::json(Json{{"id", 6}}), {rated_line, "The replay is in the vault (#6)"}, 6, true,
       "its result reached the server, and its replay is #6 in the vault"},
      // Taken without a number: in the vault, with no number that can't be fetched.
      {rated, FakeResponse::json(Json::object()), {rated_line, "The replay is in the vault"}, std::nullopt, true,
       "its result reached the server, and its replay is in the vault"},
      {rated, FakeResponse::json(Json{{"new", false}}), {rated_line, "The replay is in the vault (another player's copy kept)"},
       std::nullopt, true, "its result reached the server, and its replay is in the vault"},
      // A 200 with an error and no number is the vault's refusal, told in its words.
      {rated, FakeResponse::json(Json{{"error", "The vault is full."}}),
       {rated_line, "The replay could not go to the vault: The vault is full."}, std::nullopt, false,
       "its result reached the server, but its replay didn't reach the vault"},
      {rated, FakeResponse::json(Json{{"error", ""}, {"new", true}}),
       {rated_line, "The replay could not go to the vault: the server gave no reason"}, std::nullopt, false,
       "its result reached the server, but its replay didn't reach the vault"},
      // A number names the replay, whatever else the answer holds.
      {rated, FakeResponse::json(Json{{"id", 9}, {"error", "slow disk"}}), {rated_line, "The replay is in the vault (#9)"},
       9, true, "its result reached the server, and its replay is #9 in the vault"},
      {FakeResponse::json(Json{{"status", "pending"}}), FakeResponse::json(Json{{"new", true}}),
       {"The result is in; the server waits for the other players' games to say the same", "The replay is in the vault"},
       std::nullopt, true, "its result reached the server, and its replay is in the vault"},
      {FakeResponse::error(500, "result store down"), FakeResponse::error(413, "too big"),
       {"The result couldn't be reported: result store down", "The replay could not go to the vault: too big"},
       std::nullopt, false, "neither its result nor its replay reached the server"},
  };
  for (const Case& c : cases) {
    ReportFixture f;
    f.write_replay(10);
    f.server.answer("POST", "/api/v1/games/g-77/result", c.result);
    f.server.answer("POST", "/api/v1/replays", c.vault);
    const BattleReported reported = f.report_all();
    const std::string name = c.lines.back();
    EXPECT_EQ(reported.vault_replay, c.number) << name;
    EXPECT_EQ(reported.replay_in, c.replay_in) << name;
    EXPECT_FALSE(reported.replay_unanswered) << name;
    EXPECT_EQ(f.lines, c.lines) << name;
    EXPECT_EQ(what_reached_the_server(reported), c.said) << name;
    EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u) << name;
  }
}

TEST(BattleReport, WithoutResultsGameOrReplayFolder) {
  {
    ReportFixture f;  // no GameResult: no result request, the replay still goes to the vault
    f.results.clear();
    f.write_replay(10);
    EXPECT_TRUE(f.report());
    EXPECT_TRUE(f.server.requests_to("/api/v1/games/g-77/result").empty());
  }
  {
    ReportFixture f;  // no "game": no result; the vault's game value is empty
    f.lobby.erase("game");
    f.write_replay(10);
    EXPECT_TRUE(f.report());
    EXPECT_EQ(f.server.requests().size(), 2u);
    EXPECT_TRUE(f.server.requests_to("/api/v1/replays")[0].query.starts_with("game=&title="));
  }
  {
    ReportFixture f;  // no replay folder: no vault upload, the result with 0 ticks
    EXPECT_FALSE(f.report());
    EXPECT_EQ(f.lines, (std::vector<std::string>{"The result is in: a rated game",
                                                 "No replay of this game was found for the vault"}));
    EXPECT_EQ(f.server.requests_to("/api/v1/games/g-77/result")[0].json()->at("beats"), 0);
    EXPECT_TRUE(f.server.requests_to("/api/v1/replays").empty());
  }
}

TEST(BattleReport, VaultMapFallsBackFromTheSetupToTheLobby) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"setup", Json{{"map", ""}}}, {"map", "Lobby Map"}}, "map=&"},
      {Json{{"setup", Json::object()}, {"map", "Lobby Map"}}, "map=Lobby%20Map&"},
      {Json{{"map", 5}}, "map=&"},
  };
  for (const auto& [lobby, part] : cases) {
    const std::string path = vault_upload_path(lobby, "Ann");
    EXPECT_NE(path.find(part), std::string::npos) << path;
    EXPECT_NE(path.find("title=Online%20game"), std::string::npos) << path;
  }
}

// A server that answers one byte every 50 ms: each wait is short, no answer ever ends.
FakeResponse trickling() {
  FakeResponse slow = FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  slow.trickle = std::chrono::milliseconds(50);
  return slow;
}

// The upload went out whole; only the wait for the server's answer is cut.
TEST(BattleReport, LeavingEndsTheVaultUploadOfATricklingServerAndSaysSo) {
  ReportFixture f;
  f.write_replay(642);
  f.server.answer("POST", "/api/v1/replays", trickling());
  std::thread leave([&] {
    // The player leaves while the vault upload is held.
    if (testing::wait_until([&] { return !f.server.requests_to("/api/v1/replays").empty(); })) {
      f.stop->store(true);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  std::optional<int64_t> vault = f.report();
  leave.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(vault);
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "The result is in: a rated game",
                         "The replay was sent to the vault, but the server's answer didn't come before your leave "
                         "ended the wait"}));
  // Nothing more is sent once the player has left (leaving tells the server itself).
  EXPECT_TRUE(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").empty());
}

// The player left as the game closed, and the server is slow to answer the
// result: the result is still posted and answered; only the vault upload and
// the leave are left out.
TEST(BattleReport, AResultIsPostedWhenThePlayerHasLeftAlready) {
  ReportFixture f;
  f.write_replay(642);
  FakeResponse slow = FakeResponse::json(Json{{"status", "done"}, {"rated", true}});
  slow.delay = std::chrono::milliseconds(1500);
  f.server.answer("POST", "/api/v1/games/g-77/result", slow);
  f.stop->store(true);
  EXPECT_FALSE(f.report());
  auto results = f.server.requests_to("/api/v1/games/g-77/result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].bearer(), f.token);
  EXPECT_EQ(results[0].json()->at("beats"), 642);
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "The result is in: a rated game",
                         "The replay could not go to the vault: you left before it reached the server"}));
  EXPECT_TRUE(f.server.requests_to("/api/v1/replays").empty());
  EXPECT_TRUE(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").empty());
}

// The player's own lobby threads stop before the leave goes out, so the
// lobby's events thread never sees the player gone while it still runs.
TEST(BattleReport, TheLobbyThreadsStopBeforeTheLeave) {
  ReportFixture f;
  f.write_replay(10);
  StopFlag lobby_threads = make_stop_flag();
  std::atomic<int> stopped_at_leave{-1};
  f.server.on_match("POST", R"(/api/v1/lobbies/(\d+)/leave)", [&](const fakes::FakeRequest&) {
    stopped_at_leave = stop_raised(lobby_threads) ? 1 : 0;
    return FakeResponse::json(Json::object());
  });
  EXPECT_TRUE(report_battle(BattleReport{f.agent, f.token, f.lobby, f.lobby_id, f.own_name, f.replays, f.start,
                                         f.results, f.sink, f.stop, lobby_threads})
                  .vault_replay);
  EXPECT_EQ(stopped_at_leave.load(), 1);
}

// A lobby whose session ended during the battle (the server forgot it, and
// the events thread ended the session and raised its flag): the end's lines
// are as ever, and the server's refusal of the leave adds none.
TEST(BattleReport, ALobbyTheServerForgotEndsWithTheSameLines) {
  ReportFixture f;
  f.write_replay(10);
  f.world.forget(f.lobby_id);
  StopFlag lobby_threads = make_stop_flag();
  lobby_threads->store(true);
  const std::optional<int64_t> vault = report_battle(BattleReport{f.agent, f.token, f.lobby, f.lobby_id, f.own_name,
                                                                  f.replays, f.start, f.results, f.sink, f.stop,
                                                                  lobby_threads})
                                           .vault_replay;
  ASSERT_TRUE(vault);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"The result is in: a rated game",
                                               "The replay is in the vault (#" + std::to_string(*vault) + ")"}));
  // Its leave goes out all the same, and its refusal adds no line.
  EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u);
}

// A leave the server holds ends at its own short bound, not at the agent's
// wait for an answer (45 s), and at once when the player leaves meanwhile:
// no new game waits for it.
TEST(BattleReport, AnUnansweredLeaveEndsWithinItsBound) {
  struct Case {
    const char* what;
    std::chrono::milliseconds bound;
    bool player_leaves;
  } cases[] = {
      {"its own bound", 500ms, false},
      {"the player's leave", std::chrono::milliseconds(fakes::FakeLobbies::kLeaveHold), true},
  };
  for (const Case& c : cases) {
    ReportFixture f;
    f.write_replay(10);
    f.world.hold_leaves(true);
    BattleReport report{f.agent, f.token, f.lobby, f.lobby_id, f.own_name, f.replays, f.start, f.results, f.sink, f.stop};
    report.leave_within = c.bound;
    std::thread leave([&] {
      if (c.player_leaves && f.server.wait_for_holds(1, 30s)) f.stop->store(true);
    });
    const auto began = std::chrono::steady_clock::now();
    const BattleReported reported = report_battle(report);
    const auto took = std::chrono::steady_clock::now() - began;
    const bool held = f.server.wait_for_holds(1, 30s);
    f.server.release();
    leave.join();
    EXPECT_TRUE(held) << c.what;
    EXPECT_TRUE(reported.vault_replay) << c.what;
    EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u) << c.what;
    EXPECT_LT(took, 8s) << c.what;
  }
}

// Whether the server has the result decides its line, leave or no leave: a
// post that went out whole and waited in vain for its answer (held back, or
// the connection closed on it) is told as sent, not as a result that never
// reached the server; one that never all went out is told as not reported.
// A player who left before it all went out ends it after its grace.
TEST(BattleReport, AResultThatWentOutIsToldFromOneThatDidNot) {
  enum class Server { holds_the_answer, closes_the_connection };
  struct Case {
    const char* name;
    bool sent_whole;
    bool leave;
    Server server;
    std::string line;
  };
  const std::string sent_no_answer = "The result was sent, but the server's answer didn't come";
  const std::string not_reported = "The result couldn't be reported: ";
  const Case cases[] = {
      {"sent whole, a leave, the answer held", true, true, Server::holds_the_answer,
       sent_no_answer + " before your leave ended the wait"},
      {"sent whole, no leave, the answer held", true, false, Server::holds_the_answer,
       sent_no_answer + " (timed out: nothing came from the server for 300 ms)"},
      {"sent whole, a leave, the connection closed", true, true, Server::closes_the_connection,
       sent_no_answer + " (it closed the connection without answering)"},
      {"sent whole, no leave, the connection closed", true, false, Server::closes_the_connection,
       sent_no_answer + " (it closed the connection without answering)"},
      {"not all sent, a leave, nothing read", false, true, Server::holds_the_answer,
       not_reported + "you left before it reached the server"},
      {"not all sent, no leave, nothing read", false, false, Server::holds_the_answer,
       not_reported + "the request didn't all reach the server: timed out: the server took nothing for 300 ms"},
      {"not all sent, a leave, the connection closed", false, true, Server::closes_the_connection,
       not_reported + "the request didn't all reach the server: the connection was cut while the request went out"},
      {"not all sent, no leave, the connection closed", false, false, Server::closes_the_connection,
       not_reported + "the request didn't all reach the server: the connection was cut while the request went out"},
  };
  // Only what a case is about ends its request: every other bound is far off.
  static constexpr auto kPatient = std::chrono::minutes(10);
  for (const Case& c : cases) {
    ReportFixture f;
    ApiTimeouts timeouts;
    timeouts.connect = timeouts.read = timeouts.write = timeouts.whole = kPatient;
    // Without a leave, a held answer (or a body never taken) ends by the agent's own wait.
    if (!c.leave && c.server == Server::holds_the_answer) timeouts.read = timeouts.write = 300ms;
    // A leave ends a held request soon after; a closed connection ends it first.
    const auto grace = c.server == Server::holds_the_answer ? 300ms : std::chrono::milliseconds(kPatient);
    f.server.on("POST", "/api/v1/games/g-77/result", [&f](const fakes::FakeRequest&) {
      (void)f.server.hold(kPatient);
      return FakeResponse::json(Json{{"status", "done"}});
    });
    std::unique_ptr<fakes::FakeRawServer> raw;
    if (!c.sent_whole) {
      raw = c.server == Server::holds_the_answer ? fakes::FakeRawServer::never_reading()
                                                 : fakes::FakeRawServer::closing_after_head();
      // A result far larger than the connection's buffers (8 MiB): it can't all go out.
      const std::string long_name(2048, 'A');
      for (int army = 2; f.results.size() < 4096; ++army) {
        f.results.push_back(Json{{"army", army}, {"name", long_name}, {"result", "victory"}, {"seq", army}});
      }
    } else if (c.server == Server::closes_the_connection) {
      raw = std::make_unique<fakes::FakeRawServer>([](const std::string&) { return fakes::RawReply{}; });
    }
    f.agent = *api_agent(raw ? raw->url() : f.server.url(), "", timeouts);
    // A leave while the answer is held comes once the server has the whole request.
    const bool leave_when_held = c.leave && c.sent_whole && c.server == Server::holds_the_answer;
    if (c.leave && !leave_when_held) f.stop->store(true);
    std::thread leave([&] {
      if (leave_when_held && f.server.wait_for_holds(1, kPatient)) f.stop->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    BattleReported reported = report_battle(BattleReport{f.agent, f.token, f.lobby, f.lobby_id, f.own_name, f.replays,
                                                         f.start, f.results, f.sink, f.stop, nullptr, grace});
    f.server.release();
    leave.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatient / 2) << c.name;
    EXPECT_FALSE(reported.result_in) << c.name;
    EXPECT_EQ(reported.result_unanswered, c.sent_whole) << c.name;
    EXPECT_EQ(f.lines, (std::vector<std::string>{c.line, "No replay of this game was found for the vault"})) << c.name;
    // The server saw the result's request (a peer that reads nothing sees none).
    size_t seen = f.server.requests_to("/api/v1/games/g-77/result").size();
    if (raw) seen = std::ranges::count_if(raw->requests(), [](const std::string& request) {
      return request.starts_with("POST /api/v1/games/g-77/result ");
    });
    const bool reads = c.sent_whole || c.server == Server::closes_the_connection;
    EXPECT_EQ(seen, reads ? 1u : 0u) << c.name;
  }
}

// Once the whole request went out, the server has it, whatever became of
// its answer: none came, the connection closed without one, the body broke
// off after its head, a 200 page (a portal's, a proxy's) isn't JSON, or its
// JSON isn't an object (a list says nothing of the request). The
// line says it was sent, leave or no leave, and so does the card of a game
// that stopped mid-battle; a library's text never shows.
TEST(BattleReport, ARequestThatWentOutWholeIsToldAsSentWhateverItsAnswer) {
  enum class Step { result, vault };
  enum class Answer { none, closed, cut_after_head, not_json, not_object };
  struct Case {
    Step step;
    Answer answer;
    bool leave;
    std::string line;  // after "The result was sent, but " or "The replay was sent to the vault, but "
  };
  const std::string closed = "the server's answer didn't come (it closed the connection without answering)";
  const std::string cut = "the server's answer didn't come (the connection closed before the whole answer came)";
  const std::string unreadable = "the server's answer couldn't be read";
  const std::string cut_by_leave = "the server's answer didn't come before your leave ended the wait";
  // A held answer ends by the agent's wait: the result's wait for data, the
  // upload's floor pace; either way the same fault in the same words.
  const Case cases[] = {
      {Step::result, Answer::none, false, "the server's answer didn't come (timed out: nothing came from the server for 300 ms)"},
      {Step::result, Answer::none, true, cut_by_leave},
      {Step::result, Answer::closed, false, closed},
      {Step::result, Answer::closed, true, closed},
      {Step::result, Answer::cut_after_head, false, cut},
      {Step::result, Answer::cut_after_head, true, cut},
      {Step::result, Answer::not_json, false, unreadable},
      {Step::result, Answer::not_json, true, unreadable},
      {Step::result, Answer::not_object, false, unreadable},
      {Step::result, Answer::not_object, true, unreadable},
      {Step::vault, Answer::none, false, "the server's answer didn't come (timed out: nothing came from the server for 1 s)"},
      {Step::vault, Answer::none, true, cut_by_leave},
      {Step::vault, Answer::closed, false, closed},
      {Step::vault, Answer::closed, true, cut_by_leave},
      {Step::vault, Answer::cut_after_head, false, cut},
      {Step::vault, Answer::cut_after_head, true, cut_by_leave},
      {Step::vault, Answer::not_json, false, unreadable},
      {Step::vault, Answer::not_json, true, cut_by_leave},
      {Step::vault, Answer::not_object, false, unreadable},
      {Step::vault, Answer::not_object, true, cut_by_leave},
  };
  static constexpr auto kPatient = std::chrono::minutes(10);
  for (const Case& c : cases) {
    const bool result = c.step == Step::result;
    const std::string name = std::string(result ? "result" : "vault") + ", answer " +
                             std::to_string(static_cast<int>(c.answer)) + (c.leave ? ", a leave" : ", no leave");
    ReportFixture f;
    const std::string path = result ? "/api/v1/games/g-77/result" : "/api/v1/replays";
    std::string bytes;  // the replay, for the vault's rows
    if (result) {
      f.results.push_back(Json{{"army", 2}, {"name", "Bob"}, {"result", "defeat"}, {"seq", 2}});
    } else {
      f.results.clear();
      bytes = f.write_replay(642);
    }
    // The result's leave came as the game closed (its post goes on for its
    // grace); the vault's comes once the server has the whole upload.
    if (result && c.leave) f.stop->store(true);
    const bool leave_at_server = !result && c.leave;
    ApiTimeouts timeouts;
    timeouts.connect = timeouts.read = timeouts.write = timeouts.whole = kPatient;
    if (c.answer == Answer::none && !c.leave) {
      if (result) timeouts.read = 300ms;
      else timeouts.floor_window = std::chrono::seconds(1);
    }
    auto answer = [&f, &c, leave_at_server](const fakes::FakeRequest&) {
      if (leave_at_server) f.stop->store(true);
      FakeResponse response = c.answer == Answer::cut_after_head ? FakeResponse::announcing(5000, std::string(40, '{'))
                              : c.answer == Answer::not_object
                                  ? FakeResponse::json(Json::array())
                                  : FakeResponse::text(200, "<html><body>Sign in to the hotel's network</body></html>");
      if (c.answer == Answer::none) (void)f.server.hold(kPatient);
      if (leave_at_server) response.delay = 300ms;  // the leave is seen before any answer
      return response;
    };
    f.server.on("POST", path, answer);
    std::unique_ptr<fakes::FakeRawServer> raw;
    if (c.answer == Answer::closed) {
      raw = std::make_unique<fakes::FakeRawServer>([&f, leave_at_server](const std::string&) {
        if (leave_at_server) f.stop->store(true);
        return fakes::RawReply{"", leave_at_server ? 300ms : 0ms};
      });
    }
    f.agent = *api_agent(raw ? raw->url() : f.server.url(), "", timeouts);
    const auto grace = c.answer == Answer::none ? 300ms : std::chrono::milliseconds(kPatient);
    BattleReported reported = report_battle(BattleReport{f.agent, f.token, f.lobby, f.lobby_id, f.own_name, f.replays,
                                                         f.start, f.results, f.sink, f.stop, nullptr, grace});
    f.server.release();
    const std::string told = (result ? "The result was sent, but " : "The replay was sent to the vault, but ") + c.line;
    const std::vector<std::string> lines =
        result ? std::vector<std::string>{told, "No replay of this game was found for the vault"}
               : std::vector<std::string>{told};
    EXPECT_EQ(f.lines, lines) << name;
    EXPECT_FALSE(reported.result_in) << name;
    EXPECT_FALSE(reported.vault_replay) << name;
    EXPECT_EQ(reported.result_unanswered, result) << name;
    EXPECT_EQ(reported.replay_unanswered, !result) << name;
    // The card says the same: an answer that came but couldn't be read is not one that didn't come.
    const std::string missing = c.line == unreadable ? "couldn't be read" : "didn't come";
    EXPECT_EQ(what_reached_the_server(reported),
              result ? "its result was sent, but the server's answer " + missing + "; no replay of it was found"
                     : "it gave no result; its replay was sent to the vault, but the server's answer " + missing)
        << name;
    // The server had the whole request.
    std::vector<std::string> got;
    if (raw) {
      for (const std::string& request : raw->requests()) {
        if (request.starts_with("POST " + path)) got.push_back(request.substr(request.find("\r\n\r\n") + 4));
      }
    } else {
      for (const auto& request : f.server.requests_to(path)) got.push_back(request.body);
    }
    ASSERT_EQ(got.size(), 1u) << name;
    if (result) {
      EXPECT_EQ(parse_json(got[0]).value_or(Json::object()).value("results", Json()), Json(f.results)) << name;
    } else {
      EXPECT_EQ(got[0], bytes) << name;
    }
  }
}

// What a game that stopped mid-battle is told of its report: an answer that
// didn't come and one that came but couldn't be read are told apart, for one
// request or both, a game that gave no result is said to have given none, and
// one that wrote no replay to have none (never that it missed the vault).
// The result's fate is told before the replay goes to the vault, and the
// replay's before the lobby is left.
TEST(BattleReport, WhatReachedTheServerSaysWhatBecameOfEachAnswer) {
  enum class Answer { taken, cut, not_json, bad_gateway, no_replay };
  struct Case {
    bool result_given;
    Answer result;
    Answer vault;
    std::string said;
  };
  const Case cases[] = {
      {true, Answer::not_json, Answer::not_json,
       "its result and its replay were sent, but the server's answers couldn't be read"},
      {true, Answer::cut, Answer::cut, "its result and its replay were sent, but the server's answers didn't come"},
      {true, Answer::not_json, Answer::cut,
       "its result was sent, but the server's answer couldn't be read; its replay was sent to the vault, but the "
       "server's answer didn't come"},
      {true, Answer::cut, Answer::taken, "its result was sent, but the server's answer didn't come; its replay is #9 in "
                                         "the vault"},
      {true, Answer::taken, Answer::not_json,
       "its result reached the server, and its replay was sent to the vault, but the server's answer couldn't be read"},
      {false, Answer::taken, Answer::taken, "it gave no result; its replay is #9 in the vault"},
      {false, Answer::taken, Answer::not_json,
       "it gave no result; its replay was sent to the vault, but the server's answer couldn't be read"},
      {false, Answer::taken, Answer::no_replay, "it gave no result, and no replay of it was found"},
      {true, Answer::taken, Answer::no_replay, "its result reached the server; no replay of it was found"},
      {true, Answer::cut, Answer::no_replay,
       "its result was sent, but the server's answer didn't come; no replay of it was found"},
      {true, Answer::bad_gateway, Answer::no_replay, "its result didn't reach the server, and no replay of it was found"},
      {true, Answer::taken, Answer::bad_gateway, "its result reached the server, but its replay didn't reach the vault"},
  };
  auto response = [](Answer answer, const Json& taken) {
    if (answer == Answer::cut) return FakeResponse::announcing(5000, std::string(40, '{'));
    if (answer == Answer::bad_gateway) return FakeResponse::text(502, "<html><body>502 Bad Gateway</body></html>", "text/html");
    if (answer == Answer::not_json) return FakeResponse::text(200, "<html><body>Sign in to the hotel's network</body></html>");
    return FakeResponse::json(taken);
  };
  for (const Case& c : cases) {
    ReportFixture f;
    if (c.vault != Answer::no_replay) f.write_replay(10);
    if (!c.result_given) f.results.clear();
    f.server.answer("POST", "/api/v1/games/g-77/result", response(c.result, Json{{"status", "done"}, {"rated", true}}));
    f.server.answer("POST", "/api/v1/replays", response(c.vault, Json{{"id", 9}, {"new", true}}));
    BattleReport report{f.agent, f.token, f.lobby, f.lobby_id, f.own_name, f.replays, f.start, f.results, f.sink, f.stop};
    std::vector<BattleReported> told;
    size_t uploads_when_told = 0;
    report.result_told = [&](const BattleReported& reported) {
      told.push_back(reported);
      uploads_when_told = f.server.requests_to("/api/v1/replays").size();
    };
    std::vector<BattleReported> replay_told;
    size_t leaves_when_told = 0;
    report.replay_told = [&](const BattleReported& reported) {
      replay_told.push_back(reported);
      leaves_when_told = f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size();
    };
    const BattleReported reported = report_battle(report);
    EXPECT_EQ(what_reached_the_server(reported), c.said) << c.said;
    // A replay's fate is told once, before the leave; none without a replay.
    ASSERT_EQ(replay_told.size(), c.vault == Answer::no_replay ? 0u : 1u) << c.said;
    if (c.vault != Answer::no_replay) {
      EXPECT_EQ(replay_told[0].replay_in, c.vault == Answer::taken) << c.said;
      EXPECT_EQ(replay_told[0].replay_unanswered, c.vault == Answer::cut || c.vault == Answer::not_json) << c.said;
      EXPECT_EQ(leaves_when_told, 0u) << c.said;
    }
    EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u) << c.said;
    // A given result's fate is told once, before the replay's upload starts.
    ASSERT_EQ(told.size(), c.result_given ? 1u : 0u) << c.said;
    if (c.result_given) {
      EXPECT_EQ(told[0].result_in, reported.result_in) << c.said;
      EXPECT_EQ(told[0].result_unanswered, reported.result_unanswered) << c.said;
      EXPECT_EQ(uploads_when_told, 0u) << c.said;
    }
    EXPECT_EQ(f.server.requests_to("/api/v1/replays").size(), c.vault == Answer::no_replay ? 0u : 1u) << c.said;
  }
}

// A server that takes no connection at all is told in the launcher's words,
// once: the client's own text never reaches the lines.
TEST(BattleReport, AServerThatCantBeReachedIsSaidOnce) {
  struct Case {
    const char* name;
    bool results;
    bool replay;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the result and the replay", true, true,
       {"The result and the replay couldn't be sent: the server can't be reached"}},
      {"the result alone", true, false,
       {"The result couldn't be reported: the server can't be reached",
        "No replay of this game was found for the vault"}},
      {"the replay alone", false, true, {"The replay could not go to the vault: the server can't be reached"}},
  };
  const testing::RefusingPort gone;
  for (const Case& c : cases) {
    ReportFixture f;
    f.agent = *api_agent(gone.url(), "");
    if (!c.results) f.results.clear();
    if (c.replay) f.write_replay(10);
    BattleReported reported = f.report_all();
    EXPECT_FALSE(reported.vault_replay) << c.name;
    EXPECT_FALSE(reported.result_in) << c.name;
    EXPECT_EQ(f.lines, c.lines) << c.name;
  }
}

TEST(BattleReport, EachRequestHasAWholeBound) {
  ReportFixture f;
  f.write_replay(642);
  ApiTimeouts quick;
  quick.whole = std::chrono::milliseconds(1500);
  quick.floor_window = std::chrono::seconds(1);
  f.agent = *api_agent(f.server.url(), "", quick);
  f.server.answer("POST", "/api/v1/games/g-77/result", trickling());
  f.server.answer("POST", "/api/v1/replays", trickling());
  EXPECT_FALSE(f.report());
  ASSERT_EQ(f.lines.size(), 2u);
  // The bound is the agent's plus what the request's own body needs at the
  // floor pace, told in whole seconds, rounded up. Both requests went out
  // whole: only their answers never ended.
  EXPECT_EQ(f.lines[0], "The result was sent, but the server's answer didn't come (timed out: the whole request took "
                        "longer than 2 s)");
  EXPECT_TRUE(f.lines[1].starts_with("The replay was sent to the vault, but the server's answer didn't come (timed out: "))
      << f.lines[1];
  EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/leave").size(), 1u);
}

}  // namespace
}  // namespace tarn
