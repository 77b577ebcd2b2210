// The engines and content commands end to end through the command runner, on
// a temporary project whose archives come from file:// addresses.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "content/commands.hpp"
#include "content_fixtures.hpp"
#include "core/text.hpp"
#include "fakes/fake_server.hpp"
#include "launch/running_games.hpp"
#include "platform/process.hpp"
#include "support/build_paths.hpp"
#include "support/invoke.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ContentProject;
using testing::engine_zip;
using testing::run_invoke;
using testing::tree_snapshot;
using testing::ZipWriter;

Json answer_of(const testing::Invocation& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return parse_json(run.out).value_or(Json("unreadable: " + run.out));
}

struct CommandsFixture : ::testing::Test {
  ContentProject p;
  std::vector<std::pair<std::string, std::string>> env{{"TARN_PROJECT", p.project.string()}};

  Json invoke(const std::string& name, const Json& args = Json::object()) {
    return answer_of(run_invoke({name, dump_compact(args)}, env));
  }
  static Json said(const std::string& sentence) { return Json{{"ok", true}, {"said", sentence}}; }
  static Json error(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

  void write_manifests() {
    p.write_engine("eng.json", p.engine("eng", "Eng", "1.0", p.source("eng-1.zip", engine_zip("one"), "eng")));
    Json pack = {{"manifest_version", 1},
                 {"id", "scripts"},
                 {"name", "Game scripts"},
                 {"kind", "game-code"},
                 {"path", "{project}/play/lua/init.lua"},
                 {"place",
                  {{{"from", "{project}/engines/scripts/app/lua/init.lua"}, {"to", "{project}/play/lua/init.lua"}},
                   {{"from", "{project}/engines/scripts/app/lua/ai.lua"}, {"to", "{project}/play/lua/ai.lua"}}}},
                 {"source", p.source("scripts.zip",
                                     ZipWriter().file("lua/init.lua", "-- init").file("lua/ai.lua", "-- ai").bytes(),
                                     "scripts")}};
    p.write_content("scripts.json", pack);
  }
  Json engine_entry() {
    Json list = invoke("engines");
    EXPECT_EQ(list.size(), 1u) << list;
    return list.empty() ? Json() : list[0];
  }
};

TEST(ContentCommands, WithoutAProjectFolder) {
  std::vector<std::pair<std::string, std::string>> env{{"TARN_PROJECT", "/nonexistent-tarn-project"}};
  for (const char* name : {"engines", "content"}) {
    EXPECT_EQ(answer_of(run_invoke({name}, env)), Json::array()) << name;
  }
  for (const char* name : {"engine_install", "engine_remove", "content_install"}) {
    EXPECT_EQ(answer_of(run_invoke({name, R"({"id": "eng"})"}, env)),
              (Json{{"ok", false}, {"error", "The project folder was not found."}}))
        << name;
  }
}

TEST_F(CommandsFixture, UnknownIdsAreNamed) {
  write_manifests();
  EXPECT_EQ(invoke("engine_install", {{"id", "scripts"}}), error("No engine manifest for \"scripts\"."));
  EXPECT_EQ(invoke("engine_remove", {{"id", "Eng"}}), error("No engine manifest for \"Eng\"."));
  EXPECT_EQ(invoke("content_install", {{"id", "eng"}}), error("No content manifest for \"eng\"."));
  // A huge id is quoted only in part (a command-line argument holds at most 128 KiB).
  const std::string huge(100 << 10, 'x');
  const std::string cut = std::string(300, 'x') + "\xE2\x80\xA6";
  EXPECT_EQ(invoke("engine_install", {{"id", huge}}), error("No engine manifest for \"" + cut + "\"."));
  EXPECT_EQ(invoke("engine_remove", {{"id", huge}}), error("No engine manifest for \"" + cut + "\"."));
  EXPECT_EQ(invoke("content_install", {{"id", huge}}), error("No content manifest for \"" + cut + "\"."));
}

TEST_F(CommandsFixture, InstallRefuseTamperedRemoveAndReinstall) {
  write_manifests();
  Json before = engine_entry();
  EXPECT_EQ(before["built"], false);
  EXPECT_EQ(before["installable"], true);
  EXPECT_EQ(before["exe"], "");
  Json content = invoke("content");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["installed"], false);
  EXPECT_EQ(content[0]["installable"], true);

  EXPECT_EQ(invoke("engine_install", {{"id", "eng"}}), said("Eng 1.0 installed."));
  Json installed = engine_entry();
  EXPECT_EQ(installed["built"], true);
  EXPECT_EQ(installed["exe"], (p.project / "engines/eng/app/bin/Game.exe").string());
  EXPECT_EQ(invoke("engine_install", {{"id", "eng"}}), said("Eng 1.0 is installed already."));

  // A new build whose published archive was tampered with after its manifest was made.
  const auto engines_before = tree_snapshot(p.project / "engines");
  Json update = p.engine("eng", "Eng", "2.0", p.source("eng-2.zip", engine_zip("two"), "eng"));
  update["exe"] = "{project}/engines/eng/app/bin/Game-2.exe";
  const std::string tampered = engine_zip("owt");  // the size its manifest says, other bytes
  p.serve("eng-2.zip", tampered);
  p.write_engine("eng.json", update);
  Json refused = invoke("engine_install", {{"id", "eng"}});
  EXPECT_EQ(refused, error("Eng 2.0's download doesn't match its manifest (SHA-256 " + testing::sha256_of(p.tmp, tampered) +
                           ", " + std::to_string(tampered.size()) + " bytes): it was deleted, nothing was unpacked."));
  EXPECT_EQ(tree_snapshot(p.project / "engines"), engines_before);

