// online_info: the snapshot of the online state that the page polls, with
// what it reads of online.json, account.json, the development copy and the
// game build; and an update's progress as the page sees it while it installs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "content/update_fixtures.hpp"
#include "fakes/fake_server.hpp"
#include "lobby/commands.hpp"
#include "support/command_call.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

// The command gets an empty argument object, so the answer can depend only on the project folder
// and on the Online a test has prepared. An empty optional stands for having no project folder.
Json info_of(const std::optional<std::filesystem::path>& project, const Online& online) {
  return testing::call_command(&commands::online_info, project, Json::object(), online);
}

// The complete answer for an untouched project and a new Online. Tests compare it as a whole, so a
// field added to the answer has to be added here too, and "launcher" has to follow the version the
// launcher reports. Tests with more state copy it and change the fields they set up.
Json fresh_answer() {
  return Json{{"ok", true},        {"configured", false}, {"server", ""},     {"user", nullptr},
              {"lobby", nullptr},  {"lines", Json::array()}, {"running", false}, {"progress", ""},
              {"dev", false},      {"game", ""},          {"launcher", "0.16.0"}, {"member", false},
              {"me", nullptr},     {"chat", Json::array()}, {"notice", ""},    {"fetched", 0},
              {"left", false},
              {"battle", {{"begun", false}, {"exited", false}, {"no_replay", false}, {"result", nullptr}, {"replay", nullptr}}}};
}

// "left": the player has left a game that still runs (closing, its battle being reported).
TEST(OnlineInfo, LeftOnlyWhileTheGameThePlayerLeftStillRuns) {
  struct Case {
    const char* what;
    bool running;
    bool stop_raised;
    bool left;
  };
  const Case cases[] = {
      {"a game running", true, false, false},
      {"a game running after a leave", true, true, true},
      {"no game", false, false, false},
  };
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  for (const Case& c : cases) {
    Online online;
    {
      // The inner block releases the lock before online_info is called on the same Online.
      auto state = online.lock();
      state->running = c.running;
      // The flag is made for the running cases alone, and the next line dereferences it, so a case
      // with stop_raised must also have running set.
      if (c.running) state->game_stop = make_stop_flag();
      if (c.stop_raised) state->game_stop->store(true);
    }
    EXPECT_EQ(info_of(project, online)["left"], c.left) << c.what;
  }
}

TEST(OnlineInfo, WithoutAProjectFolder) {
  Online online;
  // The comparison covers the whole object, so a refused call carries its error and none of the
  // usual fields.
  EXPECT_EQ(info_of(std::nullopt, online), (Json{{"ok", false}, {"error", "no project folder"}}));
}

TEST(OnlineInfo, AFreshCopy) {
  testing::TempDir tmp;
  Online online;
  EXPECT_EQ(info_of(tmp.make_project("project"), online), fresh_answer());
}

TEST(OnlineInfo, EveryFieldFromItsSource) {
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  fakes::write_online_config(project, "https://play.example.org", std::string(64, 'a'));
  fakes::write_account(project, "Ardent", "token-1", 42);
  // This file makes the project a development copy, which turns "dev" true in the expected answer.
  tmp.write("project/tools/release.ps1", "# release\n");
  // Two UTF-8 byte order marks stand before the JSON. Both have to be skipped, since either one
  // left in place would keep the build "ui-36" from being read.
  tmp.write("project/releases/play/VERSION.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"build\": \"ui-36\"}");

  Online online;
  {
    auto state = online.lock();
    state->lobby = Json{{"id", 7}, {"name", "Evening"}, {"setup", Json::object()}};
    state->add_line("relay linked");
    state->add_line("game started");
    state->running = true;
    state->progress = "12 of 250 MB";
    LobbySession session;
    session.lobby_id = 7;
    // The member's id equals the account's id here, so this test can't tell which one "me" comes
    // from. The table of members and accounts below does: an account with id 1 leaves "me" null.
    session.member = Json{{"id", 42}, {"name", "Ardent"}};
    state->session = std::move(session);
    // push_notice feeds the "chat" list in order, while the notice field assigned below is a
    // separate text that comes out as "notice".
    state->push_notice("info", "", "You're in Evening.");
    state->push_notice("chat", "Brisk", "gl hf");
    state->notice = "The host called the start off.";
    state->fetched = 3;
  }
  Json expected = fresh_answer();
  // update replaces the keys named here and leaves the rest as in a fresh answer. "left" therefore
  // stays false although a game runs, as no stop flag was raised.
  expected.update(Json{{"configured", true},
                       {"server", "https://play.example.org"},
                       {"user", "Ardent"},
                       {"lobby", {{"id", 7}, {"name", "Evening"}, {"setup", Json::object()}}},
                       {"lines", {"relay linked", "game started"}},
                       {"running", true},
                       {"progress", "12 of 250 MB"},
                       {"dev", true},
                       {"game", "ui-36"},
                       {"member", true},
                       {"me", 42},
                       {"chat",
                        {{{"kind", "info"}, {"name", ""}, {"text", "You're in Evening."}},
                         {{"kind", "chat"}, {"name", "Brisk"}, {"text", "gl hf"}}}},
                       {"notice", "The host called the start off."},
                       {"fetched", 3}});
  EXPECT_EQ(info_of(project, online), expected);
}

