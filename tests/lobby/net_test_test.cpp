// The network test and the lobby statistics against the fake server and the
// fake relay on 127.0.0.1: each failure text, the resolver's answers through
// a double, the probe's counting, and the statistics post.
#include <gtest/gtest.h>

#include "fakes/fake_relay.hpp"
#include "fakes/fake_server.hpp"
#include "lobby/lobby_stats.hpp"
#include "lobby/net_test.hpp"
#include "platform/udp_socket.hpp"
#include "support/net_verdict.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Server {
  fakes::FakeServer server;
  testing::TempDir tmp;
  std::filesystem::path project = tmp.make_project("project");
  Server() { fakes::point_project_at(project, server); }
  void info(const Json& answer) { server.answer("GET", "/api/v1/info", fakes::FakeResponse::json(answer)); }
};

using Addresses = std::vector<SocketAddress>;

// A resolver double: the names it was asked for, and what it answers.
struct Resolver {
  std::vector<std::pair<std::string, uint16_t>> asked;
  Result<Addresses> answer = Addresses{};
  HostResolver fn() {
    return [this](std::string_view host, uint16_t port) {
      asked.emplace_back(std::string(host), port);
      return answer;
    };
  }
};

SocketAddress v6_loopback(uint16_t port) {
  std::array<uint8_t, 16> ip{};
  ip[15] = 1;
  return SocketAddress::v6(ip, port);
}

TEST(NetTest, NoServerConfigured) {
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  const std::string text = "Online play isn't set up in this copy yet: it has no server's address.";
  EXPECT_EQ(run_net_test(project).error(), text);
  EXPECT_EQ(relay_address(project).error(), text);
}

TEST(NetTest, TheServersFailures) {
  Server s;
  s.server.answer("GET", "/api/v1/info", fakes::FakeResponse::error(503, "Resting."));
  EXPECT_EQ(run_net_test(s.project).error(), "The game's server didn't answer: Resting.");
  EXPECT_EQ(relay_address(s.project).error(), "Resting.");

  // The three timed requests go without a token, and every one is made.
  s.info({{"relay_port", 16501}, {"version", "2.1"}});
  Resolver none;
  none.answer = Result<Addresses>::failure("Name or service not known");
  EXPECT_EQ(run_net_test(s.project, none.fn()).error(), "The relay's address: Name or service not known");
  EXPECT_EQ(relay_address(s.project, none.fn()).error(), "Name or service not known");
  EXPECT_EQ(none.asked.front(), (std::pair<std::string, uint16_t>{"127.0.0.1", 16501}));
  auto infos = s.server.requests_to("/api/v1/info");
  ASSERT_EQ(infos.size(), 1u + 1u + 3u + 1u);  // a failed test stops at its first request
  for (const auto& r : infos) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(r.body, "");
  }
}

TEST(NetTest, RelayPortsThatNameNoPort) {
  Server s;
  Resolver never;
  for (Json port : {Json(-1), Json(1.5), Json("16501"), Json(70000), Json(0), Json(nullptr)}) {
    Json info = {{"version", "2.1"}};
    if (!port.is_null()) info["relay_port"] = port;
    s.info(info);
    EXPECT_EQ(run_net_test(s.project, never.fn()).error(), "The server names no relay port.") << port;
    EXPECT_EQ(relay_address(s.project, never.fn()).error(), "The server names no relay port.") << port;
  }
  EXPECT_TRUE(never.asked.empty());
}

TEST(NetTest, AnIpv6OnlyHostHasNoRelay) {
  Server s;
  s.info({{"relay_port", 16501}});
  Resolver six;
  six.answer = Addresses{v6_loopback(16501), v6_loopback(16502)};
  EXPECT_EQ(run_net_test(s.project, six.fn()).error(), "The relay has no IPv4 address.");
  EXPECT_EQ(relay_address(s.project, six.fn()).error(), "The relay has no IPv4 address.");

  // The first IPv4 address is the relay, whatever comes before it.
  Resolver mixed;
  mixed.answer = Addresses{v6_loopback(16501), SocketAddress::v4({127, 0, 0, 1}, 16501),
                           SocketAddress::v4({127, 0, 0, 2}, 16501)};
  auto relay = relay_address(s.project, mixed.fn());
  ASSERT_TRUE(relay) << relay.error();
  EXPECT_EQ(relay->text(), "127.0.0.1:16501");
}

