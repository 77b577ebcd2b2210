// The one answer rule over every kind of outcome, against the fake server
// over plain loopback HTTP (no pin needed there).
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_server.hpp"
#include "server/api.hpp"
#include "support/api_agent.hpp"
#include "support/refusing_port.hpp"

namespace tarn {
namespace {

using fakes::FakeRawServer;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::RawReply;
using namespace std::chrono_literals;

using testing::agent_for;

// Changes a copy of a response and returns it, so that a table row can set a flag such as chunked
// or gzip in place. The change is a plain function pointer, so the lambdas passed in can't capture
// anything.
FakeResponse with(FakeResponse response, void (*change)(FakeResponse&)) {
  change(response);
  return response;
}

// The rule in short: a 200 or 201 whose body is JSON gives that JSON as the value, be it null, an
// array or {"ok": false}. A success that isn't JSON gives one fixed sentence. A failure status
// gives the text under "error" if the body is an object with a string there, and otherwise "the
// server answered" with the status, such as 403 for {"error": 5}.
TEST(AnswerRule, EveryOutcomeOfAnAnswer) {
  struct Case {
    const char* name;
    FakeResponse response;
    // Optional, so that an answer of JSON null, which is a success, differs from no value at all.
    std::optional<Json> value;  // when the answer counts as success
    std::string error;          // else the exact text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"object", FakeResponse::json({{"online", 3}}), Json{{"online", 3}}, ""},
      {"created", FakeResponse::json({{"id", 7}}, 201), Json{{"id", 7}}, ""},
      {"null", FakeResponse::text(200, "null", "application/json"), Json(nullptr), ""},
      {"array", FakeResponse::json(Json::array({1, 2})), Json::array({1, 2}), ""},
      {"string", FakeResponse::json("maintenance"), Json("maintenance"), ""},
      {"ok false stays a value", FakeResponse::json({{"ok", false}, {"error", "x"}}),
       Json{{"ok", false}, {"error", "x"}}, ""},
      {"chunked", with(FakeResponse::json({{"a", "b"}}), [](FakeResponse& r) { r.chunked = true; }), Json{{"a", "b"}}, ""},
      {"gzip", with(FakeResponse::json({{"z", 1}}), [](FakeResponse& r) { r.gzip = true; }), Json{{"z", 1}}, ""},
      // A page that isn't JSON (a portal's, a proxy's) is told in the
      // launcher's words, never the JSON reader's.
      {"empty success", FakeResponse::text(200, "", "application/json"), std::nullopt,
       "the server's answer isn't one the launcher can read"},
      {"html success", FakeResponse::text(200, "<html>hi</html>"), std::nullopt,
       "the server's answer isn't one the launcher can read"},
      {"cut json", FakeResponse::text(200, "{\"online\": 3", "application/json"), std::nullopt,
       "the server's answer isn't one the launcher can read"},
      {"error text", FakeResponse::error(404, "No such player."), std::nullopt, "No such player."},
      {"error text on a teapot", FakeResponse::error(418, "Please sign in again."), std::nullopt,
       "Please sign in again."},
      {"html failure", FakeResponse::text(500, "<html>oops</html>"), std::nullopt, "the server answered 500"},
      {"empty failure", FakeResponse::text(502, "", "text/plain"), std::nullopt, "the server answered 502"},
      {"error not a string", FakeResponse::json({{"error", 5}}, 403), std::nullopt, "the server answered 403"},
      {"no error key", FakeResponse::json({{"message", "x"}}, 400), std::nullopt, "the server answered 400"},
      {"error array", FakeResponse::json(Json::array({"error"}), 409), std::nullopt, "the server answered 409"},
  };
  FakeServer server;
  // Numbers the routes, /api/v1/case0, /api/v1/case1 and so on, since all rows share one server
  // and each needs an answer of its own.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/api/v1/case" + std::to_string(n++);
    server.answer("GET", path, c.response);
    auto result = api_request(agent_for(server.url()), "GET", path);
    // Asks whether a value is expected, not whether it is truthy: the "null" row goes this way.
    if (c.value) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(result.value(), *c.value) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      if (c.error.ends_with("...")) {
        EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << result.error();
        EXPECT_GT(result.error().size(), c.error.size() - 3) << c.name;
      } else {
        EXPECT_EQ(result.error(), c.error) << c.name;
      }
    }
  }
}

