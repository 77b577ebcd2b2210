// Two launchers, each its own command runner with its own project and
// Documents folder, play a lobby through the fake server: a join refused for
// its game version, then a join, arrivals, chat, a server notice, a called-off
// start, a map passed from host to member, a kick and the host's leave.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_lobbies.hpp"
#include "launch/launch_fixtures.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;
using namespace std::chrono_literals;

// Drives two Player objects against one fake server and compares what each launcher reports with
// what the server was asked. A Player prepares the files and environment its runner depends on and
// starts the runner last; after that the tests reach it through call. Results are read from three
// places: the reply to a call, the state in online_info, and the requests the server recorded.
// Lobby events arrive in the background, so checks on them poll with a deadline, while checks on a
// call's own effect read at once. The server and world are declared before the players and so
// outlive them.
struct Player {
  // Stays the first member: project and home are initialised from it, and members are destroyed in
  // reverse order, so the runner goes before the folder it works in.
  testing::TempDir tmp;
  fs::path project;
  fs::path home;
  std::string token;
  std::unique_ptr<testing::InvokeSession> runner;

  // The same token goes into the account file and the fake world, which ties a request's bearer to
  // a player: "Ardent" sends "token-Ardent".
  Player(fakes::FakeServer& server, fakes::FakeLobbies& world, const std::string& name, int64_t id,
         const std::string& build)
      : project(tmp.make_project("project")), home(tmp.mkdir("home")), token("token-" + name) {
    fakes::point_project_at(project, server);
    fakes::write_account(project, name, token, id);
    world.add_account(token, id, name);
    set_build(build);
    // The id "k" has to match the engine named by launch_options.
    tmp.write("project/launcher/engines/k.json",
              testing::engine_manifest("k", "Kestrune", "online", Json::object()).dump(2));
    runner = std::make_unique<testing::InvokeSession>(std::vector<std::pair<std::string, std::string>>{
        {"TARN_PROJECT", project.string()},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"TARN_SERVER", ""}});
  }

  // Can be called while the runner is alive: the guest's second join reports the new build without
  // a restart.
  void set_build(const std::string& build) const {
    tmp.write("project/releases/play/VERSION.json", Json{{"build", build}}.dump());
  }
  // Follows from the HOME given to the runner. The host's map is planted here and the guest's copy
  // is expected here, so the two folders must stay separate.
  fs::path maps() const { return home / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps"; }

  Json call(const std::string& name, const Json& args = Json::object()) { return runner->call(name, args); }
  Json info() { return call("online_info"); }
  // Waits until the notice list holds TEXT (as a notice's text).
  bool sees(const std::string& text) {
    // Each try fetches the state afresh and searches the whole list, players' chat lines included.
    // The text must match exactly, and an older entry with the same text also counts.
    return wait_until([&] {
      Json now = info();
      for (const auto& notice : now["chat"]) {
        if (notice["text"] == text) return true;
      }
      return false;
    }, 20s);
  }
  // Linux keeps at most 15 characters of a thread's name, and this one uses all 15; a longer name
  // here would never match. The count is for the runner's process, not the test's.
  size_t lobby_threads() const { return testing::threads_named("tarn-online-lob", runner->pid()); }
};