TEST(NetTest, TheResolverGetsABracketedAddressBare) {
  const std::pair<std::string, std::string> cases[] = {
      {"[::1]:8443", "::1"},
      {"[::1]", "::1"},
      {"[2001:db8::7]:443", "2001:db8::7"},
      {"play.example.net", "play.example.net"},
      {"127.0.0.1", "127.0.0.1"},
      {"", ""},
  };
  for (const auto& [host, bare] : cases) EXPECT_EQ(resolver_host(host), bare) << host;
}

// A server written as "https://[::1]:PORT": the relay is looked up under ::1,
// not under the text with its brackets, which no resolver knows.
TEST(NetTest, AServerOnBracketedIpv6IsResolved) {
  if (!platform::UdpSocket::bind(v6_loopback(0)).ok()) GTEST_SKIP() << "no IPv6 loopback here";
  fakes::FakeServer server(fakes::FakeServer::Https, fakes::FakeServer::Ipv6Loopback);
  ASSERT_TRUE(server.url().starts_with("https://[::1]:")) << server.url();
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  fakes::point_project_at(project, server);
  testing::FakeRelay relay;
  server.answer("GET", "/api/v1/info", fakes::FakeResponse::json({{"relay_port", relay.port()}}));

  Resolver here;
  here.answer = Addresses{relay.address()};
  auto result = run_net_test(project, here.fn());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["relay"]["back"], 20);
  EXPECT_EQ(here.asked, (std::vector<std::pair<std::string, uint16_t>>{{"::1", relay.port()}}));
  // The system's resolver reads it as well: an IPv6 address, so no IPv4 relay.
  EXPECT_EQ(relay_address(project).error(), "The relay has no IPv4 address.");
}

// The probe against the fake relay: what counts as an echo, and when it stops.
// A run that misses an echo waits until COUNT intervals and 2 s after its start.
constexpr Clock::duration probe_deadline(size_t count, std::chrono::milliseconds interval) {
  return interval * static_cast<int64_t>(count) + std::chrono::seconds(2);
}

struct Probe {
  testing::FakeRelay relay;
  SocketAddress at() const { return relay.address(); }
  // Runs COUNT probes INTERVAL apart; the trips and how long the run took.
  std::pair<std::vector<double>, Clock::duration> run(size_t count, std::chrono::milliseconds interval) const {
    auto began = Clock::now();
    auto trips = net_test_probe(at(), count, interval);
    EXPECT_TRUE(trips) << trips.error();
    return {trips ? *trips : std::vector<double>{}, Clock::now() - began};
  }
};

TEST(NetTestProbe, AllBackStopsLongBeforeTheDeadline) {
  Probe p;
  const auto began = Clock::now();
  auto [trips, took] = p.run(kNetTestProbes, kNetTestInterval);
  EXPECT_EQ(trips.size(), 20u);
  // It ends with the last echo, before the deadline; a busy machine may take
  // longer to send and echo, so no tighter bound is sound.
  EXPECT_LT(took, probe_deadline(kNetTestProbes, kNetTestInterval));
  EXPECT_GE(took, 950ms);  // the last probe leaves 19 intervals after the first
  auto got = p.relay.received();
  ASSERT_EQ(got.size(), 20u);
  for (size_t i = 0; i < got.size(); ++i) {
    std::string probe("Q7\x05", 3);
    for (int b = 0; b < 8; ++b) probe.push_back(static_cast<char>(b == 0 ? i : 0));
    EXPECT_EQ(got[i].bytes, probe) << i;
    EXPECT_EQ(got[i].from, got[0].from);  // one socket for the whole run
  }
  // Probes go out one interval apart, never in a burst: none arrives before
  // its turn. Counted from the run's start, since a busy relay may read the
  // first ones late, which no pacing of the sender can show.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_GE(got[i].at - began, static_cast<int64_t>(i) * kNetTestInterval - 5ms) << i;
  }
}

