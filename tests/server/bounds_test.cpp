// A hostile server cannot eat the machine or hold a request for ever: answers
// are capped by their decoded size, only encodings with small fixed windows
// are taken, JSON requests end within their whole bound, transfers must keep
// a floor pace, byte fetches stop on their flag, and a download larger than
// its cap is dropped with its temporary file.
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_server.hpp"
#include "server/api.hpp"
#include "support/api_agent.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using fakes::FakeRawServer;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::RawReply;
using testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::agent_for;

// Quick whole bounds, so a trickle shows in a second; each wait stays long.
ApiTimeouts quick_bounds() {
  ApiTimeouts t;
  t.whole = 700ms;
  t.floor_window = 1s;
  return t;
}

FakeResponse trickle(std::string body) {
  FakeResponse response = FakeResponse::json(Json::object());
  response.body = std::move(body);
  response.trickle = 50ms;
  return response;
}

TEST(AnswerCap, BombsAndEndlessBodiesAreRefusedAtTheCap) {
  FakeServer server;
  server.answer("GET", "/api/v1/me", FakeResponse::zero_bomb(uint64_t{8} << 30, true));      // 8 GiB from a few MiB
  server.answer("GET", "/api/v1/plain", FakeResponse::zero_bomb(uint64_t{4} << 30, false));  // 4 GiB as it is
  server.answer("GET", "/api/v1/refused", [] {
    FakeResponse bomb = FakeResponse::zero_bomb(uint64_t{8} << 30, true);
    bomb.status = 500;
    return bomb;
  }());
  ApiAgent agent = agent_for(server.url());
  for (const char* path : {"/api/v1/me", "/api/v1/plain"}) {
    auto answer = api_request(agent, "GET", path, "tok");
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), "the server's answer is larger than 16 MiB") << path;
  }
  EXPECT_EQ(api_request(agent, "GET", "/api/v1/refused").error(), "the server answered 500");
  // Byte fetches count decoded bytes against their own cap the same way.
  auto bytes = api_get_bytes(agent, "/api/v1/me", "tok", {});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "the server's answer is larger than 64 MiB");
}

TEST(AnswerCap, AnAnswerUpToTheCapIsTaken) {
  FakeServer server;
  std::string big = "\"" + std::string((16u << 20) - 2, 'a') + "\"";
  FakeResponse whole = FakeResponse::json(Json::object());
  whole.body = big;
  whole.gzip = true;
  server.answer("GET", "/api/v1/big", whole);
  auto answer = api_request(agent_for(server.url()), "GET", "/api/v1/big");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->get<std::string>().size(), (16u << 20) - 2);
}

TEST(Encodings, OnlyGzipAndDeflateAreAskedForOrTaken) {
  FakeServer server;
  server.answer("GET", "/api/v1/gzip", [] {
    FakeResponse r = FakeResponse::json(Json{{"fine", true}});
    r.gzip = true;
    return r;
  }());
  struct Case {
    std::string coding;
    std::string path;
    std::string shown;
  } cases[] = {{"br", "/api/v1/br", "br"},
               {"zstd", "/api/v1/zstd", "zstd"},
               {"compress", "/api/v1/compress", "compress"},
               {"gzip, br", "/api/v1/stacked", "br"}};
  for (const auto& c : cases) {
    FakeResponse r = FakeResponse::bytes("not what it says", "application/json");
    r.headers.emplace_back("Content-Encoding", c.coding);
    server.answer("GET", c.path, r);
  }
  ApiAgent agent = agent_for(server.url());
  auto fine = api_request(agent, "GET", "/api/v1/gzip");
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(*fine, (Json{{"fine", true}}));
  EXPECT_EQ(server.requests()[0].header("Accept-Encoding"), "gzip, deflate");
  for (const auto& c : cases) {
    // The server did answer: the player is told what it sent, not that it can't be reached.
    const std::string said = "the server's answer came encoded as " + c.shown + ", which this launcher doesn't take";
    EXPECT_EQ(api_request(agent, "GET", c.path).error(), said) << c.coding;
    EXPECT_EQ(api_get_bytes(agent, c.path, "tok", {}).error(), said) << c.coding;
  }
}

// The bound is the agent's plus what the request's own body needs at the
// floor rate, in whole seconds, rounded up: the words tell it so, and the
// request did take that long.
TEST(WholeBound, ATricklingServerCannotHoldAJsonRequest) {
  FakeServer server;
  // One byte every 50 ms: each wait is short, the whole answer takes 10 s.
  server.answer("GET", "/api/v1/me", trickle("{\"name\": \"" + std::string(200, 'x') + "\"}"));
  server.answer("POST", "/api/v1/me", trickle("{\"name\": \"" + std::string(200, 'x') + "\"}"));
  struct Case {
    const char* method;
    std::optional<Json> body;  // at the floor rate of 4,096 bytes a second
    std::chrono::seconds told;
  };
  const Case cases[] = {
      {"GET", std::nullopt, 1s},                                       // 700 ms
      {"POST", Json{{"text", std::string(2048 - 11, 'x')}}, 2s},  // 700 ms and 500 ms for the body
  };
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto answer = api_request(agent_for(server.url(), quick_bounds()), c.method, "/api/v1/me", "tok", c.body);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.ok()) << c.method;
    EXPECT_EQ(answer.error(), "the server's answer: timed out: the whole request took longer than " +
                                  std::to_string(c.told.count()) + " s")
        << c.method;
    EXPECT_GE(took, c.told) << c.method;
    EXPECT_LT(took, 8s) << c.method;
  }
}

