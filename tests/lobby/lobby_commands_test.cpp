// The lobby commands against the fake lobby world: what each sends, what it
// answers, what it leaves in the online state, and that no lobby thread
// outlives the session it followed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "lobby/commands.hpp"
#include "lobby/lobby_commands.hpp"
#include "lobby/lobby_fixtures.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "platform/thread.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using testing::host_config;
using testing::LobbyLauncher;
using testing::threads_named;
using testing::wait_until;
// Its end waits for the lobby and statistics threads, so none reaches the next test's server.
using World = testing::LobbyWorld;

// Exactly 15 characters, the most that Linux keeps of a thread name. A longer one would be cut in
// the system's list and a search for it would find nothing.
constexpr const char* kLobbyThread = "tarn-online-lob";

TEST(LobbyBodies, HostDefaultsAndValues) {
  EXPECT_EQ(host_request_body(Json::object(), ""),
            (Json{{"name", ""}, {"map", ""}, {"locked", false}, {"max_players", 8}, {"version", ""}, {"mode", 2},
                  {"setup", nullptr}, {"faction", 1}}));
  // "spots" travels as max_players, and "engine" is a local choice that must not appear in the
  // body.
  Json config = {{"name", "Evening"}, {"map", "Twin Rivers"}, {"locked", true}, {"spots", 4},
                 {"setup", {{"slots", Json::array()}}}, {"faction", 3}, {"engine", "k"}};
  EXPECT_EQ(host_request_body(config, "ui-36"),
            (Json{{"name", "Evening"}, {"map", "Twin Rivers"}, {"locked", true}, {"max_players", 4},
                  {"version", "ui-36"}, {"mode", 2}, {"setup", {{"slots", Json::array()}}}, {"faction", 3}}));
  // A negative, a fractional or a quoted number is treated as if absent, so 8 and 1 stand in for
  // it. The flag and the name fall back in the same way: "yes" is not taken as true, nor 5 as a
  // name.
  for (Json odd : {Json(-1), Json(2.5), Json("4")}) {
    Json b = host_request_body(Json{{"spots", odd}, {"faction", odd}, {"locked", "yes"}, {"name", 5}}, "");
    EXPECT_EQ(b["max_players"], 8) << odd;
    EXPECT_EQ(b["faction"], 1) << odd;
    EXPECT_EQ(b["locked"], false);
    EXPECT_EQ(b["name"], "");
  }
}

