#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/task_pool.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

using testing::Answered;
using testing::call;

TEST(CommandTable, HoldsEightyCommandsTwentyFourOfThemSync) {
  const std::set<std::string_view> expected = {
      "open_folder", "open_link", "set_game_dir", "set_muted", "install", "launch", "launch_preview", "logs",
      "read_log", "maps", "mods", "set_mod", "mod_install", "mod_remove", "refresh_maps", "online_signin",
      "online_signup", "online_signout", "online_me", "online_password", "online_password_reset",
      "online_players", "online_player", "online_games", "online_friends", "online_friend", "online_replays",
      "online_replay_search", "online_report", "online_admin", "online_status", "online_notice", "chat_call",
      "crash_preview", "crash_send", "engines", "content", "engine_install", "engine_remove", "content_install",
      "update_check", "update_install", "replays", "saves", "online_live_state", "online_live_stop", "map_share",
      "replay_setup", "online_replay_get", "online_live", "online_live_watch", "vault_maps", "vault_map_preview",
      "vault_map_get", "vault_map_share", "map_fetch", "online_info", "online_lobbies", "online_host",
      "online_join", "online_leave", "online_kick", "online_chat", "online_change", "online_launch",
      "online_want", "online_rejoinable", "online_rejoin", "online_resume", "online_queue", "online_queue_poll",
      "net_test", "discord_state", "discord_set", "discord_activity", "discord_take_join", "lan_info",
      "lan_games", "internet_info", "internet_port"};
  std::set<std::string_view> names;
  size_t sync = 0;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    EXPECT_NE(row.body, nullptr) << row.name;
    sync += row.runs == Runs::Sync;
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sync, 24u);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  for (const char* name : {"Maps", "maps ", "mapss", "", "map", "online_password_resets", "MAPS"}) {
    EXPECT_FALSE(call(state, name, Json::object()).dispatched) << "'" << name << "'";
  }
}

TEST(Dispatcher, ArgumentTyping) {
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  struct Case {
    const char* name;
    const char* args;
    bool refused;
  } cases[] = {
      {"set_mod", R"({"uid":"u","on":"true"})", true},
      {"set_mod", R"({"uid":"u","on":true})", false},
      {"set_mod", R"({"on":true})", true},
      {"online_kick", R"({"user":3.0})", true},
      {"online_kick", R"({"user":-1})", false},
      {"online_rejoin", R"({"id":-1,"config":{}})", true},
      {"online_rejoin", R"({"id":18446744073709551615,"config":null})", false},
      {"online_replay_get", R"({"id":9223372036854775808,"engine":"e"})", true},
      {"chat_call", R"({"method":"GET","path":"/x","body":null})", false},
      {"chat_call", R"({"method":"GET","path":"/x"})", false},
      {"chat_call", R"({"method":1,"path":"/x"})", true},
      {"launch", R"({"config":{}})", true},
      {"launch", R"({"config":null,"session":""})", false},
      {"set_muted", R"({"names":["a",1]})", true},
      {"set_muted", R"({"names":[]})", false},
      {"set_muted", R"({"names":"a"})", true},
      {"maps", R"({"extra":1})", false},
      {"open_folder", R"({"which":null})", true},
  };
  for (const auto& c : cases) {
    Answered a = call(state, c.name, *parse_json(c.args));
    EXPECT_TRUE(a.dispatched) << c.name;
    if (c.refused) {
      EXPECT_TRUE(a.refused) << c.name << " " << c.args;
      EXPECT_NE(a.refusal.find(c.name), std::string::npos) << a.refusal;
    } else {
      // Well typed: answered, or refused only because this state has no project folder.
      EXPECT_TRUE(!a.refused || a.refusal == kNoProjectLong) << c.name << " " << c.args << " " << a.refusal;
    }
  }
}

TEST(Dispatcher, ListCommandsAnswerEmptyWithoutProjectFolder) {
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  for (const char* name : {"maps", "mods", "replays", "saves", "engines", "content", "logs"}) {
    Answered a = call(state, name, Json::object());
    EXPECT_EQ(a.answer, Json::array()) << name;
  }
}

TEST(Dispatcher, SlowAsyncCommandsDoNotHoldUpOthers) {
  // A project without a server: the network test runs on the pool and answers at once.
  testing::TempDir tmp;
  ManagedState state = make_managed_state(tmp.make_project("project"), nullptr);
  // Occupy many workers of the command pool, as long server calls would.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  for (int i = 0; i < 16; ++i) command_pool().submit([gate] { gate.wait(); });

  auto started = std::chrono::steady_clock::now();
  Answered sync = call(state, "maps", Json::object());
  Answered async = call(state, "net_test", Json::object());
  auto took = std::chrono::steady_clock::now() - started;
  release.set_value();

  EXPECT_EQ(sync.answer, Json::array());
  EXPECT_TRUE(async.dispatched);
  EXPECT_FALSE(async.refused);
  EXPECT_EQ(async.answer["ok"], false) << async.answer;
  EXPECT_LT(took, 5s);
}

