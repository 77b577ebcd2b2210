// The ranked queue, the network test and the lobby statistics through the
// command runner, against the fake server and the fake relay on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_relay.hpp"
#include "launch/launch_fixtures.hpp"
#include "support/invoke.hpp"
#include "support/invoke_session.hpp"
#include "support/net_verdict.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::expect_verdict_of_its_figures;
using testing::wait_until;

using Env = std::vector<std::pair<std::string, std::string>>;

// One player's launcher on disk, with the matching account in the fake world. tmp has to stay the
// first member, because the initializers of project and home create their folders in it.
struct Player {
  testing::TempDir tmp;
  fs::path project = tmp.make_project("project");
  fs::path home = tmp.mkdir("home");
  std::string token;

  // The same token and id go into account.json and into the fake world, so the server can match
  // this player's requests to the account. The build written here is what the queue sends as
  // "version", and the manifest supplies the engine "k" that the tests' config names.
  Player(fakes::FakeServer& server, fakes::FakeLobbies& world, const std::string& name, int64_t id)
      : token("token-" + name) {
    fakes::point_project_at(project, server);
    fakes::write_account(project, name, token, id);
    world.add_account(token, id, name);
    tmp.write("project/releases/play/VERSION.json", Json{{"build", "ui-36"}}.dump());
    tmp.write("project/launcher/engines/k.json",
              testing::engine_manifest("k", "Kestrune", "online", Json::object()).dump(2));
  }
  Env env() const {
    return {{"TARN_PROJECT", project.string()}, {"HOME", home.string()}, {"TARN_SERVER", ""}};
  }
  // Each call is a run of its own, so nothing kept in memory carries over to the next one. A test
  // that needs the lobby session to last uses InvokeSession instead. A failed exit code doesn't
  // stop the test here, but its error output is reported before the parse.
  Json invoke(const std::string& name, const Json& args = Json::object()) const {
    auto run = testing::run_invoke({name, dump_compact(args)}, env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return Json::parse(run.out);
  }
};

// The server must be declared before lobbies, which is built on it. The relay's port is put into
// the info answer, which is where net_test looks for it.
struct NetWorld {
  fakes::FakeServer server;
  fakes::FakeLobbies lobbies{server};
  testing::FakeRelay relay;
  NetWorld() {
    lobbies.set_poll_cap(200ms);
    info(Json{{"relay_port", relay.port()}, {"version", "2.1"}});
  }
  // Calling this again replaces the answer, so a test can change what the server says between two
  // runs.
  void info(const Json& answer) { server.answer("GET", "/api/v1/info", fakes::FakeResponse::json(answer)); }
};

// What the relay's losses decide is exact; the verdict and advice are judged
// by the figures the answer reports.
TEST(QueueAndNetTestByInvoke, NetTestVerdicts) {
  NetWorld w;
  Player me(w.server, w.lobbies, "Ardent", 42);
  const std::string loss_advice =
      "10% of the test's packets were lost: a cable instead of Wi-Fi helps, as does closing downloads and streams.";

  Json good = me.invoke("net_test");
  EXPECT_EQ(good["ok"], true) << good;
  EXPECT_EQ(good["relay"]["sent"], 20);
  EXPECT_EQ(good["relay"]["back"], 20);
  EXPECT_EQ(good["relay"]["loss"], 0);
  // This is the "version" of the info answer that NetWorld set up.
  EXPECT_EQ(good["server"], "2.1");
  EXPECT_EQ(good["local_udp"], true);
  expect_verdict_of_its_figures(good);
  ASSERT_EQ(good["api_ms"].size(), 3u);
  // Each time has to be written as a floating-point number, even when it is a whole number of
  // milliseconds.
  for (const auto& ms : good["api_ms"]) EXPECT_TRUE(ms.is_number_float()) << ms;

  // Two of the 20 packets are lost, so 18 come back and the loss is 2 / 20 = 10%.
  w.relay.drop_sequences({4, 13});
  Json fair = me.invoke("net_test");
  EXPECT_EQ(fair["relay"]["back"], 18);
  EXPECT_EQ(fair["relay"]["loss"], 10);
  expect_verdict_of_its_figures(fair);
  EXPECT_NE(fair["verdict"], "good") << fair;
  // Unless the trips were slow enough to make it poor, the loss has its own advice.
  if (fair["verdict"] == "fair") {
    EXPECT_EQ(fair["advice"][0], loss_advice) << fair;
  }

  w.relay.set_mute(true);
  Json poor = me.invoke("net_test");
  EXPECT_EQ(poor["verdict"], "poor") << poor;
  // Without a single reply there are no trips to measure, so the three times are 0. The poor
  // verdict therefore has to come from the loss, as zero times alone would look excellent.
  EXPECT_EQ(poor["relay"], (Json{{"sent", 20}, {"back", 0}, {"loss", 100}, {"median", 0}, {"worst", 0}, {"jitter", 0}}));
  EXPECT_EQ(poor["advice"],
            (Json{"The relay didn't answer: a firewall may block UDP to the game's server (port 16501). Allow the "
                  "launcher through Windows Firewall, or try another network."}));
}

TEST(QueueAndNetTestByInvoke, NetTestFailures) {
  NetWorld w;
  Player me(w.server, w.lobbies, "Ardent", 42);
  auto failure = [](const std::string& text) { return Json{{"ok", false}, {"error", text}}; };

  // A port must be a whole number within range: these are negative, fractional, a string, and
  // above the highest UDP port, 65535. All four get the same error.
  for (Json port : {Json(-1), Json(1.5), Json("16501"), Json(70000)}) {
    w.info(Json{{"relay_port", port}});
    EXPECT_EQ(me.invoke("net_test"), failure("The server names no relay port.")) << port;
  }
  // The error names the status 502 and leaves out the HTML body.
  w.server.answer("GET", "/api/v1/info", fakes::FakeResponse::text(502, "<html>bad gateway</html>"));
  EXPECT_EQ(me.invoke("net_test"), failure("The game's server didn't answer: the server answered 502"));

  // The server still answers 502, so getting this other error shows that the missing configuration
  // is noticed first.
  fs::remove(me.project / "launcher/online.json");
  EXPECT_EQ(me.invoke("net_test"),
            failure("Online play isn't set up in this copy yet: it has no server's address."));

  // This goes around Player::invoke, which expects exit code 0. A missing project folder ends the
  // run with code 2 and a message on the error output, not with a JSON answer.
  auto refused = testing::run_invoke({"net_test", "{}"}, {{"TARN_PROJECT", "/nonexistent-tarn-project"}});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("The project folder was not found (set TARN_PROJECT to it)."), std::string::npos);
}

