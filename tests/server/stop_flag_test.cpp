// A request given a stop flag ends soon after the flag is raised, even while
// the server holds its answer back (a long poll); one whose flag stays down
// is answered as usual.
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_server.hpp"
#include "server/api.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(result.error(), "the server can't be reached: the request was stopped");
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

}  // namespace
}  // namespace tarn
