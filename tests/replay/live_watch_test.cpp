// Live battles: the header readers, the follower in both modes against the
// fake server's live route (refusals, the battle's end, the player's own
// bytes in rejoin mode), and the watch commands with their record.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "fakes/fake_live.hpp"
#include "fakes/fake_server.hpp"
#include "replay/commands.hpp"
#include "replay/live_watch.hpp"
#include "replay_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/cycles.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using fakes::FakeResponse;
using std::chrono::milliseconds;

// Waits short enough that a test never idles, long enough to tell "at once" from "after a wait".
LiveTiming quick() {
  LiveTiming timing;
  timing.watch_wait = milliseconds(20);
  timing.rejoin_wait = milliseconds(20);
  timing.step = milliseconds(5);
  timing.own_sender_pause = milliseconds(5);
  return timing;
}

std::string replay_head() {
  testing::ReplayWriter replay;
  replay.map_path = "/maps/Arena/Arena_scenario.lua";
  return replay.bytes();
}

TEST(LiveHeaders, StrictDecimalReaders) {
  EXPECT_EQ(read_live_total("120"), 120u);
  EXPECT_EQ(read_live_total("+7"), 7u);
  EXPECT_EQ(read_live_total("18446744073709551615"), UINT64_MAX);
  for (std::string bad : {"", "-1", "+", "1 ", " 1", "0x10", "18446744073709551616", "1.0"}) {
    EXPECT_FALSE(read_live_total(bad)) << bad;
  }
  EXPECT_EQ(read_live_sender("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(read_live_sender("+42"), 42);
  EXPECT_EQ(read_live_sender("-3"), -3);
  for (std::string bad : {"", "-", "+-1", "9223372036854775808", "-9223372036854775809", "4x"}) {
    EXPECT_FALSE(read_live_sender(bad)) << bad;
  }
}

TEST(LiveHeaders, FileNameAndPath) {
  EXPECT_EQ(live_file_name("a/b.c-d..9"), "live-abcd9.VLDMReplay");
  EXPECT_EQ(live_file_name(std::string(40, 'x')), "live-" + std::string(32, 'x') + ".VLDMReplay");
  EXPECT_EQ(live_follow_path("g 1/2", 17, false), "/api/v1/live/g%201%2F2?from=17");
  EXPECT_EQ(live_follow_path("g", 0, true), "/api/v1/live/g?from=0&rejoin=1");
}

struct LiveWorld {
  testing::TempDir tmp;
  fakes::FakeServer server;
  fakes::FakeLive live{server, "tok"};
  fs::path file = tmp / "live.VLDMReplay";

  LiveFollow follow(LiveMode mode = LiveMode::watch, int64_t player = 0) {
    auto agent = api_agent(server.url(), "");
    EXPECT_TRUE(agent) << agent.error();
    LiveFollow f{*agent, "tok", "g1", file, make_stop_flag(), mode, player, nullptr, quick()};
    f.publish = [this](uint64_t offset, bool ended) {
      std::lock_guard hold(mutex);
      published.emplace_back(offset, ended);
    };
    return f;
  }
  std::mutex mutex;
  std::vector<std::pair<uint64_t, bool>> published;
};

TEST(LiveFollow, TheThirteenthRefusalEndsItTwelveDoNot) {
  LiveWorld w;
  w.live.set_bytes("g1", "abc");
  w.live.set_ended("g1", true);
  w.live.refuse("g1", FakeResponse::error(503, "busy"), 12);
  ASSERT_TRUE(live_follow(w.follow()));
  EXPECT_EQ(testing::read_file(w.file), "abc");
  EXPECT_EQ(w.published, (std::vector<std::pair<uint64_t, bool>>{{3, true}}));

  LiveWorld v;
  v.live.set_bytes("g1", "abc");
  v.live.refuse("g1", FakeResponse::error(503, "busy 1"), 12);
  v.live.refuse("g1", FakeResponse::error(503, "busy 13"), 1);
  Status ended = live_follow(v.follow());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "busy 13");
  EXPECT_EQ(v.live.offsets("g1").size(), 13u);
}

TEST(LiveFollow, IsntLiveEndsAtOnceAndTheEndIsStillAppended) {
  LiveWorld w;
  w.live.set_bytes("g1", "abc");
  w.live.refuse("g1", FakeResponse::error(404, "That game isn't live."));
  Status ended = live_follow(w.follow());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "That game isn't live.");
  EXPECT_EQ(w.live.offsets("g1").size(), 1u);

  // Resumes from the file's size; pieces come at once while the total is ahead.
  LiveWorld v;
  v.tmp.write("live.VLDMReplay", "ab");
  v.live.set_bytes("g1", "abcdefgh");
  v.live.set_piece("g1", 2);
  v.live.set_ended("g1", true);
  LiveFollow follow = v.follow();
  follow.timing.watch_wait = std::chrono::minutes(10);  // a wait would hang the test: none may come
  ASSERT_TRUE(live_follow(follow));
  EXPECT_EQ(testing::read_file(v.file), "abcd");  // the first piece says the battle ended: appended, then done
  EXPECT_EQ(v.live.offsets("g1"), std::vector<uint64_t>{2});
}