TEST(QueueAndNetTestByInvoke, AMatchFromTheQueue) {
  NetWorld w;
  Player me(w.server, w.lobbies, "Ardent", 42);
  Player other(w.server, w.lobbies, "Brisk", 5);
  // One process serves all of this player's calls, because the session started by a matching poll
  // must still be there for the next poll, online_info and online_leave.
  testing::InvokeSession runner(me.env());
  const Json config = {{"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}, {"faction", 3}};

  EXPECT_EQ(runner.call("online_queue", {{"join", true}, {"config", config}}),
            (Json{{"ok", true}, {"queued", true}, {"in_queue", 1}}));
  // Of the config, the faction alone goes to the server; engine, screen mode and size stay here.
  EXPECT_EQ(w.server.requests_to("/api/v1/queue").back().json(),
            (Json{{"faction", 3}, {"join", true}, {"version", "ui-36"}}));
  EXPECT_EQ(runner.call("online_queue_poll", {{"config", config}}),
            (Json{{"ok", true}, {"queued", true}, {"seconds", 0}, {"in_queue", 1}, {"window", 100}, {"matched", false}}));

  EXPECT_EQ(other.invoke("online_queue", {{"join", true}, {"config", config}})["in_queue"], 2);
  // The match is made on the server's side, and the runner learns of it with its next poll.
  uint64_t id = w.lobbies.match_queue(42, 5);
  const std::string base = "/api/v1/lobbies/" + std::to_string(id);
  Json matched = runner.call("online_queue_poll", {{"config", config}});
  EXPECT_EQ(matched, (Json{{"ok", true}, {"matched", true}, {"lobby", w.lobbies.lobby(id)}}));
  Json info = runner.call("online_info");
  EXPECT_EQ(info["member"], true);
  EXPECT_EQ(info["me"], 42);
  EXPECT_EQ(info["lobby"]["id"], id);
  EXPECT_EQ(runner.call("online_queue_poll", {{"config", config}})["matched"], true);

  // Two polls have seen the match, yet one leave is expected. The exact body {"join": false} sets
  // it apart from a leave by online_queue, which also carries faction and version, and the token
  // leaves out the other player's requests.
  size_t leaves = 0;
  for (const auto& r : w.server.requests_to("/api/v1/queue")) {
    if (r.method == "POST" && r.bearer() == me.token && r.json() == Json{{"join", false}}) ++leaves;
  }
  EXPECT_EQ(leaves, 1u);

  // The lobby start posted this member's statistics once, with the relay's round trip.
  ASSERT_TRUE(wait_until([&] { return w.server.requests_to(base + "/me").size() == 1; }, 20s));
  // A body that isn't JSON becomes null, so the checks below fail with a message instead of the
  // test reading an empty optional.
  Json stats = w.server.requests_to(base + "/me")[0].json().value_or(Json())["stats"];
  EXPECT_TRUE(json_u64(stats["cpu"])) << stats;
  EXPECT_TRUE(json_u64(stats["ping"])) << stats;
  // Once no thread of this name is left, it can't post again, so the count that follows is final.
  EXPECT_TRUE(wait_until([&] { return testing::threads_named("tarn-lobby-sta", runner.pid()) == 0; }, 20s));
  EXPECT_EQ(w.server.requests_to(base + "/me").size(), 1u);

  // Leaving the queue sends its body whatever runs here.
  EXPECT_EQ(runner.call("online_queue", {{"join", false}, {"config", config}})["ok"], true);
  EXPECT_EQ(w.server.requests_to("/api/v1/queue").back().json(),
            (Json{{"faction", 3}, {"join", false}, {"version", "ui-36"}}));
  EXPECT_EQ(runner.call("online_leave"), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace tarn
