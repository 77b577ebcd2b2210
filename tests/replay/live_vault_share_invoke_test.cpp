// Live games, the map vault and LAN map sharing through the command runner,
// as a launcher's page reaches them: one runner process kept open per
// launcher (its threads run there meanwhile), the fake server on 127.0.0.1,
// and for LAN sharing two launchers in separate project folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fakes/fake_live.hpp"
#include "fakes/fake_map_vault.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/update_signer.hpp"
#include "platform/process.hpp"
#include "platform/tcp_stream.hpp"
#include "replay_fixtures.hpp"
#include "support/invoke_session.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;

// Each step leans on the state the one before left: the fake serves one battle in two pieces, the
// runner follows it on a thread of its own process, and the later refusals are checked against
// that finished watch.
TEST(LiveThroughTheRunner, WatchFollowsUntilTheEnd) {
  testing::ReplayProject p;
  p.add_engine("a.json", testing::replay_engine("alpha", true));
  fakes::FakeServer server;
  fakes::FakeLive live(server, "tok-ann");
  Json list = {{"live", {{{"game", "g-1"}, {"name", "Duel"}, {"watchable", true}}}}, {"delay", 180}};
  live.set_list(list);
  fakes::point_project_at(p.project(), server);
  fakes::write_account(p.project(), "Ann", "tok-ann");
  testing::ReplayWriter replay;
  const std::string head = replay.bytes();
  live.set_bytes("g-1", head + "abcdef");
  // The first piece must hold a whole replay header or the watch is refused. At head.size() + 2 it
  // carries the header and "ab", and the remaining "cdef" takes a second request.
  live.set_piece("g-1", head.size() + 2);

  InvokeSession launcher({{"TARN_PROJECT", p.project().string()}});
  // The command hands on the server's list as it came and adds "ok", so the expected answer is
  // built from the same object the fake serves.
  Json passed = list;
  passed["ok"] = true;
  EXPECT_EQ(launcher.call("online_live"), passed);
  EXPECT_EQ(launcher.call("online_live_state"), (Json{{"ok", true}, {"game", nullptr}}));

  fs::path file = p.project() / "replays-alpha" / "live-g1.VLDMReplay";
  EXPECT_EQ(launcher.call("online_live_watch", {{"game", "g-1"}, {"engine", "alpha"}}),
            (Json{{"ok", true}, {"file", file.string()}, {"engine", "alpha"}}));
  // The follower takes the rest at once while the server's total is ahead.
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(file) == head + "abcdef"; }));
  // The file already holds every byte here, yet the follower still counts as following, because
  // the battle has not been marked as ended.
  EXPECT_EQ(launcher.call("online_live_state")["following"], true);
  live.set_ended("g-1", true);
  // The runner follows with its own waits, which this test can't shorten, so this allows 20
  // seconds for the next request to bring the end.
  ASSERT_TRUE(testing::wait_until([&] { return launcher.call("online_live_state")["ended"] == true; },
                                  std::chrono::seconds(20)));
  // "bytes" is the size of the whole file, header included: the header plus the six bytes of
  // "abcdef".
  EXPECT_EQ(launcher.call("online_live_state"), (Json{{"ok", true}, {"game", "g-1"}, {"bytes", head.size() + 6},
                                                      {"ended", true}, {"error", ""}, {"following", false}}));
  EXPECT_EQ(testing::read_file(file), head + "abcdef");

  // A first answer shorter than a header, and a battle that isn't live.
  live.set_bytes("short", head.substr(0, 10));
  EXPECT_EQ(launcher.call("online_live_watch", {{"game", "short"}, {"engine", "alpha"}}),
            (Json{{"ok", false},
                  {"error", "That game can't be watched yet: it shows a few minutes after it starts. Try again in "
                            "a minute."}}));
  // The short answer is turned down before a file is made, so the player is left with no
  // unreadable replay.
  EXPECT_FALSE(fs::exists(p.project() / "replays-alpha" / "live-short.VLDMReplay"));
  EXPECT_EQ(launcher.call("online_live_watch", {{"game", "over"}, {"engine", "alpha"}}),
            (Json{{"ok", false}, {"error", "That game isn't live."}}));
  EXPECT_EQ(launcher.call("online_live_state")["game"], "g-1");  // a refused watch changes nothing
  EXPECT_EQ(launcher.call("online_live_stop"), (Json{{"ok", true}}));
}

TEST(VaultThroughTheRunner, GetAndShareAMap) {
  testing::TempDir tmp;
  fs::path project = tmp.make_project("project");
  // This has to match the folder the runner derives from the HOME set below; otherwise the map
  // would be unpacked somewhere the test doesn't look.
  fs::path maps = tmp / "home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
  fakes::FakeServer server;
  fakes::FakeMapVault vault(server, "tok-ann");
  fakes::point_project_at(project, server);
  fakes::write_account(project, "Ann", "tok-ann");
  std::string zip = testing::ZipWriter().folder("Lake").file("Lake/Lake_scenario.lua", "s").bytes();
  // The entry's hash is taken from the very bytes served, so the download agrees with what the
  // vault says about it.
  vault.put({{"id", 9}, {"folder", "Lake"}, {"sha256", fakes::sha256_hex(zip)}}, zip);
  vault.put_preview(9, "\x89PNG....");

  InvokeSession launcher({{"TARN_PROJECT", project.string()},
                          {"HOME", (tmp / "home").string()},
                          {"XDG_CONFIG_HOME", (tmp / "home/.config").string()}});
  EXPECT_EQ(launcher.call("vault_maps", {{"search", "Lake"}})["maps"][0]["id"], 9);
  EXPECT_EQ(launcher.call("vault_map_preview", {{"id", 9}}),
            (Json{{"ok", true}, {"url", "dozuvavav://localhost/vault/9.png"}}));
  Json got = launcher.call("vault_map_get", {{"id", 9}});
  EXPECT_EQ(got["ok"], true) << got;
  EXPECT_EQ(testing::read_file(maps / "Lake/Lake_scenario.lua"), "s");
  // Sharing reads the folder that the download has just placed in the maps folder, so these two
  // calls can't change places.
  Json shared = launcher.call("vault_map_share", {{"folder", "Lake"}, {"author", "Ann"}, {"permission", "author"},
                                                  {"note", ""}, {"description", ""}});
  EXPECT_EQ(shared["ok"], true) << shared;
  // The shared map is answered with an id of its own, 500, and not the 9 it was downloaded under.
  EXPECT_EQ(shared["id"], 500);
  EXPECT_EQ(server.requests_to("/api/v1/maps").back().method, "POST");
}

