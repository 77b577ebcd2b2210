// The session channel and the worker's own events poll against the fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fakes/fake_server.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/session_sources.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;

TEST(SessionChannel, KeepsEachSendersOrderAndTellsWhenNobodyIsLeft) {
  auto [sender, receiver] = make_session_channel();
  {
    SessionSender second = sender;
    ASSERT_TRUE(sender.send(LinkLostEvent{}));
    ASSERT_TRUE(second.send(GameExitEvent{3}));
  }
  EXPECT_TRUE(std::holds_alternative<LinkLostEvent>(*receiver.receive(10ms).item));
  EXPECT_EQ(std::get<GameExitEvent>(*receiver.receive(10ms).item).code, 3);
  EXPECT_EQ(receiver.receive(10ms).kind, SessionReceived::TimedOut);
  { SessionSender gone = std::move(sender); }
  EXPECT_EQ(receiver.receive(10ms).kind, SessionReceived::NoSenders);
}

TEST(SessionChannel, SendingFailsOnceTheReceiverIsGone) {
  auto channel = std::make_unique<std::pair<SessionSender, SessionReceiver>>(make_session_channel());
  SessionSender sender = channel->first;
  channel.reset();
  EXPECT_FALSE(sender.send(LobbyClosedEvent{}));
}

TEST(SessionChannel, AWaitingReceiverWakesForAnEventFromAnotherThread) {
  auto [sender, receiver] = make_session_channel();
  std::thread later([sender = sender] {
    std::this_thread::sleep_for(20ms);
    (void)sender.send(ServerEvent{Json{{"kind", "notice"}}});
  });
  SessionReceived got = receiver.receive(5s);
  later.join();
  ASSERT_EQ(got.kind, SessionReceived::Item);
  EXPECT_EQ(std::get<ServerEvent>(*got.item).event["kind"], "notice");
}

// The game's reader sends within a bound and waits for room; the game's
// exit, the link's loss and the lobby's events pass at once all the same, and
// a closed receiver lets a waiting sender go.
TEST(SessionChannel, TheReaderWaitsAtItsBoundWhileOthersPassAtOnce) {
  auto [reader, receiver] = make_session_channel();
  SessionSender watcher = reader;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.send_with_room(3, GameMessageEvent{new_game_message("Pad")}));
  std::atomic<bool> fourth_sent{false};
  std::jthread fourth([&, reader = reader] {  // joined however the test ends
    fourth_sent = reader.send_with_room(3, GameMessageEvent{new_game_message("Last")});
  });
  ASSERT_TRUE(testing::wait_until([&receiver = receiver] { return receiver.senders_held() == 1; })) << "the fourth waits for room";
  EXPECT_FALSE(fourth_sent.load());
  ASSERT_TRUE(watcher.send(GameExitEvent{0}));  // never waits for room, though the reader does
  EXPECT_EQ(receiver.peak(), 4u);
  ASSERT_EQ(receiver.receive(10ms).kind, SessionReceived::Item);
  EXPECT_EQ(receiver.senders_held(), 1u) << "three still wait: no room yet";
  EXPECT_FALSE(fourth_sent.load());
  ASSERT_EQ(receiver.receive(10ms).kind, SessionReceived::Item);
  ASSERT_TRUE(testing::wait_until([&] { return fourth_sent.load(); }));  // two wait now: room for one more
  fourth.join();
  EXPECT_EQ(receiver.senders_held(), 0u);
  EXPECT_EQ(receiver.peak(), 4u);

  // A full channel whose receiver closes: the waiting sender is let go with false.
  std::atomic<int> outcome{-1};
  std::jthread stuck([&, reader = reader] { outcome = reader.send_with_room(1, LinkLostEvent{}) ? 1 : 0; });
  ASSERT_TRUE(testing::wait_until([&receiver = receiver] { return receiver.senders_held() == 1; })) << "the sender waits for room";
  receiver.close();
  stuck.join();
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(receiver.senders_held(), 0u);
  EXPECT_FALSE(watcher.send(LobbyClosedEvent{}));
}

struct PollFixture {
  FakeServer server;
  std::pair<SessionSender, SessionReceiver> channel = make_session_channel();
  StopFlag stop = make_stop_flag();

  SessionPollJob job(uint64_t after = 0) {
    auto agent = api_agent(server.url(), "");
    EXPECT_TRUE(agent);
    return SessionPollJob{channel.first, *agent, "tok", 41, after, stop, 10ms, 10ms};
  }

  std::vector<SessionEvent> drain() {
    std::vector<SessionEvent> out;
    for (;;) {
      SessionReceived got = channel.second.receive(10ms);
      if (got.kind != SessionReceived::Item) return out;
      out.push_back(std::move(*got.item));
    }
  }
};