// The whole file stays within the cap: a piece that fills it exactly is
// appended, the next byte is refused with what and why, and nothing of it lands.
TEST(LiveFollow, TheWholeFileStopsAtItsCap) {
  struct Case {
    const char* what;
    std::string served;
    bool ends_well;
  } cases[] = {
      {"exactly the cap", "0123456789", true},
      {"one byte over", "0123456789X", false},
  };
  for (const auto& c : cases) {
    LiveWorld w;
    w.tmp.write("live.VLDMReplay", "01");  // a watch resumed: what is there counts too
    w.live.set_bytes("g1", c.served);
    w.live.set_piece("g1", 4);
    LiveFollow follow = w.follow();
    follow.file_cap = 10;
    std::promise<Status> result;
    std::thread runner([&] { result.set_value(live_follow(follow)); });
    // Once the file is full the battle ends: a follower still going takes its end and stops well.
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard hold(w.mutex);
      return !w.published.empty() && w.published.back().first == 10;
    })) << c.what;
    w.live.set_ended("g1", true);
    auto finished = result.get_future();
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) follow.stop->store(true);
    runner.join();
    Status ended = finished.get();
    EXPECT_EQ(ended.ok(), c.ends_well) << c.what;
    if (!c.ends_well) {
      EXPECT_EQ(ended.error(),
                "the battle's replay grew past 10 bytes, more than this launcher takes for a replay; nothing more of it "
                "was kept")
          << c.what;
    }
    EXPECT_EQ(testing::read_file(w.file), "0123456789") << c.what;
  }
  EXPECT_EQ(LiveFollow{}.file_cap, read_cap::kReplay);  // a watch and a rejoin take what a replay reader takes
}

TEST(LiveFollow, TotalAheadAsksAgainAtOnceEqualWaits) {
  LiveWorld w;
  w.live.set_bytes("g1", "abcdef");
  w.live.set_piece("g1", 2);
  LiveFollow follow = w.follow();
  follow.timing.watch_wait = std::chrono::minutes(10);
  std::thread runner([&] { (void)live_follow(follow); });
  // Three pieces at once, then the follower waits (the total is reached).
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(w.file) == "abcdef"; }));
  EXPECT_EQ(w.live.offsets("g1"), (std::vector<uint64_t>{0, 2, 4}));
  follow.stop->store(true);  // cuts the long wait short
  runner.join();
  EXPECT_EQ(w.live.offsets("g1").size(), 3u);
}

TEST(LiveFollow, RejoinDropsThePlayersOwnBytesAndIgnoresTheEnd) {
  LiveWorld w;
  w.live.set_bytes("g1", "mine");
  w.live.set_sender("g1", "+7");
  w.live.set_ended("g1", true);
  LiveFollow follow = w.follow(LiveMode::rejoin, 7);
  std::thread runner([&] { (void)live_follow(follow); });
  ASSERT_TRUE(testing::wait_until([&] { return w.live.offsets("g1").size() >= 3; }));
  EXPECT_EQ(testing::read_file(w.file), "");  // asked again and again, nothing written
  // Another sender's bytes (and an empty sender's) are written; "ended" changes nothing.
  w.live.set_sender("g1", "");
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(w.file) == "mine"; }));
  w.live.append("g1", "+more");
  w.live.set_sender("g1", "8");
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(w.file) == "mine+more"; }));
  follow.stop->store(true);
  runner.join();
  for (bool rejoin : w.live.rejoins("g1")) EXPECT_TRUE(rejoin);
  std::lock_guard hold(w.mutex);
  for (const auto& [offset, ended] : w.published) EXPECT_FALSE(ended);
}

// The watch commands, with the follower's waits shortened.
struct WatchWorld {
  testing::ReplayProject p;
  fakes::FakeServer server;
  fakes::FakeLive live{server, "tok-ann"};
  fs::path replays = p.project() / "replays-alpha";

  WatchWorld() {
    p.add_engine("a.json", testing::replay_engine("alpha", true));
    fakes::point_project_at(p.project(), server);
    fakes::write_account(p.project(), "Ann", "tok-ann");
  }
  Outcome watch(const std::string& game, LiveTiming timing = quick()) {
    return online_live_watch_outcome(p.project(), game, "alpha", timing);
  }
  static Json state() { return testing::call_command(&commands::online_live_state, std::nullopt); }
};

