#include <gtest/gtest.h>

#include <thread>

#include "base/config.hpp"
#include "desktop/commands.hpp"
#include "desktop/discord.hpp"
#include "desktop/discord_link.hpp"
#include "fakes/fake_discord_peer.hpp"
#include "platform/thread.hpp"
#include "support/command_call.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarn::desktop {
namespace {

using fakes::FakeDiscordPeer;
using testing::call_command;
using testing::ScopedEnv;
using std::chrono::milliseconds;

TEST(DiscordAppId, EnvironmentTrimmedUntestedElseDigitsFromOnlineJson) {
  testing::TempDir dir;
  auto project = dir.make_project();
  struct Case {
    std::optional<std::string> variable;
    std::string online;  // online.json text
    std::string id;
  } cases[] = {
      {" my app ", R"({"discord_app_id":"123"})", "my app"},
      {"  ", R"({"discord_app_id":" 123 "})", "123"},
      {std::nullopt, R"({"discord_app_id":" 123 "})", "123"},
      {std::nullopt, R"({"discord_app_id":"12a"})", ""},
      {std::nullopt, R"({"discord_app_id":123})", ""},
      {std::nullopt, "not json", ""},
      {"\xFF", R"({"discord_app_id":"9"})", "9"},  // not Unicode: the file counts
  };
  for (const auto& c : cases) {
    ScopedEnv env("TARN_DISCORD_APP", c.variable);
    dir.write("launcher/online.json", c.online);
    EXPECT_EQ(discord_app_id(project), c.id) << c.online;
  }
}

TEST(DiscordActivity, KeyTable) {
  std::string long_text(200, 'x');
  struct Case {
    const char* page;
    const char* sent;
  } cases[] = {
      {R"({"details":"In the launcher"})", R"({"details":"In the launcher"})"},
      {R"({"size":4,"max":4,"join":"AB12","party":"7"})", R"({"party":{"id":"tarn-7","size":[4,4]}})"},
      {R"({"size":2,"max":4,"join":"AB12"})", R"({"party":{"id":"tarn-lobby","size":[2,4]},"secrets":{"join":"AB12"}})"},
      {R"({"size":2,"max":4,"join":""})", R"({"party":{"id":"tarn-lobby","size":[2,4]}})"},
      {R"({"size":2,"max":4,"party":""})", R"({"party":{"id":"tarn-","size":[2,4]}})"},
      {R"({"size":0,"max":4,"join":"x"})", "{}"},
      {R"({"size":5,"max":4})", "{}"},
      {R"({"size":2})", "{}"},
      {R"({"size":2.0,"max":4})", "{}"},
      {R"({"size":2,"max":4e0})", "{}"},
      {R"({"start":1700000000})", R"({"timestamps":{"start":1700000000}})"},
      {R"({"start":0})", "{}"},
      {R"({"start":-5})", "{}"},
      {R"({"start":1.5})", "{}"},
      {R"({"start":18446744073709551615})", "{}"},
      {R"({"details":"","state":7})", "{}"},
      {"12", "{}"},
      {R"("text")", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(discord_activity_of(Json::parse(c.page)), Json::parse(c.sent)) << c.page;
  Json cut = discord_activity_of(Json{{"details", long_text}, {"state", "\xC3\xA9" + std::string(130, 'e')}});
  EXPECT_EQ(cut["details"], std::string(120, 'x'));
  EXPECT_EQ(cut["state"], "\xC3\xA9" + std::string(119, 'e'));  // counted in characters
}

TEST(DiscordCommands, WithoutProjectFolder) {
  EXPECT_EQ(call_command(commands::discord_set, std::nullopt, {{"on", true}}), testing::failure(kNoProjectShort));
  EXPECT_EQ(call_command(commands::discord_state, std::nullopt), (Json{{"ok", true}, {"configured", false}, {"on", false}}));
  EXPECT_EQ(call_command(commands::discord_activity, std::nullopt, {{"activity", Json::object()}}),
            (Json{{"ok", true}, {"off", true}}));
}

TEST(DiscordCommands, OffOrUnconfiguredSendsNothing) {
  testing::TempDir dir;
  auto project = dir.make_project();
  testing::TempDir runtime;
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
  FakeDiscordPeer peer(runtime.path(), {0}, FakeDiscordPeer::discord_like);
  {
    ScopedEnv app("TARN_DISCORD_APP", "4711");
    EXPECT_EQ(call_command(commands::discord_activity, project, {{"activity", Json::object()}}),
              (Json{{"ok", true}, {"off", true}}));  // "discord" absent from settings.json
    EXPECT_EQ(call_command(commands::discord_set, project, {{"on", false}}), (Json{{"ok", true}, {"on", false}}));
  }
  ASSERT_TRUE(write_setting(project, "discord", Json(true)));
  ScopedEnv app("TARN_DISCORD_APP", std::nullopt);
  EXPECT_EQ(call_command(commands::discord_activity, project, {{"activity", Json::object()}}),
            (Json{{"ok", true}, {"off", true}}));
  EXPECT_EQ(peer.connections(), 0);
}

TEST(DiscordCommands, SettingThatCannotBeSaved) {
  testing::TempDir dir;
  auto project = dir.make_project();
  dir.mkdir("launcher/settings.json");  // a folder where the file should be
  Json answer = call_command(commands::discord_set, project, {{"on", true}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"].get<std::string>().rfind("Could not save the setting: ", 0), 0u) << answer;
}

// A project and a fake Discord client in a runtime folder of the test's own.
class DiscordOnFake : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path project = dir.make_project();
  testing::TempDir runtime;
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv app{"TARN_DISCORD_APP", "4711"};
  FakeDiscordPeer peer{runtime.path(), {0}, FakeDiscordPeer::discord_like};
};

bool no_thread(const std::string&, std::function<void()>) { return false; }

TEST_F(DiscordOnFake, AThreadThatCannotStartIsTriedAgainByTheNextActivity) {
  ASSERT_TRUE(write_setting(project, "discord", Json(true)));

  set_presence_thread_starter(&no_thread);
  EXPECT_EQ(call_command(commands::discord_activity, project, {{"activity", Json::object()}}), (Json{{"ok", true}}));
  set_presence_thread_starter(&platform::spawn_named);
  EXPECT_EQ(call_command(commands::discord_activity, project, {{"activity", {{"details", "x"}}}}), (Json{{"ok", true}}));
  ASSERT_TRUE(peer.wait_for_frames(3, milliseconds(5000)));
  EXPECT_EQ(peer.frames()[2].body["args"]["activity"], (Json{{"details", "x"}}));

  EXPECT_EQ(call_command(commands::discord_set, project, {{"on", false}}), (Json{{"ok", true}, {"on", false}}));
  EXPECT_TRUE(peer.wait_closed(milliseconds(5000)));
}

TEST_F(DiscordOnFake, PresenceFromOnToOff) {
  (void)take_discord_join_code();

  EXPECT_EQ(call_command(commands::discord_set, project, {{"on", true}}), (Json{{"ok", true}, {"on", true}}));
  EXPECT_EQ(read_settings(project)["discord"], true);
  EXPECT_EQ(peer.connections(), 0);  // switching on starts nothing
  EXPECT_EQ(call_command(commands::discord_activity, project, {{"activity", {{"details", "In the launcher"}}}}),
            (Json{{"ok", true}}));
  ASSERT_TRUE(peer.wait_for_frames(3, milliseconds(5000)));
  auto frames = peer.frames();
  EXPECT_EQ(frames[0].body, Json::parse(R"({"client_id":"4711","v":1})"));
  EXPECT_EQ(frames[2].body["args"]["activity"], Json::parse(R"({"details":"In the launcher"})"));
  EXPECT_EQ(frames[2].body["args"]["pid"], static_cast<int64_t>(::getpid()));

  auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  Json state;
  do {
    state = call_command(commands::discord_state, project);
  } while (state["connected"] != true && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(state, (Json{{"ok", true}, {"configured", true}, {"on", true}, {"connected", true}, {"error", ""}}));

  peer.push(FakeDiscordPeer::frame(1, R"({"data":{"secret":"lobby-42"},"evt":"ACTIVITY_JOIN"})"));
  Json join;
  do {
    join = call_command(commands::discord_take_join, project);
  } while (join["code"].is_null() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(join, (Json{{"ok", true}, {"code", "lobby42"}}));
  EXPECT_EQ(call_command(commands::discord_take_join, project), (Json{{"ok", true}, {"code", nullptr}}));

  EXPECT_EQ(call_command(commands::discord_set, project, {{"on", false}}), (Json{{"ok", true}, {"on", false}}));
  ASSERT_TRUE(peer.wait_for_frames(5, milliseconds(5000)));
  EXPECT_TRUE(peer.wait_closed(milliseconds(5000)));  // the thread ended
  frames = peer.frames();
  EXPECT_EQ(frames[3].body, (Json{{"args", {{"pid", ::getpid()}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", "2"}}));
  EXPECT_EQ(frames[4].body, (Json{{"args", {{"pid", ::getpid()}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", "3"}}));
  // Status keeps its last values once the thread has ended.
  EXPECT_EQ(call_command(commands::discord_state, project)["connected"], true);
}

}  // namespace
}  // namespace tarn::desktop