TEST(SessionPoll, PassesEveryEventInOrderAndAfterNeverGoesDown) {
  PollFixture f;
  // Filled on the fake server's threads, read here after the poll.
  std::mutex afters_lock;
  std::vector<std::string> afters;
  f.server.on_match("GET", R"(/api/v1/lobbies/41/events)", [&](const FakeRequest& request) {
    std::lock_guard hold(afters_lock);
    afters.push_back(request.param("after").value_or("?"));
    EXPECT_EQ(request.bearer(), "tok");
    EXPECT_EQ(request.param("wait"), "20");
    if (afters.size() == 1) {
      return FakeResponse::json(Json{{"events", Json::array({Json{{"seq", 5}, {"kind", "notice"}},
                                                              Json{{"seq", 3}, {"kind", "left"}},
                                                              Json{{"kind", "unnumbered"}},
                                                              Json{{"seq", 9}, {"kind", "rejoin"}}})},
                                     {"closed", false}});
    }
    return FakeResponse::json(
        Json{{"events", Json::array({Json{{"seq", 10}, {"kind", "closed"}}})}, {"closed", true}});
  });
  lobby_events_poll(f.job(2));
  {
    std::lock_guard hold(afters_lock);
    EXPECT_EQ(afters, (std::vector<std::string>{"2", "9"}));
  }
  std::vector<SessionEvent> events = f.drain();
  ASSERT_EQ(events.size(), 6u);
  std::vector<std::string> kinds;
  for (size_t i = 0; i + 1 < events.size(); ++i) kinds.push_back(std::get<ServerEvent>(events[i]).event["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"notice", "left", "unnumbered", "rejoin", "closed"}));
  EXPECT_TRUE(std::holds_alternative<LobbyClosedEvent>(events.back()));
}

TEST(SessionPoll, PausesOneSecondThreeTimesThenFive) {
  PollFixture f;
  SessionPollJob job = f.job();
  job.retry = 1000ms;
  job.retry_long = 5000ms;
  const std::pair<uint32_t, int64_t> cases[] = {{1, 1000}, {2, 1000}, {3, 1000}, {4, 5000}, {9, 5000}};
  for (const auto& [failures, pause] : cases) EXPECT_EQ(session_poll_pause(failures, job).count(), pause) << failures;
}

TEST(SessionPoll, AGoodAnswerResetsTheFailures) {
  PollFixture f;
  std::atomic<int> requests = 0;  // counted on the fake server's threads
  f.server.on_match("GET", R"(/api/v1/lobbies/41/events)", [&](const FakeRequest&) {
    const int request = ++requests;
    // Three failures, one answer, three failures, then the end: without the
    // reset the second run of failures would wait the long pause.
    if (request == 4) return FakeResponse::json(Json{{"events", Json::array()}, {"closed", false}});
    if (request == 8) return FakeResponse::json(Json{{"events", Json::array()}, {"closed", true}});
    return FakeResponse::error(500, "busy");
  });
  SessionPollJob job = f.job();
  job.retry_long = 60s;
  lobby_events_poll(job);
  EXPECT_EQ(requests, 8);
}

// A server that answers at once with nothing must not be asked in a tight loop.
TEST(SessionPoll, AnAnswerWithNothingIsNotAskedAgainAtOnce) {
  PollFixture f;
  constexpr int kRequests = 5;
  std::mutex asked_lock;  // filled on the fake server's threads
  std::vector<std::chrono::steady_clock::time_point> asked;
  f.server.on_match("GET", R"(/api/v1/lobbies/41/events)", [&](const FakeRequest&) {
    std::lock_guard hold(asked_lock);
    asked.push_back(std::chrono::steady_clock::now());
    if (asked.size() == static_cast<size_t>(kRequests)) f.stop->store(true);
    return FakeResponse::json(Json::object());
  });
  const auto began = std::chrono::steady_clock::now();
  lobby_events_poll(f.job());
  std::lock_guard hold(asked_lock);
  ASSERT_EQ(asked.size(), static_cast<size_t>(kRequests));
  // The floor runs from each request's sending, and the server sees each
  // later by however long a busy machine holds it, so no gap the server sees
  // is a bound: the first request is sent after the poll began and the last
  // is seen after it was sent, four floors later at the least.
  EXPECT_GE(asked.back() - began, (kRequests - 1) * kEmptyPollFloor);
}

TEST(SessionPoll, AStoppedPollEndsItsHeldRequestAndAsksNoMore) {
  PollFixture f;
  f.server.on_match("GET", R"(/api/v1/lobbies/41/events)", [&](const FakeRequest&) {
    f.server.hold(20s);
    return FakeResponse::json(Json{{"events", Json::array({Json{{"seq", 1}, {"kind", "notice"}}})}});
  });
  std::thread poll([job = f.job()] { lobby_events_poll(job); });
  ASSERT_TRUE(f.server.wait_for_holds(1, 10s));
  const auto stopped_at = std::chrono::steady_clock::now();
  f.stop->store(true);
  poll.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
  f.server.release();
  EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/41/events").size(), 1u);
  EXPECT_TRUE(f.drain().empty());
}

}  // namespace
}  // namespace tarn