// Which sentence is told depends on how far the answer got. With a whole head and a success
// status, a body of 7 bytes where 100 were announced is a fault in the answer. With status 500 the
// status is already known and is told, and the cut body's "error" is not used. Without a whole
// head, no answer came.
TEST(AnswerRule, MalformedTransports) {
  struct Case {
    const char* name;
    std::string bytes;
    // Only the start is compared here; for the rows that end in a colon, the reason follows it.
    std::string error_start;
  };
  const Case cases[] = {
      {"body shorter than announced", fakes::raw_head("200 OK", {"Content-Length: 100"}) + "{\"a\":1}",
       "the server's answer: "},
      {"failure body shorter than announced",
       fakes::raw_head("500 Oops", {"Content-Length: 100"}) + "{\"error\":\"x\"}", "the server answered 500"},
      {"closed in the middle of the head", "HTTP/1.1 200 OK\r\nContent-Le", "the server's answer didn't come: "},
      {"closed before any answer", "", "the server's answer didn't come: "},
  };
  for (const auto& c : cases) {
    // Sends the row's bytes exactly as written, which a well-behaved server couldn't do. The row
    // is captured by reference, which holds because the server ends with the same round of the
    // loop.
    FakeRawServer raw([&](const std::string&) { return RawReply{c.bytes}; });
    auto result = api_request(agent_for(raw.url()), "GET", "/api/v1/x");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
}

TEST(AnswerRule, NobodyListening) {
  // Has to outlive the request, as it stands for the port where connections are refused.
  const testing::RefusingPort gone;
  auto result = api_request(agent_for(gone.url()), "GET", "/api/v1/status");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("the server can't be reached: ")) << result.error();
}

// A server that can't be reached is told in one wording whichever way the
// connection failed and whichever request met it: the launcher's words,
// never the HTTPS client's. One that took the whole request and gave no
// answer was reached: that is said instead.
TEST(AnswerRule, EachTransportFailureHasTheLaunchersOwnWords) {
  const testing::RefusingPort gone;
  // An empty reply: the request is taken and the connection closed without a byte. The next server
  // differs in its last flag, which makes the end a reset, and that has its own wording.
  FakeRawServer closes([](const std::string&) { return RawReply{}; });
  FakeRawServer resets([](const std::string&) { return RawReply{"", 0ms, 0ms, true}; });
  FakeRawServer half_head([](const std::string&) { return RawReply{"HTTP/1.1 200 OK\r\nContent-Le"}; });
  FakeRawServer not_http([](const std::string&) { return RawReply{"SSH-2.0-OpenSSH_9.2\r\n"}; });
  // Sends a plain HTTP head without waiting for a request, so a client starting TLS reads
  // something that is no handshake.
  auto plain = FakeRawServer::speaking_first(fakes::raw_head("400 Bad Request", {}));
  // The secure connection fails before any certificate arrives, so this pin is never compared with
  // one.
  const std::string pin(64, 'a');
  struct Case {
    const char* name;
    std::string base;
    std::string pin;
    std::string told;  // after "the server can't be reached: ", or after kNoAnswerCame when REACHED
    // Chooses the opening of the expected sentence: kNoAnswerCame if the server was reached,
    // kUnreachable if not. Rows that leave it out mean not reached.
    bool reached = false;
  };
  const Case cases[] = {
      {"nobody listening", gone.url(), "", "it refused the connection"},
      {"closed before any answer", closes.url(), "", "it closed the connection without answering", true},
      {"reset before any answer", resets.url(), "", "the connection was cut", true},
      {"closed in the middle of the head", half_head.url(), "", "it broke off in the middle of its answer's head", true},
      {"an answer that isn't HTTP", not_http.url(), "", "its answer isn't HTTP", true},
      {"plain HTTP where TLS was asked for", "https://127.0.0.1:" + std::to_string(plain->port()), pin,
       "the secure connection couldn't be set up"},
      {"a port beyond the last", "http://127.0.0.1:99999", "", "its address can't be read"},
  };
  for (const Case& c : cases) {
    auto agent = api_agent(c.base, c.pin);
    // Making the agent must work for each row, even for port 99999: a bad address is reported by
    // the request, not here.
    ASSERT_TRUE(agent) << c.name << ": " << agent.error();
    const std::string expected = std::string(c.reached ? kNoAnswerCame : kUnreachable) + c.told;
    // The same failure is met by a JSON request, an upload and a download of bytes, and all three
    // must give the identical full text. Each server is therefore asked three times and has to
    // fail the same way each time.
    auto json = api_request(*agent, "GET", "/api/v1/lobbies");
    ASSERT_FALSE(json.ok()) << c.name;
    EXPECT_EQ(json.error(), expected) << c.name;
    auto upload = api_upload(*agent, "/api/v1/replays", "t", "bytes");
    ASSERT_FALSE(upload.ok()) << c.name;
    EXPECT_EQ(upload.error(), expected) << c.name;
    auto bytes = api_get_bytes(*agent, "/api/v1/live/g", "t", {});
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error(), expected) << c.name;
  }
}

