// The ranked queue against the fake lobby world: what entering and leaving
// send, how a poll passes the server's state on, and how a match becomes the
// lobby session once.
#include <gtest/gtest.h>

#include "lobby/commands.hpp"
#include "lobby/lobby_fixtures.hpp"
#include "lobby/ranked_queue.hpp"

namespace tarn {
namespace {

using testing::host_config;
using testing::LobbyLauncher;

using World = testing::LobbyWorld;

// A null faction leaves the key out altogether, which is how a config without a choice looks.
Json queue_config(const Json& faction) {
  Json config = {{"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}};
  if (!faction.is_null()) config["faction"] = faction;
  return config;
}

TEST(RankedQueue, TheBodyTakesAWholeFactionElseOne) {
  struct Case {
    Json faction;
    Json sent;
  };
  // Whole numbers from 0 up pass unchanged, so 0 stays 0. A fraction, a negative number, a string
  // or a missing faction is sent as 1: 2.5 becomes 1, it isn't rounded to 2 or 3.
  const Case cases[] = {{3, 3}, {0, 0}, {2.5, 1}, {nullptr, 1}, {-2, 1}, {"3", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(queue_request_body(queue_config(c.faction), true, "ui-36"),
              (Json{{"faction", c.sent}, {"join", true}, {"version", "ui-36"}}))
        << c.faction;
  }
  // Comparing the text also fixes the compact form and the order of the keys. An empty config
  // still gives a full body, and an unknown build goes out as an empty version.
  EXPECT_EQ(dump_compact(queue_request_body(Json::object(), false, "")), R"({"faction":1,"join":false,"version":""})");
}

TEST(RankedQueue, EnterAndLeaveSendTheirBodies) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  Json entered = me.call(&commands::online_queue, {{"join", true}, {"config", queue_config(3)}});
  EXPECT_EQ(entered, (Json{{"ok", true}, {"queued", true}, {"in_queue", 1}}));
  // The fake world's own entry is checked as well as the answer, so the body is known to have
  // arrived as sent.
  EXPECT_EQ(w.lobbies.queue_entry(42), (Json{{"faction", 3}, {"join", true}, {"version", "ui-36"}}));
  auto sent = w.server.requests_to("/api/v1/queue").at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.bearer(), me.token());

  // Leaving makes no check: it goes out while a game runs, with no engine at all.
  me.online.lock()->running = true;
  std::filesystem::remove(me.project() / "launcher/engines/k.json");
  Json left = me.call(&commands::online_queue, {{"join", false}, {"config", queue_config(2.5)}});
  EXPECT_EQ(left, (Json{{"ok", true}, {"queued", false}, {"in_queue", 0}}));
  // The faction 2.5 of this call falls back to 1, so a leave builds its body by the same rule as
  // an entry.
  EXPECT_EQ(w.server.requests_to("/api/v1/queue").back().json(),
            (Json{{"faction", 1}, {"join", false}, {"version", "ui-36"}}));
}

TEST(RankedQueue, EnteringChecksTheGameAndTheEngineFirst) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  // The engine is still installed at this point, so the running game alone causes the first
  // refusal. The flag is then cleared and the manifest removed, which leaves the engine as the one
  // reason for the second.
  me.online.lock()->running = true;
  EXPECT_EQ(me.call(&commands::online_queue, {{"join", true}, {"config", queue_config(nullptr)}}),
            testing::failure("An online game is already running here. Close it first."));
  me.online.lock()->running = false;
  std::filesystem::remove(me.project() / "launcher/engines/k.json");
  EXPECT_EQ(me.call(&commands::online_queue, {{"join", true}, {"config", queue_config(nullptr)}}),
            testing::failure("No installed engine can play online games."));
  // Both refusals come before anything is sent, so the server has not seen a single request.
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(RankedQueue, WithoutAProjectFolderTheCallsAreRefused) {
  // The arguments are well formed, which leaves the missing folder as the reason for the refusal.
  Json args = {{"join", true}, {"config", Json::object()}};
  for (CommandBody body : {&commands::online_queue, &commands::online_queue_poll, &commands::net_test}) {
    EXPECT_EQ(testing::call_command(body, std::nullopt, args), testing::rejected(kNoProjectLong));
  }
}

TEST(RankedQueue, APollWithoutAMatchIsAnsweredUnchanged) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  const Json state = {{"queued", true}, {"seconds", 12}, {"in_queue", 3}, {"window", 150}};
  // Only the boolean true is a match. The text "true" and the number 1 are passed on as they came,
  // and null stands for an answer without the key.
  for (Json matched : {Json(false), Json(nullptr), Json("true"), Json(1)}) {
    Json answer = state;
    if (!matched.is_null()) answer["matched"] = matched;
    w.server.answer("GET", "/api/v1/queue", fakes::FakeResponse::json(answer));
    Json expected = answer;
    // "ok" is the one field the launcher adds to the server's state.
    expected["ok"] = true;
    EXPECT_EQ(me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}}), expected) << matched;
  }
  EXPECT_FALSE(me.online.lock()->session);
  // No match was seen, so no poll may have posted a leave to the queue.
  EXPECT_EQ(w.requests("POST", "/api/v1/queue"), 0u);

  // The server's own message becomes the error of the call, without the status code.
  w.server.answer("GET", "/api/v1/queue", fakes::FakeResponse::error(500, "The queue is resting."));
  EXPECT_EQ(me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}}),
            testing::failure("The queue is resting."));
}

