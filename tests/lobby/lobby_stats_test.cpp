// The lobby statistics: what a pass measures and posts, and that every lobby
// start posts once.
#include <gtest/gtest.h>

#include <functional>

#include "lobby/commands.hpp"
#include "lobby/lobby_fixtures.hpp"
#include "lobby/lobby_stats.hpp"
#include "lobby/net_test.hpp"
#include "platform/udp_socket.hpp"
#include "support/cycles.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testing::threads_named;
using testing::wait_until;

struct World : testing::LobbyWorld {
  std::vector<fakes::FakeRequest> posts_to_me(uint64_t id) const {
    return server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/me");
  }
};

TEST(LobbyStats, OnlyTheCpuWhenTheRelayCannotBeFoundOrIsSilent) {
  World w;
  testing::LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  w.server.answer("GET", "/api/v1/info", fakes::FakeResponse::json({{"version", "2.1"}}));
  Json no_port = measure_lobby_stats(me.project());
  ASSERT_EQ(no_port.size(), 1u) << no_port;
  EXPECT_TRUE(json_u64(no_port["cpu"])) << no_port;

  // A relay that takes the probes and never answers: the probe runs to its deadline.
  auto silent = platform::UdpSocket::bind(SocketAddress::loopback_v4(0));
  ASSERT_TRUE(silent);
  w.server.answer("GET", "/api/v1/info", fakes::FakeResponse::json({{"relay_port", silent->local_address()->port}}));
  auto began = std::chrono::steady_clock::now();
  Json quiet = measure_lobby_stats(me.project());
  EXPECT_EQ(quiet.size(), 1u) << quiet;
  EXPECT_TRUE(quiet.contains("cpu"));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2320ms);
}

TEST(LobbyStats, EveryLobbyStartPostsOnce) {
  World w;
  testing::LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
  uint64_t first = w.lobbies.last_lobby_id();
  ASSERT_TRUE(wait_until([&] { return w.posts_to_me(first).size() == 1; }));
  auto post = w.posts_to_me(first)[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.bearer(), me.token());
  Json body = post.json().value_or(Json());
  ASSERT_TRUE(body.contains("stats")) << body;
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(json_u64(body["stats"]["cpu"])) << body;
  EXPECT_FALSE(body["stats"].contains("ping"));  // the fake server names no relay here
  // The member's record carries the score back (the fake logs a request as it
  // arrives, before its handler has stored it).
  EXPECT_TRUE(wait_until([&] { return w.lobbies.lobby(first)["members"][0]["cpu"] == body["stats"]["cpu"]; }))
      << w.lobbies.lobby(first);

  ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
  uint64_t second = w.lobbies.last_lobby_id();
  ASSERT_TRUE(wait_until([&] { return w.posts_to_me(second).size() == 1; }));
  ASSERT_TRUE(wait_until([] { return threads_named("tarn-lobby-sta") == 0; }));
  EXPECT_EQ(w.posts_to_me(first).size(), 1u);
  EXPECT_EQ(w.posts_to_me(second).size(), 1u);
  (void)me.call(&commands::online_leave);
}