  // Back to the installed build: removal, then a reinstall from the kept archive.
  write_manifests();
  EXPECT_EQ(invoke("engine_remove", {{"id", "eng"}}),
            said("Eng 1.0 removed. Its download is kept, so installing it again needs no download."));
  EXPECT_EQ(engine_entry()["built"], false);
  EXPECT_EQ(invoke("engine_remove", {{"id", "eng"}}), said("Eng 1.0 isn't installed."));
  EXPECT_TRUE(fs::exists(p.project / "engines/eng/download/eng-1.zip"));
  fs::remove(p.tmp / "served/eng-1.zip");
  EXPECT_EQ(invoke("engine_install", {{"id", "eng"}}), said("Eng 1.0 installed from the archive kept from before."));
  EXPECT_EQ(engine_entry()["built"], true);
}

TEST_F(CommandsFixture, ContentInstallPlacesItsFiles) {
  write_manifests();
  EXPECT_EQ(invoke("content_install", {{"id", "scripts"}}), said("Game scripts installed."));
  EXPECT_EQ(testing::read_file(p.project / "play/lua/init.lua"), "-- init");
  EXPECT_EQ(testing::read_file(p.project / "play/lua/ai.lua"), "-- ai");
  Json content = invoke("content");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["installed"], true);
  EXPECT_EQ(invoke("content_install", {{"id", "scripts"}}), said("Game scripts is there already."));
}

TEST_F(CommandsFixture, RemovalRefusedWhileTheGameRuns) {
  write_manifests();
  ASSERT_EQ(invoke("engine_install", {{"id", "eng"}}), said("Eng 1.0 installed."));
  // A program of the engine's process name, running for the length of the test.
  fs::path game = p.tmp / "bin" / p.game_process_name();
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  auto started = platform::start_detached(game, {"60"}, p.tmp.path(), {});
  ASSERT_TRUE(started.pid) << started.error;
  for (int i = 0; i < 200 && !running_programs_or_none().contains(ascii_lower(p.game_process_name())); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Json refused = invoke("engine_remove", {{"id", "eng"}});
  kill(static_cast<pid_t>(*started.pid), SIGKILL);
  EXPECT_EQ(refused, error("Eng 1.0 is running. Close it first."));
  EXPECT_TRUE(fs::exists(p.project / "engines/eng/app/bin/Game.exe"));
}

// The launcher's stop reaches an install's unpacking: raised, each install
// (its archive kept from before, so nothing is downloaded) ends without
// unpacking, and nothing of it is left.
TEST_F(CommandsFixture, TheLaunchersStopEndsAnInstallsUnpacking) {
  write_manifests();
  for (const char* kept : {"eng/download/eng-1.zip", "scripts/download/scripts.zip"}) {
    fs::create_directories((p.project / "engines" / kept).parent_path());
    fs::copy_file(p.tmp / "served" / fs::path(kept).filename(), p.project / "engines" / kept);
  }
  App app{p.project};
  app.stop->store(true);
  struct Row {
    CommandBody body;
    const char* id;
    std::string told;
  } rows[] = {
      {&commands::engine_install, "eng", "Eng 1.0's archive could not be unpacked: its job was stopped"},
      {&commands::content_install, "scripts", "Game scripts's archive could not be unpacked: its job was stopped"},
  };
  for (const Row& row : rows) {
    const Json args = {{"id", row.id}};
    Args typed(args);
    EXPECT_EQ(row.body(CommandCall{app, Online(), typed, nullptr}), error(row.told)) << row.id;
  }
  EXPECT_FALSE(fs::exists(p.project / "engines/eng/app"));
  EXPECT_FALSE(fs::exists(p.project / "engines/scripts/app"));
  EXPECT_FALSE(fs::exists(p.project / "play/lua/init.lua"));
}

// The launcher ends (here it is killed, as a crash or the system would end
// it) while an engine downloads: the downloader ends with it, rather than
// going on alone for as long as the host keeps it busy.
TEST_F(CommandsFixture, TheDownloaderEndsWithTheLauncher) {
  fakes::FakeServer server(fakes::FakeServer::Https);
  const std::string bytes = engine_zip("served build");
  server.answer("GET", "/files/eng.zip", fakes::FakeResponse::held(bytes, 100));
  Json source = p.source("eng.zip", bytes, "eng");
  source["url"] = server.url() + "/files/eng.zip";
  p.write_engine("eng.json", p.engine("eng", "Eng", "1.0", source));
  // The "curl" the launcher finds notes its process id, then becomes the system's curl.
  const fs::path pid_file = p.tmp / "curl.pid";
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  const fs::path curl = p.tmp.write("bin/curl", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nPATH='" + path +
                                                    "' exec curl \"$@\"\n");
  fs::permissions(curl, fs::perms::owner_exec, fs::perm_options::add);
  env.emplace_back("PATH", curl.parent_path().string() + ":" + path);
  env.emplace_back("CURL_CA_BUNDLE", p.tmp.write("ca.pem", fakes::server_certificate().cert_pem).string());

  auto launcher = platform::start_detached(std::string(testing::bin_dir) + "/tarn-invoke",
                                           {"engine_install", R"({"id": "eng"})"}, p.tmp.path(), env);
  ASSERT_TRUE(launcher.pid) << launcher.error;
  const bool under_way = server.wait_for_holds(1, std::chrono::seconds(30)) &&
                         testing::wait_until([&] { return testing::read_file(pid_file).ends_with("\n"); });
  kill(static_cast<pid_t>(*launcher.pid), SIGKILL);
  ASSERT_TRUE(under_way) << "the download never got under way";
  const int64_t downloader = std::stoll(testing::read_file(pid_file));
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(downloader); }));
  server.release();
}

}  // namespace
}  // namespace tarn
