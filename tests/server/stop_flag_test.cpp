// A request given a stop flag ends soon after the flag is raised, even while
// the server holds its answer back (a long poll); one whose flag stays down
// is answered as usual.
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_server.hpp"
#include "server/api.hpp"
#include "support/refusing_port.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<std::atomic<bool>> make_flag() { return std::make_shared<std::atomic<bool>>(false); }

TEST(StopFlag, EndsAHeldRequest) {
  fakes::FakeServer server;
  server.on("GET", "/api/v1/held", [&](const fakes::FakeRequest&) {
    server.hold(30s);
    return fakes::FakeResponse::json(Json{{"late", true}});
  });
  auto agent = api_agent(server.url(), "");
  ASSERT_TRUE(agent);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto started = std::chrono::steady_clock::now();
  auto request = std::async(std::launch::async, [&] { return api_request(*agent, "GET", "/api/v1/held", "t", std::nullopt, stop); });
  ASSERT_TRUE(server.wait_for_holds(1, 10s));
  stop->store(true);
  ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
  auto result = request.get();
  EXPECT_EQ(result.error(), "the server's answer didn't come: the request was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  server.release();
}

TEST(StopFlag, ALoweredFlagChangesNothing) {
  fakes::FakeServer server;
  server.answer("GET", "/api/v1/quick", fakes::FakeResponse::json(Json{{"ok", 1}}));
  auto agent = api_agent(server.url(), "");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result = api_request(*agent, "GET", "/api/v1/quick", "t", std::nullopt, stop);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"ok", 1}}));

  stop->store(true);  // raised before it starts: nothing is sent
  EXPECT_FALSE(api_request(*agent, "GET", "/api/v1/quick", "t", std::nullopt, stop));
  EXPECT_EQ(server.request_count(), 1u);
}

// How far a request got, as its end tells it: a caller that stops waiting
// can say whether the server has the request or never got all of it.
TEST(StopFlag, ARequestSaysHowFarItGot) {
  using Reach = RequestReach;
  fakes::FakeServer server;
  server.on("POST", "/api/v1/held", [&](const fakes::FakeRequest&) {
    server.hold(30s);
    return fakes::FakeResponse::json(Json{{"late", true}});
  });
  server.answer("POST", "/api/v1/quick", fakes::FakeResponse::json(Json{{"ok", 1}}));
  auto never_reading = fakes::FakeRawServer::never_reading();
  const testing::RefusingPort gone;
  const std::string big(32 << 20, 'x');  // far more than the connection's buffers hold
  struct Case {
    const char* name;
    std::string base;
    std::string path;
    std::string body;
    bool stop_when_held;  // the flag is raised once the server holds the request
    Reach reach;
    std::string error;  // "" when answered
  };
  const Case cases[] = {
      {"answered", server.url(), "/api/v1/quick", "{}", false, Reach::sent, ""},
      {"all sent, the answer held when the flag was raised", server.url(), "/api/v1/held", "{}", true, Reach::sent,
       "the server's answer didn't come: the request was stopped"},
      {"a peer that takes nothing: the body never all went out", never_reading->url(), "/api/v1/upload", big, false,
       Reach::connected, "the request didn't all reach the server: timed out: the server took nothing for 300 ms"},
      {"nobody listening", gone.url(), "/api/v1/quick", "{}", false,
       Reach::not_connected, ""},
  };
  ApiTimeouts quick;
  quick.write = 300ms;
  for (const Case& c : cases) {
    auto agent = api_agent(c.base, "", quick);
    ASSERT_TRUE(agent) << c.name;
    auto stop = make_flag();
    auto request = std::async(std::launch::async, [&] { return api_upload_answer(*agent, c.path, "t", c.body, stop); });
    if (c.stop_when_held) {
      ASSERT_TRUE(server.wait_for_holds(1, 10s)) << c.name;
      stop->store(true);
    }
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready) << c.name;
    ApiAnswer answer = request.get();
    EXPECT_EQ(answer.reach, c.reach) << c.name;
    if (c.reach == Reach::not_connected) {
      EXPECT_TRUE(answer.result.error().starts_with("the server can't be reached: ")) << c.name;
    } else if (c.error.empty()) {
      EXPECT_TRUE(answer.result.ok()) << c.name << ": " << answer.result.error();
    } else {
      EXPECT_EQ(answer.result.error(), c.error) << c.name;
    }
    server.release();
  }
}

}  // namespace
}  // namespace tarn