TEST(LobbyBodies, JoinByCodeElseId) {
  struct Case {
    Json config;
    Json body;
  };
  // A code wins over an id once its spaces are trimmed; a blank code or one that is not text falls
  // through to the id. The id is passed on as it stands, even "x", and is null when there is none,
  // which leaves the refusal to the server.
  const Case cases[] = {
      {{{"code", "  C100 "}, {"id", 5}}, {{"code", "C100"}, {"client", 2}, {"version", "ui-36"}, {"faction", 1}}},
      {{{"code", "   "}, {"id", 5}, {"faction", 2}}, {{"id", 5}, {"client", 2}, {"version", "ui-36"}, {"faction", 2}}},
      {{{"code", 7}}, {{"id", nullptr}, {"client", 2}, {"version", "ui-36"}, {"faction", 1}}},
      {Json::object(), {{"id", nullptr}, {"client", 2}, {"version", "ui-36"}, {"faction", 1}}},
      {{{"id", "x"}}, {{"id", "x"}, {"client", 2}, {"version", "ui-36"}, {"faction", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(join_request_body(c.config, "ui-36"), c.body) << c.config;
}

TEST(LobbyBodies, MapNamesAndVersions) {
  // Separators, a colon and two dots in a row are refused wherever they stand, so a name cannot
  // lead out of the maps' folder. A single dot is fine, even in front.
  for (const char* bad : {"", "a/b", "a\\b", "C:x", "..", "a..b"}) EXPECT_FALSE(is_lobby_map_name(bad)) << bad;
  for (const char* good : {"Twin Rivers", ".hidden", "a.b"}) EXPECT_TRUE(is_lobby_map_name(good)) << good;
  EXPECT_EQ(version_mismatch(Json{{"version", "ui-35"}}, "ui-36"),
            "That lobby plays game version ui-35, and you have ui-36. Both players need the same version: update first.");
  // The check speaks up when both versions are known and differ. An empty version on either side,
  // or one that is not text, gives no mismatch, so an unknown build does not keep a player out.
  EXPECT_EQ(version_mismatch(Json{{"version", "ui-36"}}, "ui-36"), std::nullopt);
  EXPECT_EQ(version_mismatch(Json{{"version", ""}}, "ui-36"), std::nullopt);
  EXPECT_EQ(version_mismatch(Json{{"version", 35}}, "ui-36"), std::nullopt);
  EXPECT_EQ(version_mismatch(Json{{"version", "ui-35"}}, ""), std::nullopt);
}

TEST(LobbyCommands, WithoutAProjectFolderTheCallIsRefused) {
  const CommandBody bodies[] = {&commands::online_lobbies, &commands::online_host, &commands::online_join,
                                &commands::online_leave,   &commands::online_kick, &commands::online_chat,
                                &commands::online_change,  &commands::online_want, &commands::online_launch,
                                &commands::online_rejoinable, &commands::online_rejoin, &commands::online_resume};
  // One set of arguments serves all the commands, so that a refusal comes from the absent project
  // folder and not from an absent argument.
  Json args = {{"config", Json::object()}, {"user", 1}, {"text", "x"}, {"op", Json::object()},
               {"mine", true}, {"kind", "map"}, {"name", "x"}, {"session", "x"}, {"rev", 1}, {"id", 1}};
  for (CommandBody body : bodies) {
    EXPECT_EQ(testing::call_command(body, std::nullopt, args), testing::rejected(kNoProjectLong));
  }
}

TEST(LobbyCommands, OutsideALobbyNothingIsSent) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  EXPECT_EQ(me.call(&commands::online_kick, {{"user", 5}}), testing::failure("You aren't in a lobby."));
  EXPECT_EQ(me.call(&commands::online_chat, {{"text", "hi"}}), testing::failure("You aren't in a lobby."));
  EXPECT_EQ(me.call(&commands::online_change, {{"op", {{"ready", true}}}, {"mine", true}}),
            testing::failure("You aren't in a lobby."));
  EXPECT_EQ(me.call(&commands::online_want, {{"kind", "map"}, {"name", "x"}}),
            testing::failure("You aren't in a lobby."));
  // A lobby without a session is what remains when nothing follows it any more. Leaving must clear
  // it, and with no session there is no one to tell, so the request list stays empty.
  me.online.lock()->lobby = Json{{"id", 1}};
  EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
  EXPECT_FALSE(me.online.lock()->lobby);
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(LobbyCommands, HostRefusalsComeBeforeAnyRequest) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  // The map name is checked before anything is sent. Each of these names would also be refused by
  // is_lobby_map_name.
  for (const char* map : {"", "a/b", "a\\b", "a:b", "a..b"}) {
    EXPECT_EQ(me.call(&commands::online_host, {{"config", host_config(map)}}), testing::failure("Pick a map first."))
        << map;
  }
  me.online.lock()->running = true;
  EXPECT_EQ(me.call(&commands::online_host, {{"config", host_config()}}),
            testing::failure("An online game is already running here. Close it first."));
  EXPECT_EQ(me.call(&commands::online_join, {{"config", {{"code", "C1"}}}}),
            testing::failure("An online game is already running here. Close it first."));
  // The flag has to be cleared first, or the host command would answer with the running game again
  // and not reach the check for an engine.
  me.online.lock()->running = false;
  std::filesystem::remove(me.project() / "launcher/engines/k.json");
  EXPECT_EQ(me.call(&commands::online_host, {{"config", host_config()}}),
            testing::failure("No installed engine can play online games."));
  // One look at the end covers all the refusals above: none of them reached the server.
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(LobbyCommands, HostThenMemberCommandsThenLeave) {
  World w;
  LobbyLauncher host(w.server, w.lobbies, "Ardent", 42);
  LobbyLauncher guest(w.server, w.lobbies, "Brisk", 5);
  Json hosted = host.call(&commands::online_host, {{"config", host_config()}});
  ASSERT_EQ(hosted["ok"], true) << hosted;
  uint64_t id = w.lobbies.last_lobby_id();
  EXPECT_EQ(hosted["lobby"]["id"], id);
  auto host_request = w.server.requests_to("/api/v1/lobbies").at(0);
  EXPECT_EQ(host_request.method, "POST");
  EXPECT_EQ(host_request.bearer(), host.token());
  // The version in the body is the launcher's own build, not something from the config, so the
  // expected body is built with "ui-36".
  EXPECT_EQ(host_request.json(), host_request_body(host_config(), "ui-36"));

  Json joined = guest.call(&commands::online_join, {{"config", {{"code", "C" + std::to_string(id)}}}});
  ASSERT_EQ(joined["ok"], true) << joined;
  // The join reaches the host's chat through the thread that follows the lobby, not through a
  // command of the host, so the test must wait for it.
  EXPECT_TRUE(wait_until([&] { return host.online.lock()->chat.size() >= 2; }));
  EXPECT_EQ(host.online.lock()->chat.back().text, "Brisk joined");

  Json listed = guest.call(&commands::online_lobbies);
  EXPECT_EQ(listed["lobbies"].at(0)["id"], id);

  Json changed = guest.call(&commands::online_change, {{"op", {{"ready", true}}}, {"mine", true}});
  EXPECT_EQ(changed["ok"], true) << changed;
  // The statistics thread posts to the same path, whenever its measure is done.
  std::vector<Json> readies;
  // Filtering by the guest's token and the "ready" key leaves the posts of the change command.
  // Exactly one must remain, which also shows that the command does not send twice.
  for (const auto& request : w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/me")) {
    Json body = request.json().value_or(Json());
    if (request.bearer() == guest.token() && body.contains("ready")) readies.push_back(body);
  }
  EXPECT_EQ(readies, (std::vector<Json>{Json{{"ready", true}}}));
  // "mine" chooses the target: true changes the caller's own entry, false the lobby's setup, which
  // is the host's to change.
  EXPECT_EQ(guest.call(&commands::online_change, {{"op", {{"options", {{"speed", 2}}}}}, {"mine", false}}),
            testing::failure("Only the host can do that."));
  Json set = host.call(&commands::online_change, {{"op", {{"options", {{"speed", 2}}}}}, {"mine", false}});
  EXPECT_EQ(set["lobby"]["setup"]["rev"], 2);
  // No wait is needed here: the command puts the lobby from the server's answer into the online
  // state before it returns, so the page does not depend on the next event.
  EXPECT_EQ(host.online.lock()->lobby->at("setup")["rev"], 2);

  // The launcher sends the text untouched, even a single space; it neither trims it nor drops the
  // message.
  EXPECT_EQ(guest.call(&commands::online_chat, {{"text", " "}}), (Json{{"ok", true}}));
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/chat").at(0).json(),
            (Json{{"text", " "}}));
  EXPECT_TRUE(wait_until([&] { return host.online.lock()->chat.back().kind == "chat"; }));

  Json kicked = host.call(&commands::online_kick, {{"user", 5}});
  EXPECT_EQ(kicked["lobby"]["members"].size(), 1u);
  // The guest made no call, so its own lobby thread has to notice the kick and clear the session.
  // The reason must be in the chat by the time the session is gone, as the next line reads it
  // without waiting.
  EXPECT_TRUE(wait_until([&] { return !guest.online.lock()->session; }));
  EXPECT_EQ(guest.online.lock()->chat.back().text, "The host removed you from the lobby.");
  EXPECT_FALSE(guest.online.lock()->lobby);

  EXPECT_EQ(host.call(&commands::online_leave), (Json{{"ok", true}}));
  EXPECT_FALSE(host.online.lock()->session);
  EXPECT_FALSE(host.online.lock()->lobby);
  // The kick is another path than the leave, so the last request here is the host's own. It has no
  // body, as the token tells the server who is leaving.
  auto leave = w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").back();
  EXPECT_EQ(leave.bearer(), host.token());
  EXPECT_TRUE(leave.body.empty());
}

TEST(LobbyCommands, AJoinOfAnotherVersionLeavesAgain) {
  World w;
  LobbyLauncher host(w.server, w.lobbies, "Ardent", 42, "ui-36");
  LobbyLauncher guest(w.server, w.lobbies, "Brisk", 5, "ui-35");
  ASSERT_EQ(host.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  uint64_t id = w.lobbies.last_lobby_id();
  // A marker: the refused join must leave the rest of the online state as it was, and any write to
  // the notice would show.
  guest.online.lock()->notice = "unchanged";
  Json refused = guest.call(&commands::online_join, {{"config", {{"id", id}}}});
  // The version is compared after the server has accepted the join, since the lobby's version is
  // known from its answer. The player is then a member already, so the refusal must be followed by
  // a leave, or the lobby would keep a seat for someone who is not there.
  EXPECT_EQ(refused, testing::failure("That lobby plays game version ui-36, and you have ui-35. Both players need "
                                      "the same version: update first."));
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/join").size(), 1u);
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").size(), 1u);
  EXPECT_FALSE(guest.online.lock()->session);
  EXPECT_EQ(guest.online.lock()->notice, "unchanged");
  // The host alone is left, which shows that the leave took effect on the server and was not just
  // sent.
  EXPECT_EQ(w.lobbies.lobby(id)["members"].size(), 1u);

  guest.set_build("");  // a build that cannot be read makes no check
  EXPECT_EQ(guest.call(&commands::online_join, {{"config", {{"id", id}}}})["ok"], true);
  EXPECT_EQ(host.call(&commands::online_leave), (Json{{"ok", true}}));
  EXPECT_TRUE(wait_until([&] { return !guest.online.lock()->session; }));  // the lobby closed
  EXPECT_FALSE(guest.online.lock()->lobby);
}

TEST(LobbyCommands, LeavingDuringAGame) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  // A copy of the flag is kept because the leave drops the session, and the flag must still be
  // readable afterwards.
  StopFlag lobby_stop = me.online.lock()->session->stop;
  StopFlag game_stop = make_stop_flag();
  {
    // The guard lives in its own block so that the lock is released before the leave, which takes
    // the same lock and would otherwise wait on this thread for good.
    auto state = me.online.lock();
    state->running = true;
    state->game_stop = game_stop;
  }
  EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
  // Leaving raises both flags, the game's and the lobby's, but drops just the session. The game's
  // flag stays in the state, as the battle has not ended yet.
  EXPECT_TRUE(game_stop->load());
  EXPECT_TRUE(lobby_stop->load());
  auto state = me.online.lock();
  EXPECT_FALSE(state->session);
  EXPECT_TRUE(state->lobby);  // the running battle's lobby stays for the page
  EXPECT_EQ(state->game_stop, game_stop);
}

TEST(LobbyCommands, LeavingWithTheServerDownStillLeaves) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  // The session is open when the address changes to a port where normally nothing listens, so the
  // leave's request fails. The answer is still ok and the session still goes: a player must be
  // able to leave without the server.
  fakes::write_online_config(me.project(), "http://127.0.0.1:1", "");
  EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
  EXPECT_FALSE(me.online.lock()->session);
}

// A server that holds the leave's answer keeps the player's Leave no longer
// than the leave's own bound, not for the agent's wait for an answer (45 s).
TEST(LobbyCommands, ALeaveTheServerHoldsEndsWithinItsBound) {
  using namespace std::chrono_literals;
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  const uint64_t id = w.lobbies.last_lobby_id();
  w.lobbies.hold_leaves(true);
  // The flag is atomic because this thread polls it while the other runs. The answer and the time
  // are plain variables: they are written before the flag is set and read after the join.
  std::atomic<bool> done{false};
  Json answer;
  // Taken before the thread starts, so the measured time includes the start and errs on the long
  // side.
  const auto began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  auto started = platform::JoinableThread::start("test-leave", [&] {
    answer = me.call(&commands::online_leave);
    took = std::chrono::steady_clock::now() - began;
    done = true;
  });
  ASSERT_TRUE(started) << started.error();
  platform::JoinableThread leave = std::move(started).value();
  // Both results are stored and checked after the join. A failed assertion here would return at
  // once, skip the release and leave the test while the thread still uses its locals.
  const bool held = w.server.wait_for_holds(1, 30s);
  const bool ended = wait_until([&] { return done.load(); }, 30s);
  // The hold ends here at the latest, so the thread always ends.
  w.server.release();
  leave.join();
  EXPECT_TRUE(held);
  ASSERT_TRUE(ended);
  EXPECT_EQ(answer, (Json{{"ok", true}}));
  // The five seconds are slack for a busy machine; the sum must stay well under the 45 s of the
  // agent's wait for the test to tell the two bounds apart.
  EXPECT_LT(took, kLeaveWithin + 5s);
  // Giving up on the held answer must not lead to a second leave.
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").size(), 1u);
  EXPECT_FALSE(me.online.lock()->session);
}

TEST(LobbyCommands, AFailedJoinChangesNothingAndStartsNoThread) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  EXPECT_EQ(me.call(&commands::online_join, {{"config", {{"code", "nope"}}}}),
            testing::failure("That lobby doesn't exist."));
  EXPECT_FALSE(me.online.lock()->session);
  // Checked once and without waiting: a thread that started and soon ended could be missed by a
  // wait for zero. It relies on the earlier tests having left no lobby thread behind.
  EXPECT_EQ(threads_named(kLobbyThread), 0u);
}

TEST(LobbyCommands, AReplacedSessionsThreadEnds) {
  World w;
  LobbyLauncher me(w.server, w.lobbies, "Ardent", 42);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  ASSERT_EQ(me.call(&commands::online_host, {{"config", host_config()}})["ok"], true);
  // The second host command replaces the session, and the first one's thread ends in its own time,
  // so for a moment there may be two. The count must settle at 1, not 0, as the new session still
  // needs its thread.
  EXPECT_TRUE(wait_until([] { return threads_named(kLobbyThread) == 1; }));
  EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace tarn