Json launch_options() { return Json{{"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}}; }

TEST(TwoLaunchers, PlayALobbyThroughTheFakeServer) {
  fakes::FakeServer server;
  fakes::FakeLobbies world(server);
  // Set before either player exists, so it holds from the first poll. The launchers still ask for
  // wait=20, as the last loop checks.
  world.set_poll_cap(300ms);
  // The builds differ so that the first join is refused. The ids 42 and 5 come back later: the
  // guest finds itself as 5, and the kick names 5.
  Player host(server, world, "Ardent", 42, "ui-36");
  Player guest(server, world, "Brisk", 5, "ui-35");
  fs::create_directories(host.maps() / "Twin Rivers");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // lobby is hosted.
  std::ofstream(host.maps() / "Twin Rivers" / "Twin Rivers.vlmap") << "the map";
  std::ofstream(host.maps() / "Twin Rivers" / "Twin Rivers_scenario.lua") << "scenario";  // what makes it a map

  Json host_config = launch_options();
  host_config.update(Json{{"name", "Evening"}, {"map", "Twin Rivers"}, {"spots", 2}});
  Json hosted = host.call("online_host", {{"config", host_config}});
  ASSERT_EQ(hosted["ok"], true) << hosted;
  // Server paths and injected events go by this id, while players join by the lobby's code.
  uint64_t id = hosted["lobby"]["id"];
  std::string base = "/api/v1/lobbies/" + std::to_string(id);
  EXPECT_TRUE(host.sees("You're in Evening."));

  // Refused for its game version: one join, one leave, nothing changed.
  Json join_config = launch_options();
  join_config["code"] = hosted["lobby"]["code"];
  Json refused = guest.call("online_join", {{"config", join_config}});
  EXPECT_EQ(refused, (Json{{"ok", false},
                           {"error", "That lobby plays game version ui-36, and you have ui-35. Both players need the "
                                     "same version: update first."}}));
  // The server had already let the guest in when its launcher refused, so the leave is what gives
  // the place back.
  EXPECT_EQ(server.requests_to("/api/v1/lobbies/join").size(), 1u);
  auto leaves = server.requests_to(base + "/leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].bearer(), guest.token);
  Json outside = guest.info();
  EXPECT_EQ(outside["member"], false);
  EXPECT_EQ(outside["lobby"], nullptr);

  guest.set_build("ui-36");
  Json joined = guest.call("online_join", {{"config", join_config}});
  ASSERT_EQ(joined["ok"], true) << joined;
  // The refused join is still in the record, so the new one is the last, not the first.
  auto join = server.requests_to("/api/v1/lobbies/join").back();
  EXPECT_EQ(join.method, "POST");
  EXPECT_EQ(join.bearer(), guest.token);
  EXPECT_EQ(join.json(), (Json{{"code", hosted["lobby"]["code"]}, {"client", 2}, {"version", "ui-36"}, {"faction", 1}}));
  EXPECT_TRUE(host.sees("Brisk joined"));
  Json guest_info = guest.info();
  EXPECT_EQ(guest_info["member"], true);
  EXPECT_EQ(guest_info["me"], 5);

  EXPECT_EQ(guest.call("online_chat", {{"text", "gl hf"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(host.sees("gl hf"));
  EXPECT_EQ(host.call("online_chat", {{"text", "you too"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(guest.sees("you too"));
  // Both events come without a sender. Each kind gets its own prefix in the notice list, but only
  // the called-off start's bare reason ends up in the "notice" field, even though a server notice
  // came just before it.
  world.inject(id, "notice", nullptr, "the server restarts at 10");
  world.inject(id, "cancelled", nullptr, "Brisk's game couldn't start: no engine");
  for (Player* p : {&host, &guest}) {
    EXPECT_TRUE(p->sees("Server notice: the server restarts at 10"));
    EXPECT_TRUE(p->sees("The start was called off: Brisk's game couldn't start: no engine"));
    EXPECT_EQ(p->info()["notice"], "Brisk's game couldn't start: no engine");
  }

  // The guest lacks the map: the host's launcher serves it, the guest's fetches it.
  EXPECT_EQ(guest.call("online_want", {{"kind", "map"}, {"name", "Twin Rivers"}}),
            (Json{{"ok", true}, {"there", false}}));
  // The call above answers at once with "there" false; the transfer runs on afterwards, and the
  // counter going from 0 to 1 marks its end.
  EXPECT_TRUE(wait_until([&] { return guest.info()["fetched"] == 1; }, 30s));
  EXPECT_TRUE(guest.sees("Got the map Twin Rivers from the lobby."));
  std::ifstream arrived(guest.maps() / "Twin Rivers" / "Twin Rivers.vlmap");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(arrived), {}), "the map");
  auto upload = server.requests_to(base + "/files");
  // Entries 0 and 1 are read below. The host's POST must precede the guest's GET, since there is
  // nothing to fetch until the map is uploaded.
  ASSERT_GE(upload.size(), 2u);
  EXPECT_EQ(upload[0].method, "POST");
  EXPECT_EQ(upload[0].query, "kind=map&name=Twin%20Rivers");
  EXPECT_EQ(upload[0].bearer(), host.token);
  EXPECT_EQ(upload[1].method, "GET");
  EXPECT_EQ(upload[1].bearer(), guest.token);
  EXPECT_EQ(host.info()["fetched"], 0);  // the uploader passes over its own file

  Json kicked = host.call("online_kick", {{"user", 5}});
  EXPECT_EQ(kicked["ok"], true) << kicked;
  EXPECT_EQ(server.requests_to(base + "/kick").at(0).json(), (Json{{"user", 5}}));
  EXPECT_TRUE(guest.sees("The host removed you from the lobby."));
  // The guest made no call of its own here; it learns of the kick from its events, so the change
  // is waited for.
  EXPECT_TRUE(wait_until([&] { return guest.info()["member"] == false; }, 20s));
  EXPECT_TRUE(host.sees("Brisk was removed by the host"));

  EXPECT_EQ(host.call("online_leave"), (Json{{"ok", true}}));
  // Read without waiting: online_leave must have cleared the state by the time it replies.
  Json after = host.info();
  EXPECT_EQ(after["member"], false);
  EXPECT_EQ(after["lobby"], nullptr);
  // The first leave on this path is the guest's, from the refused join; the host's is the last.
  EXPECT_EQ(server.requests_to(base + "/leave").back().bearer(), host.token);
  EXPECT_TRUE(wait_until([&] { return host.lobby_threads() == 0 && guest.lobby_threads() == 0; }, 10s));

  // Every events poll asked as the player, after a position, held by the server.
  for (const auto& request : server.requests()) {
    if (!request.path.ends_with("/events")) continue;
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.bearer() == host.token || request.bearer() == guest.token);
    // For example, "after=7&wait=20" passes; a poll without a position or with another wait fails.
    EXPECT_TRUE(request.query.starts_with("after=") && request.query.ends_with("&wait=20")) << request.query;
  }
}

// The server loses the lobby (a restart without it): every poll is answered
// 404 "That lobby doesn't exist.", so both players are out of it at once,
// with its state cleared, rather than shown a lobby that no longer is.
TEST(TwoLaunchers, ALobbyTheServerNoLongerHasEndsForBoth) {
  fakes::FakeServer server;
  fakes::FakeLobbies world(server);
  world.set_poll_cap(300ms);
  Player host(server, world, "Ardent", 42, "ui-36");
  Player guest(server, world, "Brisk", 5, "ui-36");
  Json host_config = launch_options();
  host_config.update(Json{{"name", "Evening"}, {"map", "Twin Rivers"}, {"spots", 2}});
  Json hosted = host.call("online_host", {{"config", host_config}});
  ASSERT_EQ(hosted["ok"], true) << hosted;
  Json join_config = launch_options();
  join_config["code"] = hosted["lobby"]["code"];
  ASSERT_EQ(guest.call("online_join", {{"config", join_config}})["ok"], true);
  // Makes sure the join has reached the host before the lobby is dropped, so both launchers are
  // settled members.
  ASSERT_TRUE(host.sees("Brisk joined"));

  world.forget(hosted["lobby"]["id"].get<uint64_t>());
  for (Player* p : {&host, &guest}) {
    EXPECT_TRUE(p->sees("You're no longer in the lobby.")) << p->info();
    // Taken once, right after the notice appears, so the membership must already be cleared when
    // the notice can be seen.
    Json info = p->info();
    EXPECT_EQ(info["member"], false);
    EXPECT_EQ(info["lobby"], nullptr);
    EXPECT_EQ(p->call("online_chat", {{"text", "still here?"}}),
              (Json{{"ok", false}, {"error", "You aren't in a lobby."}}));
  }
  // Nobody called online_leave in this test: the lobby threads have to end on their own after the
  // 404.
  EXPECT_TRUE(wait_until([&] { return host.lobby_threads() == 0 && guest.lobby_threads() == 0; }, 10s));
}

}  // namespace
}  // namespace tarn