TEST(Dispatcher, AFaultingAsyncBodyEndsOnlyItsCall) {
  // A body fault is answered by a refusal so the caller is not left waiting.
  std::promise<void> done;
  command_pool().submit([] { throw std::runtime_error("boom"); });
  command_pool().submit([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Dispatcher, TextsHoldingNulAreRefusedForEveryCommand) {
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  const std::string nul("\0", 1);
  struct Case {
    const char* name;
    Json args;
    std::string key;  // empty: the call is not refused for U+0000
  } cases[] = {
      {"set_game_dir", {{"dir", "/games/v/bin/VelmoraGame.exe" + nul + "/x"}}, "dir"},
      {"mod_install", {{"path", "victim.txt" + nul + ".zip"}}, "path"},
      {"engine_remove", {{"id", nul}}, "id"},
      {"set_muted", {{"names", Json::array({"Ann", "B" + nul})}}, "names"},
      {"launch", {{"config", {{"map", {{"path", "a" + nul}}}}}, {"session", ""}}, "config"},
      {"set_muted", {{"names", Json::array({"Ann"})}, {"unread", nul}}, ""},  // an argument no command reads
      {"set_game_dir", {{"dir", "\\u0000 spelled out"}}, ""},
  };
  for (const auto& c : cases) {
    Answered a = call(state, c.name, c.args);
    ASSERT_TRUE(a.dispatched) << c.name;
    if (c.key.empty()) {
      EXPECT_EQ(a.refusal.find("U+0000"), std::string::npos) << c.name << ": " << a.refusal;
      continue;
    }
    EXPECT_TRUE(a.refused) << c.name;
    EXPECT_EQ(a.refusal, "invalid args `" + c.key + "` for command `" + c.name + "`: a text holds the character U+0000");
  }
}

Json faulting_body(const CommandCall&) { throw std::runtime_error("boom"); }

TEST(Dispatcher, AFaultingAsyncBodyRefusesItsCall) {
  const CommandRow row{"test_fault", {}, Runs::Async, State::None, &faulting_body};
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  auto promise = std::make_shared<std::promise<Answered>>();
  auto future = promise->get_future();
  Reply reply{[promise](Json a) { promise->set_value({true, false, std::move(a), {}}); },
              [promise](std::string r) { promise->set_value({true, true, nullptr, std::move(r)}); }};
  dispatch_row(row, state, {"test_fault", Json::object(), std::move(reply)});
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  Answered a = future.get();
  EXPECT_TRUE(a.refused);
  EXPECT_EQ(a.refusal, "internal fault in command test_fault");
  // The pool lives on: the next call is answered.
  EXPECT_EQ(call(state, "net_test", Json::object()).dispatched, true);
}

// Where the last synchronous test body ran.
std::thread::id ran_on;

Json where_it_runs_body(const CommandCall&) {
  ran_on = std::this_thread::get_id();
  return Json{{"ok", true}};
}

// A synchronous body runs right on the calling thread (the window's): a
// hand-over to a worker would cost every poll of the window a few switches.
TEST(Dispatcher, ASyncBodyRunsOnTheCallingThread) {
  const CommandRow row{"test_where", {}, Runs::Sync, State::App, &where_it_runs_body};
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  ran_on = {};
  std::optional<Json> answer;
  Reply reply{[&](Json a) { answer = std::move(a); }, [&](std::string r) { ADD_FAILURE() << r; }};
  dispatch_row(row, state, {"test_where", Json::object(), std::move(reply)});
  ASSERT_TRUE(answer);  // answered before dispatch_row returned
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// A fault in a synchronous body ends the program with the internal fault's exit code.
TEST(DispatcherDeathTest, AFaultingSyncBodyEndsTheProgram) {
  // The child runs this test alone in a fresh process: a forked one would
  // inherit the pools' count of workers but none of their threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CommandRow row{"test_fault", {}, Runs::Sync, State::None, &faulting_body};
  ManagedState state = make_managed_state(std::nullopt, nullptr);
  EXPECT_EXIT(dispatch_row(row, state, {"test_fault", Json::object(), Reply{[](Json) {}, [](std::string) {}}}),
              ::testing::ExitedWithCode(kInternalFaultExit), "internal fault in test_fault: boom");
}

TEST(OnlineState, ListCaps) {
  Online online;
  {
    auto state = online.lock();
    for (int i = 0; i < 201; ++i) state->add_line("line " + std::to_string(i));
    EXPECT_EQ(state->lines.size(), 101u);
    EXPECT_EQ(state->lines.front(), "line 100");
    EXPECT_EQ(state->lines.back(), "line 200");
    for (int i = 0; i < 301; ++i) state->push_notice("info", "", std::to_string(i));
    EXPECT_EQ(state->chat.size(), 201u);
    EXPECT_EQ(state->chat.front().text, "100");
  }
  Online copy = online;
  EXPECT_EQ(copy.lock()->lines.size(), 101u);  // copies share one state
  auto fresh = Online().lock();
  EXPECT_FALSE(fresh->running);
  EXPECT_FALSE(fresh->session);
  EXPECT_EQ(fresh->fetched, 0u);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST(CommandTable, OnlyTheLaunchersOwnUpdateTakesTheApplicationHandle) {
  for (const auto& row : command_table()) {
    EXPECT_EQ(row.state == State::AppOnlineShell, row.name == "update_install") << row.name;
  }
}

}  // namespace
}  // namespace tarn