TEST(WholeBound, TransfersMustKeepTheFloorPace) {
  FakeServer server;
  FakeResponse endless = FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  endless.trickle = 50ms;
  server.answer("GET", "/api/v1/live/g", endless);
  server.answer("GET", "/api/v1/replays/1/file", endless);
  ApiAgent agent = agent_for(server.url(), quick_bounds());
  const std::string slow = "timed out: less than 4 KiB a second came or went for 1 s";

  auto bytes = api_get_bytes(agent, "/api/v1/live/g", "tok", {});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "the download broke off: " + slow);

  TempDir tmp;
  auto file =
      api_download(agent, "/api/v1/replays/1/file", "tok", tmp / "r.VLDMReplay", nullptr, DownloadCap{uint64_t{2} << 30});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "the download broke off: " + slow);
}

TEST(WholeBound, AByteFetchEndsOnItsStopFlag) {
  FakeServer server;
  FakeResponse endless = FakeResponse::zero_bomb(uint64_t{1} << 30, false);
  endless.trickle = 50ms;
  server.answer("GET", "/api/v1/live/g", endless);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto fetch = std::async(std::launch::async, [&] {
    return api_get_bytes(agent_for(server.url()), "/api/v1/live/g", "tok", {}, stop);
  });
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  stop->store(true);
  ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
  // Before or after the answer's head: either way it was the stop.
  EXPECT_TRUE(fetch.get().error().ends_with(": the request was stopped"));
}

TEST(DownloadCap, ALargerFileIsDroppedWithItsTemporaryFile) {
  FakeServer server;
  server.answer("GET", "/endless", FakeResponse::zero_bomb(uint64_t{4} << 30, false));
  FakeRawServer announced([](const std::string&) {
    return RawReply{fakes::raw_head("200 OK", {"Content-Length: 2147483648"}) + std::string(1000, 'x'), 5s};
  });
  TempDir tmp;
  fs::path destination = tmp / "vault-1.VLDMReplay";
  tmp.write("vault-1.VLDMReplay", "the replay kept before");

  const std::string refused = "the server's file is larger than 1 MiB, more than this launcher takes for it; nothing was kept";
  auto endless = api_download(agent_for(server.url()), "/endless", "tok", destination, nullptr, DownloadCap{uint64_t{1} << 20});
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), refused);
  EXPECT_FALSE(fs::exists(tmp / "vault-1.part"));
  EXPECT_EQ(testing::read_file(destination), "the replay kept before");

  auto started = std::chrono::steady_clock::now();
  auto told = api_download(agent_for(announced.url()), "/big", "tok", destination, nullptr, DownloadCap{uint64_t{1} << 20});
  ASSERT_FALSE(told.ok());
  EXPECT_EQ(told.error(), refused);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // refused on its head, not after the silence
  EXPECT_FALSE(fs::exists(tmp / "vault-1.part"));
}

TEST(DownloadCap, AFileOfExactlyTheCapIsTakenOneByteMoreIsNot) {
  constexpr uint64_t kCap = 64 * 1024;
  FakeServer server;
  for (uint64_t size : {kCap, kCap + 1}) {
    const std::string body(static_cast<size_t>(size), 'm');
    server.answer("GET", "/sized/" + std::to_string(size), FakeResponse::bytes(body));
    FakeResponse unsized = FakeResponse::bytes(body);
    unsized.unsized = true;
    server.answer("GET", "/unsized/" + std::to_string(size), unsized);
  }
  const DownloadCap cap{kCap, "the size it was signed for"};
  for (std::string kind : {"/sized/", "/unsized/"}) {
    TempDir tmp;
    auto taken = api_download(agent_for(server.url()), kind + std::to_string(kCap), "tok", tmp / "f.zip", nullptr, cap);
    ASSERT_TRUE(taken.ok()) << kind << taken.error();
    EXPECT_EQ(fs::file_size(tmp / "f.zip"), kCap) << kind;

    auto refused =
        api_download(agent_for(server.url()), kind + std::to_string(kCap + 1), "tok", tmp / "g.zip", nullptr, cap);
    ASSERT_FALSE(refused.ok()) << kind;
    EXPECT_EQ(refused.error(), "the server's file is larger than 64 KiB, the size it was signed for; nothing was kept")
        << kind;
    EXPECT_FALSE(fs::exists(tmp / "g.part")) << kind;
    EXPECT_FALSE(fs::exists(tmp / "g.zip")) << kind;
  }
}

TEST(GetBytes, ACapOfItsOwnBelowTheByteCap) {
  FakeServer server;
  server.answer("GET", "/exact", FakeResponse::bytes(std::string(1000, 'p')));
  server.answer("GET", "/over", FakeResponse::bytes(std::string(1001, 'p')));
  auto exact = api_get_bytes(agent_for(server.url()), "/exact", "tok", {}, nullptr, 1000);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body.size(), 1000u);
  auto over = api_get_bytes(agent_for(server.url()), "/over", "tok", {}, nullptr, 1000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "the server's answer is larger than 1000 bytes");
}

// Whatever token a caller hands over, a line break or a NUL never reaches the wire.
TEST(Tokens, ALineBreakOrANulIsNeverSent) {
  FakeServer server;
  server.answer("GET", "/api/v1/me", FakeResponse::json({{"name", "Ann"}}));
  for (std::string token : {std::string("abc\r\nX-Evil: 1"), std::string("abc\nX"), std::string("abc\0def", 7)}) {
    auto answer = api_request(agent_for(server.url()), "GET", "/api/v1/me", token);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().ends_with("the stored sign-in holds a line break or NUL, which a request can't carry"))
        << answer.error();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tarn