// Looks at requests from the server's side: the target, body and headers that arrive for a JSON
// body, for no body and for raw bytes.
TEST(Requests, WhatTheServerReceives) {
  FakeServer server;
  server.answer("POST", "/api/v1/things", FakeResponse::json({{"ok", true}}));
  server.answer("GET", "/api/v1/things", FakeResponse::json({{"ok", true}}));
  // The base ends in a slash and the paths begin with one; the target checked below must still
  // have a single slash there.
  ApiAgent agent = agent_for(server.url() + "/");

  // The keys are given as b, a and arrive as a, b, because a Json object keeps its keys sorted.
  // The %20 in the query must arrive as it is, neither decoded nor escaped again.
  ASSERT_TRUE(api_request(agent, "POST", "/api/v1/things?x=%20", "tok-1", Json{{"b", 2}, {"a", 1}}).ok());
  ASSERT_TRUE(api_request(agent, "GET", "/api/v1/things").ok());
  // The length of 3 is given because the text starts with a NUL, at which a C string would already
  // end. The bytes are no valid text either, so they arrive whole only if nothing converts them.
  ASSERT_TRUE(api_upload(agent, "/api/v1/things", "tok-2", std::string("\0\x01\xff", 3)).ok());
  ASSERT_TRUE(api_request(agent, "POST", "/api/v1/things", std::nullopt).ok());

  auto seen = server.requests();
  // Stops here if a request is missing, since the checks below index the list in the order of
  // sending.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/things?x=%20");
  EXPECT_EQ(seen[0].body, R"({"a":1,"b":2})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-1");

  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[1].body, "");

  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].body, std::string("\0\x01\xff", 3));
  EXPECT_EQ(seen[2].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[2].bearer(), "tok-2");

  // A POST without a body claims no type (curl would otherwise call it a form).
  EXPECT_EQ(seen[3].body, "");
  EXPECT_EQ(seen[3].header("Content-Type"), std::nullopt);
  // curl can add "Expect: 100-continue" to an upload by itself and then wait for the server's
  // go-ahead before sending the body; no request may carry it.
  for (const auto& request : seen) EXPECT_EQ(request.header("Expect"), std::nullopt);
}