TEST(LiveWatch, WatchesUntilTheEndAndTheRecordSaysSo) {
  WatchWorld w;
  const std::string head = replay_head();
  w.live.set_bytes("G/1", head);
  Outcome watched = w.watch("G/1");
  ASSERT_TRUE(watched.ok()) << watched.message();
  fs::path file = w.replays / "live-G1.VLDMReplay";
  EXPECT_EQ(watched.value(), (Json{{"file", file.string()}, {"engine", "alpha"}}));
  EXPECT_EQ(testing::read_file(file), head);

  w.live.append("G/1", "tick");
  w.live.set_ended("G/1", true);
  ASSERT_TRUE(testing::wait_until([] { return WatchWorld::state()["ended"] == true; }));
  EXPECT_EQ(WatchWorld::state(), (Json{{"ok", true}, {"game", "G/1"}, {"bytes", head.size() + 4}, {"ended", true},
                                       {"error", ""}, {"following", false}}));
  EXPECT_EQ(testing::read_file(file), head + "tick");
  EXPECT_EQ(w.live.offsets("G/1").front(), 0u);
}

TEST(LiveWatch, RefusedWatchesAnswerTheirMessageAndWriteNothing) {
  WatchWorld w;
  w.live.set_bytes("short", replay_head().substr(0, 20));
  EXPECT_EQ(w.watch("short").message(), kNotWatchableYet);
  EXPECT_FALSE(fs::exists(w.replays / "live-short.VLDMReplay"));
  EXPECT_EQ(w.watch("gone").message(), "That game isn't live.");
  fs::remove(w.p.project() / "launcher/account.json");
  EXPECT_EQ(w.watch("short").message(), "Sign in first.");
}

TEST(LiveWatch, AFollowerThatFailsNoLongerCountsAsFollowing) {
  WatchWorld w;
  w.live.set_bytes("h", replay_head());
  ASSERT_TRUE(w.watch("h").ok());
  w.live.refuse("h", FakeResponse::error(404, "That game isn't live."));
  ASSERT_TRUE(testing::wait_until([] { return WatchWorld::state()["error"] == "That game isn't live."; }));
  EXPECT_EQ(WatchWorld::state()["following"], false);
  EXPECT_EQ(WatchWorld::state()["game"], "h");
}

TEST(LiveWatch, WatchingTheSameGameAgainLeavesOnlyTheSecondWatchsBytes) {
  WatchWorld w;
  const std::string head = replay_head();
  w.live.set_bytes("g", head + "old");
  LiveTiming slow = quick();
  slow.watch_wait = std::chrono::minutes(10);  // the first follower sits in its wait
  ASSERT_TRUE(w.watch("g", slow).ok());
  fs::path file = w.replays / "live-g.VLDMReplay";
  ASSERT_TRUE(testing::wait_until([&] { return w.live.offsets("g").size() == 2; }));  // the head, then one follow

  w.live.set_bytes("g", head + "new");
  w.live.set_ended("g", true);
  ASSERT_TRUE(w.watch("g", slow).ok());
  ASSERT_TRUE(testing::wait_until([] { return WatchWorld::state()["ended"] == true; }));
  EXPECT_EQ(testing::read_file(file), head + "new");
  EXPECT_EQ(WatchWorld::state()["bytes"], head.size() + 3);
  EXPECT_EQ(testing::call_command(&commands::online_live_stop, std::nullopt), (Json{{"ok", true}}));
}

TEST(LiveWatch, StopRaisesTheFlagAndKeepsTheRecord) {
  WatchWorld w;
  w.live.set_bytes("s", replay_head());
  LiveTiming slow = quick();
  slow.watch_wait = std::chrono::minutes(10);
  ASSERT_TRUE(w.watch("s", slow).ok());
  EXPECT_EQ(WatchWorld::state()["following"], true);
  EXPECT_EQ(testing::call_command(&commands::online_live_stop, std::nullopt), (Json{{"ok", true}}));
  EXPECT_EQ(WatchWorld::state()["following"], false);
  EXPECT_EQ(WatchWorld::state()["game"], "s");
}

TEST(LiveWatch, StopEndsAFollowerWhoseRequestATricklingServerHolds) {
  WatchWorld w;
  FakeResponse trickle = FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  trickle.trickle = milliseconds(50);
  // One watch whose follower is held by the trickle, then stopped.
  int cycles = 0;
  auto cycle = [&] {
    const std::string game = "t" + std::to_string(++cycles);
    w.live.set_bytes(game, replay_head());
    ASSERT_TRUE(w.watch(game).ok());
    const size_t asked = w.live.offsets(game).size();
    w.live.refuse(game, trickle, 10);
    // The follower's next request is held by the trickle (it waits 20 ms between requests).
    ASSERT_TRUE(testing::wait_until([&] { return w.live.offsets(game).size() > asked; }));
    EXPECT_EQ(testing::call_command(&commands::online_live_stop, std::nullopt), (Json{{"ok", true}}));
    EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-live-follow") == 0; }, milliseconds(5000)));
  };
  EXPECT_EQ(testing::what_cycles_leave(cycle, 40), "");
}

}  // namespace
}  // namespace tarn