TEST(RankedQueue, TheFirstMatchStartsTheSessionAndLeavesTheQueueOnce) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  LobbyLauncher other(w.server, w.lobbies, "Brisk", 5);
  // Both players enter with faction 2, which accounts for two of the three posts counted below.
  for (auto* p : {&me, &other}) {
    ASSERT_EQ(p->call(&commands::online_queue, {{"join", true}, {"config", queue_config(2)}})["ok"], true);
  }
  Json waiting = me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}});
  EXPECT_EQ(waiting, (Json{{"ok", true}, {"queued", true}, {"seconds", 0}, {"in_queue", 2}, {"window", 100},
                           {"matched", false}}));

  uint64_t id = w.lobbies.match_queue(5, 42);
  const Json expected = {{"ok", true}, {"matched", true}, {"lobby", w.lobbies.lobby(id)}};
  EXPECT_EQ(me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}}), expected);
  {
    // The block releases the lock before the later calls use the same state. The ASSERT has to
    // come before the session is dereferenced.
    auto state = me.online.lock();
    ASSERT_TRUE(state->session);
    EXPECT_EQ(state->session->lobby_id, id);
    // The options equal the config given to this poll, which has no faction, and not the one sent
    // on entering, which had faction 2.
    EXPECT_EQ(state->session->options, (Json{{"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}}));
    EXPECT_EQ(state->chat.back().text, "You're in Ranked.");
  }
  auto leaves = w.server.requests_to("/api/v1/queue");
  // The posts are those of both players: two entries, then the leave that followed the match. That
  // leave is also the last queue request of all, so it went out after the poll's GET.
  ASSERT_EQ(w.requests("POST", "/api/v1/queue"), 3u);
  EXPECT_EQ(leaves.back().method, "POST");
  EXPECT_EQ(leaves.back().json(), (Json{{"join", false}}));

  // The next poll still sees the match: same answer, nothing started or left again.
  StopFlag first_stop = me.online.lock()->session->stop;
  EXPECT_EQ(me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}}), expected);
  // The flags themselves are compared, not their values: the same flag means the second poll kept
  // the session and didn't replace it with an equal one. That it isn't raised shows the session
  // was not told to stop either.
  EXPECT_EQ(me.online.lock()->session->stop, first_stop);
  EXPECT_FALSE(first_stop->load());
  EXPECT_EQ(w.requests("POST", "/api/v1/queue"), 3u);
  (void)me.call(&commands::online_leave);
}

TEST(RankedQueue, AMatchReplacesTheLobbyThisLauncherIsIn) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  LobbyLauncher other(w.server, w.lobbies, "Brisk", 5);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  uint64_t hosted = w.lobbies.last_lobby_id();
  // A copy of the flag is kept because the match replaces the session that holds it, and the test
  // still has to see it raised afterwards.
  StopFlag old_stop = me.online.lock()->session->stop;

  uint64_t id = w.lobbies.match_queue(42, 5);
  Json answer = me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}});
  EXPECT_EQ(answer["matched"], true) << answer;
  EXPECT_EQ(me.online.lock()->session->lobby_id, id);
  EXPECT_TRUE(old_stop->load());
  // The old session is stopped on this side without a leave request for the hosted lobby.
  EXPECT_TRUE(w.server.requests_to("/api/v1/lobbies/" + std::to_string(hosted) + "/leave").empty());
  // Nobody entered through online_queue in this test, so the single post is the leave sent after
  // the match.
  EXPECT_EQ(w.requests("POST", "/api/v1/queue"), 1u);
  (void)me.call(&commands::online_leave);
}

TEST(RankedQueue, AFailedLobbyStartSendsNoLeave) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  // The lobby has an id and a setup, but "00" isn't accepted as a relay ticket, so the start fails
  // after the match has been recognised.
  Json match = {{"matched", true}, {"ticket", "00"}, {"lobby", {{"id", 9}, {"setup", Json::object()}}}};
  w.server.answer("GET", "/api/v1/queue", fakes::FakeResponse::json(match));
  EXPECT_EQ(me.call(&commands::online_queue_poll, {{"config", queue_config(nullptr)}}),
            testing::failure("The server's answer has no relay ticket."));
  EXPECT_FALSE(me.online.lock()->session);
  // The leave depends on a lobby start that worked. After a failed one there is neither a session
  // nor a post, so the launcher hasn't asked the server to take the player out of the queue.
  EXPECT_EQ(w.requests("POST", "/api/v1/queue"), 0u);
}

}  // namespace
}  // namespace tarn