// The token goes to the first address only, even when the redirect stays on the same server. A 303
// turns a POST into a GET, while a 307 repeats the POST with its body. Both forms of target are
// used, a bare path and a full address.
TEST(Redirects, FollowedWithoutTheToken) {
  FakeServer server;
  server.answer("GET", "/api/v1/old", FakeResponse::redirect(302, "/api/v1/new"));
  server.answer("GET", "/api/v1/new", FakeResponse::json({{"moved", true}}));
  server.answer("POST", "/api/v1/see-other", FakeResponse::redirect(303, "/api/v1/new"));
  server.answer("POST", "/api/v1/temporary", FakeResponse::redirect(307, server.url() + "/api/v1/landing"));
  // Gives back the body it received, so the answer itself shows whether the body survived the 307.
  server.on("POST", "/api/v1/landing", [](const FakeRequest& r) { return FakeResponse::json({{"got", r.body}}); });
  ApiAgent agent = agent_for(server.url());

  auto moved = api_request(agent, "GET", "/api/v1/old", "secret");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value(), (Json{{"moved", true}}));
  auto hops = server.requests();
  // One request for the old address and one for the new, so the two can be told apart by index.
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].bearer(), "secret");
  EXPECT_EQ(hops[1].path, "/api/v1/new");
  EXPECT_EQ(hops[1].header("Authorization"), std::nullopt);

  auto other = api_request(agent, "POST", "/api/v1/see-other", "secret", Json{{"a", 1}});
  ASSERT_TRUE(other.ok()) << other.error();
  // The new address is only set up for GET, and the last request seen must be one.
  EXPECT_EQ(server.requests().back().method, "GET");

  auto kept = api_request(agent, "POST", "/api/v1/temporary", "secret", Json{{"a", 1}});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept.value(), (Json{{"got", R"({"a":1})"}}));
  EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
}

// Each /hop/n redirects to /hop/n-1 and 0 arrives. From 5 the way is 5, 4, 3, 2, 1, 0, which is
// five redirects and allowed; from 6 a sixth would be needed, and the request fails instead.
TEST(Redirects, AtMostFive) {
  FakeServer server;
  server.on_match("GET", "/hop/(\\d+)", [](const FakeRequest& r) {
    // The captures begin with the first group, not with the whole match: for /hop/5 the first one
    // is "5".
    int n = std::stoi(r.captures[0]);
    if (n == 0) return FakeResponse::json({{"arrived", true}});
    return FakeResponse::redirect(301, "/hop/" + std::to_string(n - 1));
  });
  ApiAgent agent = agent_for(server.url());
  EXPECT_TRUE(api_request(agent, "GET", "/hop/5").ok());
  auto six = api_request(agent, "GET", "/hop/6");
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error(), "the server can't be reached: too many redirects");
}

// Plain HTTP is accepted for the loopback server itself, so the check must look at the real host
// of the new address. One target only begins with "localhost", the other has a loopback address
// before the @, where it is a user name and not the host.
TEST(Redirects, NeverToPlainHttpElsewhere) {
  FakeServer server;
  server.answer("GET", "/away", FakeResponse::redirect(302, "http://localhost.example.invalid:1/x"));
  server.answer("GET", "/away-user", FakeResponse::redirect(302, "http://127.0.0.1:1@example.invalid/x"));
  for (const char* path : {"/away", "/away-user"}) {
    auto result = api_request(agent_for(server.url()), "GET", path);
    ASSERT_FALSE(result.ok()) << path;
    // The exact sentence matters: names under .invalid don't resolve, so a request that was
    // wrongly let through would fail as well, but in other words.
    EXPECT_EQ(result.error(), "the server can't be reached: the server redirected to an address without HTTPS, which is refused")
        << path;
  }
}