TEST(NetTestProbe, SilenceRunsToTheDeadline) {
  Probe p;
  p.relay.set_mute(true);
  auto [trips, took] = p.run(4, 50ms);
  EXPECT_TRUE(trips.empty());
  EXPECT_GE(took, 2200ms);  // 4 x 50 ms + 2 s
  EXPECT_LT(took, 3500ms);
  EXPECT_EQ(p.relay.received().size(), 4u);
}

TEST(NetTestProbe, EchoesThatDoNotCount) {
  using Fault = testing::FakeRelay::EchoFault;
  for (Fault fault : {Fault::TooLong, Fault::WrongType, Fault::SequenceBeyond}) {
    Probe p;
    p.relay.set_echo_fault(fault);
    auto [trips, took] = p.run(3, 10ms);
    EXPECT_TRUE(trips.empty()) << static_cast<int>(fault);
    EXPECT_GE(took, 2030ms);
  }
}

TEST(NetTestProbe, LossDelayCopiesAndAnotherPort) {
  {
    Probe lossy;
    lossy.relay.drop_sequences({1, 3});
    auto [trips, took] = lossy.run(6, 10ms);
    EXPECT_EQ(trips.size(), 4u);
    EXPECT_GE(took, 2060ms);  // two never come back: the run waits out its deadline
  }
  {
    // Each echo three times: counted once, and the run still ends when all are back.
    Probe copies;
    copies.relay.set_copies(3);
    copies.relay.set_delay(100ms);
    auto [trips, took] = copies.run(5, 10ms);
    EXPECT_EQ(trips.size(), 5u);
    for (double ms : trips) EXPECT_GE(ms, 95.0);
    EXPECT_LT(took, probe_deadline(5, 10ms));
  }
  {
    // The sender is not checked: an echo from another port of the relay counts.
    Probe other;
    other.relay.set_answer_from_other_port(true);
    auto [trips, took] = other.run(5, 10ms);
    EXPECT_EQ(trips.size(), 5u);
    EXPECT_LT(took, probe_deadline(5, 10ms));
  }
}

TEST(NetTest, AGoodRelayThroughTheResolver) {
  Server s;
  testing::FakeRelay relay;
  s.info({{"relay_port", relay.port()}, {"version", Json{{"build", 7}}}});
  Resolver here;
  here.answer = Addresses{relay.address()};
  auto result = run_net_test(s.project, here.fn());
  ASSERT_TRUE(result) << result.error();
  testing::expect_verdict_of_its_figures(*result);
  EXPECT_EQ((*result)["server"], (Json{{"build", 7}}));  // copied as it stands
  EXPECT_EQ((*result)["relay"]["back"], 20);
  EXPECT_EQ((*result)["local_udp"], true);
  EXPECT_EQ((*result)["api_ms"].size(), 3u);
  EXPECT_EQ(here.asked, (std::vector<std::pair<std::string, uint16_t>>{{"127.0.0.1", relay.port()}}));

  // A server without "version" gives null.
  s.info({{"relay_port", relay.port()}});
  EXPECT_EQ((*run_net_test(s.project, here.fn()))["server"], nullptr);
}

TEST(NetTest, TheLobbyStatisticsCarryThePing) {
  Server s;
  testing::FakeRelay relay;
  relay.set_delay(30ms);
  s.info({{"relay_port", relay.port()}});
  Json stats = measure_lobby_stats(s.project);
  ASSERT_TRUE(json_u64(stats["cpu"])) << stats;
  ASSERT_TRUE(json_u64(stats["ping"])) << stats;
  EXPECT_GE(stats["ping"].get<uint64_t>(), 29u);
  EXPECT_EQ(relay.received().size(), 8u);
}

}  // namespace
}  // namespace tarn
