// The lobby start and the accessors of the lobby session.
#include <gtest/gtest.h>

#include "lobby/lobby_fixtures.hpp"
#include "lobby/lobby_session.hpp"

namespace tarn {
namespace {

using testing::kTicket;

// Records the threads a lobby start asks for.
struct ThreadLog {
  // Whole jobs are kept, so that a test can check the position, the own id and the stop flag a
  // thread would have been given. stats and stats_stops grow together: the same index is the same
  // request.
  std::vector<LobbyEventsJob> events;
  std::vector<uint64_t> stats;
  std::vector<StopFlag> stats_stops;
  bool start = true;  // false: the system refuses every thread

  // Both starters capture this, so the log must outlive them and stay where it is. They record the
  // request before they answer, so a refused thread is logged too.
  LobbyThreads threads() {
    return LobbyThreads{[this](LobbyEventsJob job) {
                          events.push_back(std::move(job));
                          return start;
                        },
                        [this](const std::filesystem::path&, uint64_t id, const StopFlag& stop) {
                          stats.push_back(id);
                          stats_stops.push_back(stop);
                          return start;
                        }};
  }
};

// Built anew on each call, so a test may erase or change parts of its copy.
Json good_answer() {
  return Json{{"ticket", kTicket},
              {"you", {{"id", 42}, {"name", "Ardent"}}},
              {"lobby", {{"id", 7}, {"name", "Evening"}, {"seq", 12}, {"setup", {{"rev", 1}}}}}};
}

// Members are destroyed in reverse order: the launcher ends before the lobby world and the server
// it was built on. The thread starters come from the log, so a start here runs no real lobby
// thread.
struct Fixture {
  fakes::FakeServer server;
  fakes::FakeLobbies world{server};
  testing::LobbyLauncher me{server, world, "Ardent", 42};
  ThreadLog log;