// The read bound covers both silences, and the sentence tells which one it was: no head at all, or
// a body that stopped halfway.
TEST(TimeOuts, SilenceEndsTheWait) {
  FakeServer server;
  FakeResponse silent = FakeResponse::json({{"late", true}});
  silent.delay = 60s;  // cut short when the server stops
  server.answer("GET", "/silent", silent);
  FakeResponse stalled = FakeResponse::json({{"padding", std::string(100, 'x')}});
  // The head and the first ten bytes of the body go out, then nothing more, so the wait ends
  // inside the body.
  stalled.stall_after = 10;
  stalled.stall = 60s;
  server.answer("GET", "/stalled", stalled);

  // Tries one bound after another, because on a busy machine a short one can run out before the
  // head is in. The first round that gives the expected stall ends the loop; with the last bound
  // there is no further try and the result must fit.
  for (const auto& bound : testing::kGrowingBounds) {
    ApiTimeouts quick;
    quick.read = bound.bound;
    ApiAgent agent = agent_for(server.url(), quick);
    auto silence = api_request(agent, "GET", "/silent");
    ASSERT_FALSE(silence.ok());
    EXPECT_EQ(silence.error(),
              std::string("the server's answer didn't come: timed out: nothing came from the server for ") + bound.told);
    auto stall = api_request(agent, "GET", "/stalled");
    ASSERT_FALSE(stall.ok());
    // A head later than the bound is no stall inside the body.
    if (stall.error().starts_with("the server's answer didn't come") && !testing::is_last_bound(bound)) continue;
    EXPECT_EQ(stall.error(), std::string("the server's answer: timed out: nothing came from the server for ") + bound.told);
    break;
  }
}

TEST(TimeOuts, EachWaitIsBoundedNotTheWholeRequest) {
  // A wait before the head and one inside the body, each of 3/5 of the read
  // bound: each is under it, the whole request is not.
  for (const auto& bound : testing::kGrowingBounds) {
    FakeServer server;
    FakeResponse slow = FakeResponse::json({{"padding", std::string(100, 'x')}});
    // With a bound of 500 ms, for example, this would be 300 ms before the head and 300 ms in the
    // body: 600 ms in all, yet neither wait reaches the bound.
    slow.delay = bound.bound * 3 / 5;
    slow.stall_after = 10;
    slow.stall = bound.bound * 3 / 5;
    server.answer("GET", "/slow", slow);
    ApiTimeouts limits;
    limits.read = bound.bound;
    auto result = api_request(agent_for(server.url(), limits), "GET", "/slow");
    // A failure with a shorter bound may only mean a slow machine, so the next one is tried; with
    // the last bound it counts.
    if (!result.ok() && !testing::is_last_bound(bound)) continue;
    ASSERT_TRUE(result.ok()) << result.error();
    // The body must be whole after the pause, not cut off at the ten bytes sent before it.
    EXPECT_EQ(result->at("padding").get<std::string>().size(), 100u);
    break;
  }
}

// A long poll is a request that the server keeps open until it has something to say. The handler
// blocks in hold() and puts its result in the answer, so true shows that the release ended the
// wait and not the 10 s limit.
TEST(TimeOuts, AHeldLongPollAnswersWhenReleased) {
  FakeServer server;
  server.on("GET", "/api/v1/events", [&](const FakeRequest&) {
    bool released = server.hold(10s);
    return FakeResponse::json({{"released", released}});
  });
  std::optional<Result<Json>> answer;
  // The request blocks until the release, so it runs on a thread of its own and leaves its result
  // in the optional.
  std::thread poller([&] { answer.emplace(api_request(agent_for(server.url()), "GET", "/api/v1/events")); });
  // Releasing before the poll has arrived would let go of nothing, so the test first waits until
  // the server is holding one request.
  ASSERT_TRUE(server.wait_for_holds(1, 5s));
  server.release();
  // The answer is written by the other thread and may be read only after this join.
  poller.join();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), (Json{{"released", true}}));
}

// The sending has a bound of its own. The peer never reads, so the system's buffers fill up and
// the upload stands still; the sentence then speaks of the request, not of an answer that failed
// to come.
TEST(TimeOuts, APeerThatTakesNothingEndsTheSending) {
  auto raw = FakeRawServer::never_reading();
  ApiTimeouts quick;
  quick.write = 300ms;
  // 32 MiB, meant to be far more than the socket buffers on both sides can take in. A small body
  // would vanish into them and count as sent.
  std::string big(32 << 20, 'x');
  auto result = api_upload(agent_for(raw->url(), quick), "/api/v1/upload", std::nullopt, big);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the request didn't all reach the server: timed out: the server took nothing for 300 ms");
}

}  // namespace
}  // namespace tarn
