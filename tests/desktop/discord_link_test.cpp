#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "desktop/discord_link.hpp"
#include "fakes/fake_discord_peer.hpp"
#include "fakes/memory_pipe.hpp"
#include "platform/thread.hpp"
#include "support/cycles.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn::desktop {
namespace {

using fakes::FakeDiscordPeer;
using std::chrono::milliseconds;
constexpr milliseconds kDeadline{5000};

std::string frame_bytes(uint32_t op, const std::string& body) { return FakeDiscordPeer::frame(op, body); }

TEST(DiscordFrame, WritesCompactSortedJsonAfterTheHeader) {
  Json body{{"nonce", "1"}, {"cmd", "SET_ACTIVITY"}, {"args", {{"pid", 42}}}};
  std::string expected = R"({"args":{"pid":42},"cmd":"SET_ACTIVITY","nonce":"1"})";
  EXPECT_EQ(discord_frame_write(1, body), frame_bytes(1, expected));
}

TEST(DiscordFrame, ReadsUpToTheLimitAndRefusesALargerHeaderBeforeItsBody) {
  std::string big = "\"" + std::string(kDiscordFrameLimit - 2, 'a') + "\"";
  fakes::MemoryPipe at_limit(frame_bytes(3, big));
  auto read = discord_frame_read(at_limit);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->opcode, 3u);
  EXPECT_EQ(read->value.get_ref<const std::string&>().size(), kDiscordFrameLimit - 2);