TEST(LobbyStats, TheCpuScoreIsMeasuredForAQuarterSecond) {
  auto began = std::chrono::steady_clock::now();
  uint32_t score = cpu_score();
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GT(score, 0u);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

// Starts COUNT stats threads against a server that holds every request with a
// trickle, then raises their stop flags: every thread must end soon after.
void start_and_stop(const World& w, const testing::LobbyLauncher& me, int count) {
  const size_t asked = w.server.requests_to("/api/v1/info").size();
  std::vector<StopFlag> stops;
  for (int i = 0; i < count; ++i) {
    stops.push_back(make_stop_flag());
    ASSERT_TRUE(start_lobby_stats(me.online, me.project(), 7, stops.back()));
  }
  ASSERT_TRUE(wait_until([&] { return w.server.requests_to("/api/v1/info").size() >= asked + count; }, 60s));
  for (const StopFlag& stop : stops) stop->store(true);
  EXPECT_TRUE(wait_until([] { return threads_named("tarn-lobby-stats") == 0; }, 5s));
}

TEST(LobbyStats, LeavingEndsTheThreadWhileATricklingServerHoldsIt) {
  World w;
  testing::LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  fakes::FakeResponse trickle = fakes::FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  trickle.trickle = 50ms;
  w.server.answer("GET", "/api/v1/info", trickle);
  // 40 in all, 20 at a time (after one for the client's first-use state).
  int batch = 1;
  auto cycle = [&] {
    start_and_stop(w, me, batch);
    batch = 20;
  };
  EXPECT_EQ(testing::what_cycles_leave(cycle, 2), "");
  EXPECT_TRUE(w.posts_to_me(7).empty());  // nothing is posted after the lobby is left
}

// Every way out of a lobby stops its statistics thread as a leave does: the
// member's thread, held by a server that trickles the relay's information,
// ends soon after the member is out, and nothing is posted for that lobby.
TEST(LobbyStats, EveryWayOutOfTheLobbyEndsItsThread) {
  struct Case {
    const char* way;
    std::function<void(World&, testing::LobbyLauncher& host, testing::LobbyLauncher& member, uint64_t id)> out;
    size_t host_threads_left;
  };
  const Case cases[] = {
      {"the host removes the member",
       [](World&, testing::LobbyLauncher& host, testing::LobbyLauncher&, uint64_t) {
         EXPECT_EQ(host.call(&commands::online_kick, {{"user", 43}})["ok"], true);
       },
       1},
      {"the lobby closes", [](World& w, testing::LobbyLauncher&, testing::LobbyLauncher&, uint64_t id) { w.lobbies.close(id); },
       0},
      {"the member's sign-in ends",
       [](World&, testing::LobbyLauncher&, testing::LobbyLauncher& member, uint64_t) {
         fakes::write_account(member.project(), "Brisk", "token-run-out", 43);
       },
       1},
  };
  for (const Case& c : cases) {
    World w;
    testing::LobbyLauncher host(w.server, w.lobbies, "Ardent", 42);
    testing::LobbyLauncher member(w.server, w.lobbies, "Brisk", 43);
    fakes::FakeResponse trickle = fakes::FakeResponse::zero_bomb(uint64_t{1} << 30, false);
    trickle.trickle = 50ms;
    w.server.answer("GET", "/api/v1/info", trickle);
    Json hosted = host.call(&commands::online_host, {{"config", testing::host_config()}});
    ASSERT_EQ(hosted["ok"], true) << c.way;
    const uint64_t id = hosted["lobby"]["id"];
    ASSERT_EQ(member.call(&commands::online_join, {{"config", {{"code", hosted["lobby"]["code"]}}}})["ok"], true);
    ASSERT_TRUE(wait_until([&] { return w.server.requests_to("/api/v1/info").size() == 2; })) << c.way;
    ASSERT_EQ(threads_named("tarn-lobby-sta"), 2u) << c.way;

    c.out(w, host, member, id);
    ASSERT_TRUE(wait_until([&] { return !member.online.lock()->session; })) << c.way;
    EXPECT_TRUE(wait_until([&] { return threads_named("tarn-lobby-sta") == c.host_threads_left; }, 5s)) << c.way;
    EXPECT_TRUE(w.posts_to_me(id).empty()) << c.way;
    (void)host.call(&commands::online_leave);
  }
}

// The launcher's end stops and waits for its lobby's threads, even while a
// server holds them: none is left running into the process's exit.
TEST(LobbyStats, TheLaunchersEndWaitsForItsLobbyThreads) {
  World w;
  testing::LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  fakes::FakeResponse trickle = fakes::FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  trickle.trickle = 50ms;
  w.server.answer("GET", "/api/v1/info", trickle);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
  ASSERT_TRUE(wait_until([&] { return w.server.requests_to("/api/v1/info").size() == 1; }));
  me.online.end_threads();
  EXPECT_EQ(threads_named("tarn-lobby-sta"), 0u);
  EXPECT_EQ(threads_named("tarn-online-lob"), 0u);
  EXPECT_TRUE(w.posts_to_me(w.lobbies.last_lobby_id()).empty());
}

}  // namespace
}  // namespace tarn