// One launcher in its own project folder, with its own Documents folder.
struct Launcher {
  fs::path project;
  fs::path maps;
  std::unique_ptr<InvokeSession> session;
  // Everything the runner derives from its environment lies below tmp / name, so two launchers
  // with different names share nothing but the port given to both.
  Launcher(const testing::TempDir& tmp, const std::string& name, const std::string& port) {
    project = tmp.make_project(name + "/project");
    maps = tmp / name / "home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
    // The maps folder has to exist before the runner starts to share or fetch, and the tests write
    // their maps into it.
    fs::create_directories(maps);
    session = std::make_unique<InvokeSession>(std::vector<std::pair<std::string, std::string>>{
        {"TARN_PROJECT", project.string()},
        {"HOME", (tmp / name / "home").string()},
        {"XDG_CONFIG_HOME", (tmp / name / "home/.config").string()},
        {"TARN_MAP_SHARE_PORT", port}});
  }
};

TEST(LanShareThroughTheRunner, AMapPassesBetweenTwoProjectFolders) {
  testing::TempDir tmp;
  // The host's process takes a port learnt free here: a test running beside
  // this one may take it in between, and then another is learnt.
  const std::string vlmap(200'000, 'm');
  std::string port;
  std::unique_ptr<Launcher> host;
  Json on;
  // The loop ends at the first runner that really shares on its port, or after five tries. A
  // runner whose answer differs is destroyed at the end of its round.
  for (int attempt = 0; attempt < 5 && !host; ++attempt) {
    auto probe = platform::TcpListener::listen({{127, 0, 0, 1}, 0});
    ASSERT_TRUE(probe);
    port = std::to_string(probe->port());
    // Assigning a failure destroys the listener held in probe. This must come before the runner is
    // told to share, since the two can't both listen on the port.
    probe = Result<platform::TcpListener>::failure("");  // frees the port for the host
    // A folder per attempt ("host0", "host1") keeps a later try clear of what an earlier one
    // wrote.
    auto tried = std::make_unique<Launcher>(tmp, "host" + std::to_string(attempt), port);
    tmp.write(tried->maps / "Lake Duel/Lake_Duel_scenario.lua", "s");
    tmp.write(tried->maps / "Lake Duel/Lake Duel.vlmap", vlmap);
    tmp.write(tried->maps / "Second/Second_scenario.lua", "2");
    on = {{"ok", true}, {"on", true}, {"port", std::stoi(port)}};
    // The whole answer is compared, so an error or another port both count as a failed try. On
    // success `on` keeps that port for the second switch-on further down.
    if (tried->session->call("map_share", {{"on", true}}) == on) host = std::move(tried);
  }
  ASSERT_TRUE(host) << "no port could be shared on";
  Launcher guest(tmp, "guest", port);

  auto curl = platform::run_quiet("curl", {"-sS", "--fail", "http://127.0.0.1:" + port + "/tarn/maps/Lake%20Duel/"});
  ASSERT_TRUE(curl.started) << curl.start_error;
  // Lines come in byte order of the names, not in the order the files were written: the space in
  // "Lake Duel.vlmap" sorts before the underscore in "Lake_Duel_scenario.lua".
  EXPECT_EQ(curl.out, "200000 Lake Duel.vlmap\n1 Lake_Duel_scenario.lua\n");

  // The typed address names port 15000 although the host listens on the learnt port. The fetch
  // still has to arrive, through the port in the guest's TARN_MAP_SHARE_PORT.
  Json fetched = guest.session->call("map_fetch", {{"address", "127.0.0.1:15000"}, {"folder", "Lake Duel"}});
  EXPECT_EQ(fetched["ok"], true) << fetched;
  EXPECT_EQ(fetched["files"], 2);
  // 200'000 bytes of the .vlmap file and one byte of the scenario.
  EXPECT_EQ(fetched["bytes"], 200'001);
  EXPECT_TRUE(fetched["catalog"].is_string());
  EXPECT_EQ(testing::read_file(guest.maps / "Lake Duel" / "Lake Duel.vlmap"), vlmap);

  // Off and on again at once: the port is free by the time "off" answers.
  EXPECT_EQ(host->session->call("map_share", {{"on", false}}), (Json{{"ok", true}, {"on", false}}));
  EXPECT_EQ(host->session->call("map_share", {{"on", true}}), on);
  // Fetching a map not yet taken proves that the restarted server really serves; "Lake Duel" would
  // be refused as already present.
  Json second = guest.session->call("map_fetch", {{"address", "127.0.0.1"}, {"folder", "Second"}});
  EXPECT_EQ(second["ok"], true) << second;
  EXPECT_EQ(testing::read_file(guest.maps / "Second" / "Second_scenario.lua"), "2");
}

}  // namespace
}  // namespace tarn