  fakes::MemoryPipe over(FakeDiscordPeer::header(1, kDiscordFrameLimit + 1) + std::string(16, '{'));
  auto refused = discord_frame_read(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a frame too large");
  EXPECT_EQ(over.consumed(), 8u);

  struct Case {
    std::string bytes;
    const char* value;  // compact JSON, or nullptr for a failure with ERROR
    const char* error;
  } cases[] = {
      {frame_bytes(1, "not json"), "null", nullptr},
      {frame_bytes(1, std::string(200, '[') + std::string(200, ']')), "null", nullptr},  // deeper than the cap
      {frame_bytes(1, "{}").substr(0, 9), nullptr, "failed to fill whole buffer"},
      {"\x01\x00", nullptr, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    fakes::MemoryPipe pipe(c.bytes);
    auto frame = discord_frame_read(pipe);
    if (c.value) {
      ASSERT_TRUE(frame.ok());
      EXPECT_EQ(dump_compact(frame->value), c.value);
    } else {
      ASSERT_FALSE(frame.ok());
      EXPECT_EQ(frame.error(), c.error);
    }
  }
}

TEST(DiscordFrame, AnswerOrEvent) {
  std::pair<const char*, bool> cases[] = {
      {R"({"nonce":"1","evt":"ACTIVITY_JOIN"})", true}, {R"({"evt":null,"nonce":"2"})", true},
      {R"({"cmd":"SET_ACTIVITY"})", true},              {R"({"evt":"ERROR","nonce":null})", true},
      {R"({"evt":7})", true},                           {"null", true},
      {R"({"evt":"ACTIVITY_JOIN","nonce":null})", false}, {R"({"evt":"READY"})", false},
  };
  for (const auto& [text, answer] : cases) EXPECT_EQ(discord_is_answer(Json::parse(text)), answer) << text;
}

TEST(DiscordJoin, KeepsLettersAndDigitsOfTheSecret) {
  (void)take_discord_join_code();
  struct Case {
    Json value;
    std::optional<std::string> code;
  } cases[] = {
      {{{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", "ab-1 c2"}}}}, "ab1c2"},
      {{{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", "ABCDEFGHIJ0123456789"}}}}, "ABCDEFGHIJ01"},
      {{{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", "-- --"}}}}, ""},
      {{{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", 12}}}}, std::nullopt},
      {{{"evt", "ACTIVITY_SPECTATE"}, {"data", {{"secret", "x"}}}}, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    keep_discord_join(c.value);
    EXPECT_EQ(take_discord_join_code(), c.code) << c.value.dump();
  }
  keep_discord_join({{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", "first"}}}});
  keep_discord_join({{"evt", "ACTIVITY_JOIN"}, {"data", {{"secret", "second"}}}});
  EXPECT_EQ(take_discord_join_code(), "second");
  EXPECT_EQ(take_discord_join_code(), std::nullopt);
}

// One presence thread of a test, with short waits and a short stall limit,
// against a fake peer in the test's own runtime folder.
class PresenceRun {
 public:
  explicit PresenceRun(std::string app_id = "4711",
                       milliseconds stall = milliseconds(3000),
                       const std::function<void(PresenceOptions&)>& adjust = nullptr) {
    auto [sender, receiver] = PresenceChannel::open();
    sender_.emplace(sender);
    PresenceOptions options;
    options.stop = stop_flag_;
    if (adjust) adjust(options);
    options.idle_wait = milliseconds(10);
    options.pid = 4242;
    options.open_pipe = [this, stall](int n) {
      ++opened_;
      return platform::open_discord_pipe(n, stall);
    };
    thread_ = std::thread([app_id, receiver = std::move(receiver), options, done = done_]() mutable {
      platform::name_this_thread("tarn-discord");
      discord_presence_thread(app_id, std::move(receiver), options);
      done->store(true);
    });
  }
  ~PresenceRun() { stop(); }

  void send(PresenceMessage message) { sender_->send(std::move(message)); }
  void stop() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }
  // As switching presence off does: the last sender goes and the stop flag is
  // raised. True when the thread then ended within WITHIN.
  bool leave(milliseconds within) {
    sender_.reset();
    stop_flag_->store(true);
    const bool ended = testing::wait_until([this] { return done_->load(); }, within);
    if (thread_.joinable()) thread_.join();
    return ended;
  }
  int opened() const { return opened_; }

 private:
  std::optional<PresenceChannel::Sender> sender_;
  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> opened_{0};
  std::thread thread_;
};

bool wait_status(const std::function<bool(const PresenceStatus&)>& test, milliseconds timeout = kDeadline) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test(presence_status())) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

std::optional<std::string> wait_join_code() {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::optional<std::string> code;
  while (!code && std::chrono::steady_clock::now() < deadline) {
    code = take_discord_join_code();
    if (!code) std::this_thread::sleep_for(milliseconds(5));
  }
  return code;
}

std::vector<FakeDiscordPeer::Frame> activity_frames(const FakeDiscordPeer& peer) {
  std::vector<FakeDiscordPeer::Frame> out;
  for (const auto& f : peer.frames())
    if (f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY") out.push_back(f);
  return out;
}

bool wait_activities(const FakeDiscordPeer& peer, size_t count) {
  return peer.wait_until(
      [count](const std::vector<FakeDiscordPeer::Frame>& frames) {
        size_t n = 0;
        for (const auto& f : frames) n += f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY";
        return n >= count;
      },
      kDeadline);
}

class DiscordPresence : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(DiscordPresence, PipeZeroRefusesAndPipeThreeConnectsWithTheExactFrames) {
  FakeDiscordPeer peer(dir.path(), {0, 3}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    if (f.pipe == 0) return {frame_bytes(1, R"({"data":{"message":"Invalid Client ID"},"evt":"ERROR"})")};
    return FakeDiscordPeer::discord_like(f);
  });
  PresenceRun run;
  run.send(Json{{"details", "In the launcher"}});
  ASSERT_TRUE(wait_activities(peer, 1));
  ASSERT_TRUE(wait_status([](const PresenceStatus& s) { return s.connected; }));
  EXPECT_EQ(presence_status().error, "");

  auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].pipe, 0);
  EXPECT_EQ(frames[0].body, Json::parse(R"({"client_id":"4711","v":1})"));
  EXPECT_EQ(frames[1].pipe, 3);
  EXPECT_EQ(frames[1].opcode, 0u);
  EXPECT_EQ(frames[2].opcode, 1u);
  EXPECT_EQ(frames[2].body, Json::parse(R"({"cmd":"SUBSCRIBE","evt":"ACTIVITY_JOIN","nonce":"join"})"));
  EXPECT_EQ(frames[3].body,
            Json::parse(R"({"args":{"activity":{"details":"In the launcher"},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"1"})"));
}

TEST_F(DiscordPresence, RefusedHandshakesTryTheNextPipeAndTellTheLastFailure) {
  struct Case {
    std::string pipe0, pipe1;  // handshake answers; "" on pipe 1: no such pipe
    std::string error;
  } cases[] = {
      {frame_bytes(1, R"({"data":{"message":"Bad id"},"evt":"ERROR"})"), "", "Discord refused: Bad id"},
      {frame_bytes(1, "not json"), "", "Discord refused: the application id"},
      {frame_bytes(1, R"({"data":{"message":"Bad id"},"evt":"ERROR"})"), frame_bytes(1, "{\"evt\":").substr(0, 10),
       "failed to fill whole buffer"},
      {FakeDiscordPeer::header(1, kDiscordFrameLimit + 1), "", "a frame too large"},
  };
  for (const auto& c : cases) {
    std::vector<int> pipes{0};
    if (!c.pipe1.empty()) pipes.push_back(1);
    FakeDiscordPeer peer(dir.path(), pipes, [&c](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
      return {f.pipe == 0 ? c.pipe0 : c.pipe1, true};
    });
    PresenceRun run;
    run.send(Json::object());
    EXPECT_TRUE(wait_status([&c](const PresenceStatus& s) { return s.error == c.error; })) << c.error;
    EXPECT_FALSE(presence_status().connected);
    run.stop();
  }
}

TEST_F(DiscordPresence, NotRunningThenRetriedAtTheThirtiethTimeout) {
  PresenceRun run;
  run.send(Json::object());
  ASSERT_TRUE(wait_status([](const PresenceStatus& s) { return s.error == "Discord isn't running"; }));
  EXPECT_FALSE(presence_status().connected);
  // Ten pipes per attempt; the retry comes after 30 waits of 10 ms.
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (run.opened() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_GE(run.opened(), 20);

  FakeDiscordPeer peer(dir.path(), {2}, FakeDiscordPeer::discord_like);
  ASSERT_TRUE(wait_activities(peer, 1));  // a later retry finds Discord and sends the same activity
  EXPECT_EQ(activity_frames(peer)[0].body["args"], Json::parse(R"({"activity":{},"pid":4242})"));
  EXPECT_TRUE(wait_status([](const PresenceStatus& s) { return s.connected && s.error.empty(); }));
}

TEST_F(DiscordPresence, NoncesRunOnAcrossAReconnect) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    if (f.body.is_object() && f.body.value("nonce", "") == "2") return {"", true};  // Discord quits mid-request
    return FakeDiscordPeer::discord_like(f);
  });
  PresenceRun run;
  run.send(Json{{"details", "a"}});
  ASSERT_TRUE(wait_activities(peer, 1));
  run.send(Json{{"details", "b"}});
  ASSERT_TRUE(wait_activities(peer, 3));  // nonce 2 broke the pipe; the retry reconnects with nonce 3
  auto activities = activity_frames(peer);
  EXPECT_EQ(activities[1].body["nonce"], "2");
  EXPECT_EQ(activities[2].body["nonce"], "3");
  EXPECT_EQ(activities[2].body["args"]["activity"]["details"], "b");
  EXPECT_EQ(activities[2].connection, 2);
  EXPECT_TRUE(wait_status([](const PresenceStatus& s) { return s.connected; }));
}

TEST_F(DiscordPresence, ErrorAnswerKeepsThePipeAndRetriesWithTheNextNonce) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    if (f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY")
      return {frame_bytes(1, R"({"cmd":"SET_ACTIVITY","data":{"message":"Slow down"},"evt":"ERROR","nonce":null})")};
    return FakeDiscordPeer::discord_like(f);
  });
  PresenceRun run;
  run.send(Json{{"details", "a"}});
  ASSERT_TRUE(wait_activities(peer, 2));
  EXPECT_EQ(presence_status().error, "Slow down");
  EXPECT_TRUE(presence_status().connected);
  auto activities = activity_frames(peer);
  EXPECT_EQ(activities[1].body["nonce"], "2");
  EXPECT_EQ(activities[1].connection, 1);
}

TEST_F(DiscordPresence, JoinEventsWhileAwaitingAnAnswerAndWhileIdle) {
  (void)take_discord_join_code();
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    auto reply = FakeDiscordPeer::discord_like(f);
    if (f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY")
      reply.bytes = frame_bytes(1, R"({"cmd":"DISPATCH","data":{"secret":"ab-c 12"},"evt":"ACTIVITY_JOIN"})") +
                    frame_bytes(1, R"({"data":{"message":"after the event"},"evt":"ERROR","nonce":null})");
    return reply;
  });
  PresenceRun run;
  run.send(Json::object());
  EXPECT_EQ(wait_join_code(), "abc12");
  // The event was not taken for the answer: the answer that followed it counts.
  EXPECT_TRUE(wait_status([](const PresenceStatus& s) { return s.error == "after the event"; }));

  peer.push(frame_bytes(1, R"({"data":{"secret":"Z9"},"evt":"ACTIVITY_JOIN","nonce":null})"));
  auto code = wait_join_code();
  EXPECT_EQ(code, "Z9");
}

TEST_F(DiscordPresence, OversizeFrameWhileIdleDropsThePipeQuietly) {
  FakeDiscordPeer peer(dir.path(), {0}, FakeDiscordPeer::discord_like);
  PresenceRun run;
  run.send(Json::object());
  ASSERT_TRUE(wait_activities(peer, 1));
  peer.push(FakeDiscordPeer::header(1, kDiscordFrameLimit + 1));
  ASSERT_TRUE(peer.wait_closed(kDeadline));
  EXPECT_TRUE(presence_status().connected);  // unchanged until the next apply
  run.send(Json{{"details", "x"}});
  ASSERT_TRUE(wait_activities(peer, 2));
  EXPECT_EQ(activity_frames(peer)[1].connection, 2);
}

TEST_F(DiscordPresence, StalledDiscordFailsAfterTheStallLimit) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    if (f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY") return {};  // never answers
    return FakeDiscordPeer::discord_like(f);
  });
  PresenceRun run("4711", milliseconds(200));
  run.send(Json::object());
  EXPECT_TRUE(wait_status([](const PresenceStatus& s) { return s.error == "Discord stopped answering"; }));
  EXPECT_FALSE(presence_status().connected);
}

// A Discord that answers one byte every 50 ms: every wait of the stall limit
// is short, a whole frame never comes.
FakeDiscordPeer::Reply trickling_answer() {
  return {FakeDiscordPeer::frame(1, "{\"nonce\": \"1\"}" + std::string(100000, ' ')), false, milliseconds(50)};
}

TEST_F(DiscordPresence, ATricklingDiscordFailsAtTheWholeFrameBound) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame&) { return trickling_answer(); });
  PresenceRun run("4711", milliseconds(3000), [](PresenceOptions& o) { o.frame_time = milliseconds(500); });
  run.send(Json::object());
  EXPECT_TRUE(wait_status([](const PresenceStatus& s) { return s.error == "Discord stopped answering"; }));
  EXPECT_FALSE(presence_status().connected);
}

TEST_F(DiscordPresence, SwitchingOffEndsTheThreadWhileATricklingDiscordHoldsIt) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame& f) -> FakeDiscordPeer::Reply {
    if (f.body.is_object() && f.body.value("cmd", "") == "SET_ACTIVITY") return trickling_answer();
    return FakeDiscordPeer::discord_like(f);
  });
  {  // With the usual frame bound and grace: ended within a second or two.
    PresenceRun run;
    run.send(Json{{"details", "a"}});
    ASSERT_TRUE(wait_activities(peer, 1));
    EXPECT_TRUE(run.leave(milliseconds(3000)));
  }
  auto cycle = [&] {
    const size_t before = activity_frames(peer).size();
    PresenceRun run("4711", milliseconds(3000), [](PresenceOptions& o) { o.stop_grace = milliseconds(50); });
    run.send(Json{{"details", "a"}});
    ASSERT_TRUE(wait_activities(peer, before + 1));
    EXPECT_TRUE(run.leave(milliseconds(2000)));
  };
  EXPECT_EQ(testing::what_cycles_leave(cycle, 40), "");
  EXPECT_TRUE(peer.wait_closed(kDeadline));
}

TEST_F(DiscordPresence, EndingSendsTheLastClearAndClosesThePipe) {
  FakeDiscordPeer peer(dir.path(), {0}, FakeDiscordPeer::discord_like);
  PresenceRun run;
  run.send(Json{{"details", "a"}});
  run.send(std::nullopt);
  ASSERT_TRUE(wait_activities(peer, 2));
  run.stop();
  ASSERT_TRUE(wait_activities(peer, 3));
  EXPECT_TRUE(peer.wait_closed(kDeadline));
  auto activities = activity_frames(peer);
  EXPECT_EQ(activities[1].body, Json::parse(R"({"args":{"pid":4242},"cmd":"SET_ACTIVITY","nonce":"2"})"));
  EXPECT_EQ(activities[2].body, Json::parse(R"({"args":{"pid":4242},"cmd":"SET_ACTIVITY","nonce":"3"})"));
}

// A listener made by another user (its credentials are taken at listen()).
TEST_F(DiscordPresence, ASocketOfAnotherUserDoesNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  std::string path = (dir.path() / "discord-ipc-0").string();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Only system calls here: the child of a threaded process.
    if (::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(fd);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(platform::open_discord_pipe(0), nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  FakeDiscordPeer own(dir.path(), {1}, FakeDiscordPeer::discord_like);
  EXPECT_NE(platform::open_discord_pipe(1), nullptr);
}

TEST_F(DiscordPresence, WritingToAClosedPipeFailsWithoutASignal) {
  FakeDiscordPeer peer(dir.path(), {0}, [](const FakeDiscordPeer::Frame&) { return FakeDiscordPeer::Reply{"", true}; });
  auto pipe = platform::open_discord_pipe(0);
  ASSERT_NE(pipe, nullptr);
  ASSERT_TRUE(pipe->write_all(frame_bytes(0, "{}")).ok());
  ASSERT_TRUE(peer.wait_closed(kDeadline));
  Status written = Status::success();
  for (int i = 0; i < 3 && written.ok(); ++i) written = pipe->write_all(std::string(70000, 'x'));
  ASSERT_FALSE(written.ok());  // the process is still here: no SIGPIPE
  EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
}

TEST(DiscordPipe, RuntimeFolderOrderAndFlatpakPlace) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "app" / "com.discordapp.Discord");
  FakeDiscordPeer peer(dir.path() / "app" / "com.discordapp.Discord", {4}, FakeDiscordPeer::discord_like);
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", std::string());
  testing::ScopedEnv tmpdir("TMPDIR", dir.path().string());
  EXPECT_NE(platform::open_discord_pipe(4), nullptr);
  EXPECT_EQ(platform::open_discord_pipe(5), nullptr);
}

}  // namespace
}  // namespace tarn::desktop