TEST(OnlineInfo, MembersAndAccountsWithoutWhatIsRead) {
  struct Case {
    const char* what;
    Json member;
    std::string account;  // account.json as written, "" for none
    Json me;
    Json user;
  };
  // A name counts only with a token: "Ardent" with an empty token gives a null user, while an
  // empty name with the token "t" gives "". Null and the empty string are thus different answers.
  // An id is passed on in the type it came in, so "p-42" stays a string.
  const Case cases[] = {
      {"member without an id", Json{{"name", "Ardent"}}, "", nullptr, nullptr},
      {"member of null", nullptr, "", nullptr, nullptr},
      {"id as the server wrote it", Json{{"id", "p-42"}}, "", "p-42", nullptr},
      {"account without a token", Json::object(), R"({"id": 1, "name": "Ardent", "token": ""})", nullptr, nullptr},
      {"account with an empty name", Json::object(), R"({"id": 1, "name": "", "token": "t"})", nullptr, ""},
      {"account that is not JSON", Json::object(), "name = Ardent", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    auto project = tmp.make_project("project");
    if (!c.account.empty()) tmp.write("project/launcher/account.json", c.account);
    Online online;
    LobbySession session;
    session.member = c.member;
    // The guard is a temporary that lives until the end of this statement, so the lock is free
    // again when info_of runs.
    online.lock()->session = std::move(session);
    Json info = info_of(project, online);
    // "member" tells that a session exists, whatever its member holds, even null.
    EXPECT_EQ(info["member"], true) << c.what;
    EXPECT_EQ(info["me"], c.me) << c.what;
    EXPECT_EQ(info["user"], c.user) << c.what;
  }
}

TEST(OnlineInfo, ThroughTheRunnerTheServerComesFromTheEnvironment) {
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  fakes::write_online_config(project, "https://file.example.org", std::string(64, 'a'));
  // The file and the environment name different servers, so the answer shows which one wins. No
  // account is written, so "user" stays null as in the fresh answer.
  auto run = testing::run_invoke({"online_info"}, {{"TARN_PROJECT", project.string()},
                                                   {"TARN_SERVER", "https://env.example.org"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Json expected = fresh_answer();
  expected["configured"] = true;
  expected["server"] = "https://env.example.org";
  EXPECT_EQ(Json::parse(run.out), expected);
}

// The page polls online_info while a game build downloads: it sees the
// progress, then the new build with the progress gone.
TEST(OnlineInfo, AGameBuildUpdateShowsItsProgress) {
  constexpr size_t kMib = 1 << 20;
  testing::UpdateProject p;
  p.install_build("ui-35");
  fakes::FakeResponse slow;
  // The download pauses a little past 2 MiB, at 2,199,552 bytes, so the progress reads "2 of 4 MB"
  // for the 300 ms of the pause. Polls 5 ms apart have ample time to see it.
  slow.stall_after = 2 * kMib + 100 * 1024;
  slow.stall = std::chrono::milliseconds(300);
  p.publish("game", "ui-36", "play_36.zip", testing::game_build_zip("ui-36", 4 * kMib), slow);

  // launch::async is needed: a deferred task would never become ready under wait_for, and the loop
  // below would not end. The lambda uses p by reference, and p outlives the future because it is
  // declared first.
  auto install = std::async(std::launch::async, [&] { return p.install("game"); });
  std::set<std::string> seen;
  while (install.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    Json info = info_of(p.project, p.online);
    if (!info["progress"].get<std::string>().empty()) seen.insert(info["progress"].get<std::string>());
  }
  auto result = install.get();
  ASSERT_TRUE(result.ok()) << result.error();
  // Only the text of the pause is required, since which other steps a poll catches depends on
  // timing.
  EXPECT_TRUE(seen.count("2 of 4 MB")) << dump_compact(Json(seen));
  Json after = info_of(p.project, p.online);
  EXPECT_EQ(after["progress"], "");
  EXPECT_EQ(after["game"], "ui-36");
}

}  // namespace
}  // namespace tarn