  Result<Json> start(const Json& answer) {
    return start_lobby_session(me.project(), me.online, answer, Json{{"engine", "k"}}, log.threads());
  }
};

TEST(LobbyStart, AGoodAnswer) {
  Fixture f;
  // Leftovers of an earlier lobby, which a good start must clear.
  f.me.online.lock()->add_line("old line");
  f.me.online.lock()->notice = "old notice";
  auto result = f.start(good_answer());
  ASSERT_TRUE(result) << result.error();
  // The caller gets the lobby record alone; the ticket and the member go into the session.
  EXPECT_EQ(*result, (Json{{"lobby", good_answer()["lobby"]}}));

  auto state = f.me.online.lock();
  ASSERT_TRUE(state->session);
  EXPECT_EQ(state->session->lobby_id, 7u);
  // The ticket's 32 hex digits become 16 bytes: the first pair "00" is byte 0 and the last pair
  // "ff" is byte 15.
  EXPECT_EQ(state->session->ticket[0], 0x00);
  EXPECT_EQ(state->session->ticket[15], 0xff);
  EXPECT_EQ(state->session->member, (Json{{"id", 42}, {"name", "Ardent"}}));
  EXPECT_EQ(state->session->options, (Json{{"engine", "k"}}));
  // The record does carry a setup, but a start leaves the session's own setup unset.
  EXPECT_FALSE(state->session->setup);
  EXPECT_FALSE(state->session->resumed);
  EXPECT_EQ(state->lobby, good_answer()["lobby"]);
  EXPECT_TRUE(state->lines.empty());
  EXPECT_EQ(state->notice, "");
  // "You're in " is 10 characters long, so the name starts at 10, and "Evening" takes 7.
  ASSERT_EQ(state->chat.size(), 1u);
  // the lobby's name is marked in the welcome, for the page to shorten alone
  EXPECT_EQ(state->chat[0].to_json(),
            (Json{{"kind", "info"}, {"name", ""}, {"text", "You're in Evening."}, {"name_at", 10}, {"name_len", 7}}));

  ASSERT_EQ(f.log.events.size(), 1u);
  const auto& job = f.log.events[0];
  EXPECT_EQ(job.lobby_id, 7u);
  // The events are read from the record's own seq, 12, onwards; what came before is already in the
  // record.
  EXPECT_EQ(job.after, 12u);
  EXPECT_EQ(job.own_id, 42);
  EXPECT_EQ(job.stop, state->session->stop);
  EXPECT_EQ(f.log.stats, (std::vector<uint64_t>{7}));
  // Leaving the lobby ends its statistics thread too.
  EXPECT_EQ(f.log.stats_stops, (std::vector<StopFlag>{state->session->stop}));
  // The start works from the answer it is handed and asks the server nothing.
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(LobbyStart, AnswersThatAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string_view error;
    size_t leaves;
  };
  // The rows show the order of the checks: ticket, lobby id, setup. An answer with neither ticket
  // nor lobby gets the ticket's error. A leave is posted only in the last two rows, where the id
  // is known to be good and the server would otherwise still count the player as a member.
  const Case cases[] = {
      {"30 digits", [](Json& a) { a["ticket"] = std::string(kTicket).substr(2); }, kNoRelayTicket, 0},
      {"34 digits", [](Json& a) { a["ticket"] = std::string(kTicket) + "00"; }, kNoRelayTicket, 0},
      {"not hex", [](Json& a) { a["ticket"] = std::string(30, '0') + "zz"; }, kNoRelayTicket, 0},
      {"ticket not text", [](Json& a) { a["ticket"] = 5; }, kNoRelayTicket, 0},
      {"no ticket, no lobby", [](Json& a) { a = Json{{"you", a["you"]}}; }, kNoRelayTicket, 0},
      {"no lobby id", [](Json& a) { a["lobby"].erase("id"); }, kNoLobbyInAnswer, 0},
      {"lobby id -1", [](Json& a) { a["lobby"]["id"] = -1; }, kNoLobbyInAnswer, 0},
      {"lobby id 1.5", [](Json& a) { a["lobby"]["id"] = 1.5; }, kNoLobbyInAnswer, 0},
      {"no setup", [](Json& a) { a["lobby"].erase("setup"); }, kServerTooOld, 1},
      {"setup not an object", [](Json& a) { a["lobby"]["setup"] = "x"; }, kServerTooOld, 1},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row, so the leave requests counted below belong to this row alone.
    Fixture f;
    // A refused start must leave the online state as it was; this notice would be gone if the
    // state were cleared before the checks were done.
    f.me.online.lock()->notice = "kept";
    Json answer = good_answer();
    c.change(answer);
    auto result = f.start(answer);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    auto leaves = f.server.requests_to("/api/v1/lobbies/7/leave");
    EXPECT_EQ(leaves.size(), c.leaves) << c.what;
    for (const auto& leave : leaves) {
      EXPECT_EQ(leave.method, "POST");
      EXPECT_EQ(leave.bearer(), f.me.token());
      EXPECT_TRUE(leave.body.empty());
    }
    auto state = f.me.online.lock();
    EXPECT_FALSE(state->session) << c.what;
    EXPECT_EQ(state->notice, "kept") << c.what;
    EXPECT_TRUE(f.log.events.empty()) << c.what;
  }
}

TEST(LobbyStart, WithoutYouOrName) {
  Fixture f;
  Json answer = good_answer();
  answer.erase("you");
  answer["lobby"].erase("name");
  answer["lobby"].erase("seq");
  ASSERT_TRUE(f.start(answer));
  auto state = f.me.online.lock();
  EXPECT_TRUE(state->session->member.is_null());
  EXPECT_EQ(state->chat.back().text, "You're in the lobby.");
  // Without "you" the start still succeeds, but the events job has no own id. A missing seq counts
  // as 0, so the events are read from the beginning.
  EXPECT_EQ(f.log.events[0].own_id, std::nullopt);
  EXPECT_EQ(f.log.events[0].after, 0u);
}

// A host who left the name field at its placeholder made a lobby with no name.
TEST(LobbyStart, AnEmptyNameIsTheLobby) {
  // A name of blanks alone counts as empty, and the welcome then has no name_at.
  for (const char* name : {"", "  \t"}) {
    Fixture f;
    Json answer = good_answer();
    answer["lobby"]["name"] = name;
    ASSERT_TRUE(f.start(answer));
    EXPECT_EQ(f.me.online.lock()->chat.back().text, "You're in the lobby.") << '"' << name << '"';
    EXPECT_FALSE(f.me.online.lock()->chat.back().name_at) << "no name of the lobby's to mark";
  }
}

TEST(LobbyStart, ReplacesThePreviousSessionWithoutLeavingIt) {
  Fixture f;
  ASSERT_TRUE(f.start(good_answer()));
  // The flag is copied out before the second start replaces the session that holds it; the copy
  // still refers to the same flag, so its raising can be seen afterwards.
  StopFlag first = f.me.online.lock()->session->stop;
  Json second = good_answer();
  second["lobby"]["id"] = 8;
  ASSERT_TRUE(f.start(second));
  EXPECT_TRUE(first->load());
  auto state = f.me.online.lock();
  EXPECT_EQ(state->session->lobby_id, 8u);
  EXPECT_FALSE(state->session->stop->load());
  // The chat begins again with the new welcome; a second start that appended would leave 2 lines.
  EXPECT_EQ(state->chat.size(), 1u);
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(LobbyStart, GoesOnWhenNoThreadCanStart) {
  Fixture f;
  // Both starters now answer false. The session stands all the same, and a refused events thread
  // doesn't keep the statistics thread from being asked for.
  f.log.start = false;
  auto result = f.start(good_answer());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(f.me.online.lock()->session);
  EXPECT_EQ(f.log.events.size(), 1u);
  EXPECT_EQ(f.log.stats.size(), 1u);
}

TEST(LobbySession, Accessors) {
  Online online;
  EXPECT_EQ(current_lobby_id(online).error(), kNotInLobby);
  LobbySession session;
  session.lobby_id = 9;
  online.lock()->session = std::move(session);
  EXPECT_EQ(*current_lobby_id(online), 9u);

  keep_lobby_record(online, Json{{"lobby", {{"id", 9}}}});
  EXPECT_EQ(online.lock()->lobby, (Json{{"id", 9}}));
  // None of these answers holds a lobby object, so each must leave the last good record, id 9, in
  // place.
  for (Json answer : {Json::object(), Json{{"lobby", nullptr}}, Json{{"lobby", "x"}}, Json("lobby")}) {
    keep_lobby_record(online, answer);
    EXPECT_EQ(online.lock()->lobby, (Json{{"id", 9}})) << answer;
  }

  EXPECT_EQ(lobby_cache_dir("/p"), std::filesystem::path("/p/launcher/cache/lobby"));

  StatusSink sink = status_line_sink(online);
  for (int i = 0; i < 200; ++i) sink("line " + std::to_string(i));
  EXPECT_EQ(online.lock()->lines.size(), 200u);
  sink("the 201st");
  // The lock is held from here to the end of the test, so it is taken only after the last call of
  // the sink, which writes to the same state.
  auto state = online.lock();
  EXPECT_EQ(state->lines.size(), 101u);
  EXPECT_EQ(state->lines.front(), "line 100");
  EXPECT_EQ(state->lines.back(), "the 201st");
}

}  // namespace
}  // namespace tarn
