// The network test and the pieces the lobby statistics share with it: the
// relay's address from the server's information, the probe run against the
// relay, the figures and verdict drawn from its round trips, and the CPU score.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <functional>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/socket_address.hpp"
#include "base/state.hpp"
#include "lobby/relay_address.hpp"
#include "platform/name_resolution.hpp"

namespace tarn {

// Finds the relay's addresses: the system's resolver in the program, a double in tests.
using HostResolver = std::function<Result<std::vector<SocketAddress>>(std::string_view host, uint16_t port)>;

inline constexpr std::string_view kServerDidNotAnswer = "The game's server didn't answer: ";
inline constexpr std::string_view kNetTestNoRelayPort = "The server names no relay port.";
inline constexpr std::string_view kRelayAddressPrefix = "The relay's address: ";
inline constexpr std::string_view kNetTestRelayNoIpv4 = "The relay has no IPv4 address.";
inline constexpr std::string_view kNoUdpPortForTest = "no UDP port for the test: ";

// The network test sends 20 probes 50 ms apart; the lobby statistics 8, 40 ms apart.
inline constexpr size_t kNetTestProbes = 20;
inline constexpr std::chrono::milliseconds kNetTestInterval{50};
inline constexpr size_t kStatsProbes = 8;
inline constexpr std::chrono::milliseconds kStatsInterval{40};

// The advice texts, as the player reads them.
inline constexpr std::string_view kAdviceRelaySilent =
    "The relay didn't answer: a firewall may block UDP to the game's server (port 16501). Allow the launcher "
    "through Windows Firewall, or try another network.";
inline constexpr std::string_view kAdviceNoLocalUdp =
    "This PC gave the launcher no UDP port: a security program may block it.";

// The relay's figures from the round trips of one network test (milliseconds,
// in any order). Every figure but loss is rounded to whole milliseconds.
struct RelayFigures {
  size_t sent = kNetTestProbes;
  size_t back = 0;
  double loss = 0;    // (sent - back) * 100 / sent, not rounded
  double median = 0;  // the upper middle value for an even count; 0 when none came back
  double worst = 0;
  double jitter = 0;  // the 90th minus the 10th percentile; 0 for fewer than two trips
};
RelayFigures relay_figures(std::vector<double> trips);

// "good", "fair" or "poor" and the advice for the player, in the order it is shown.
struct NetVerdict {
  std::string verdict;
  std::vector<std::string> advice;
};
NetVerdict net_verdict(const RelayFigures& figures, bool local_udp);

// The "relay" object of the network test's answer.
Json relay_figures_json(const RelayFigures& figures);

// Sends COUNT probes to RELAY, INTERVAL apart, from one socket, and gives the
// round trips (milliseconds, in the order the echoes came) of the echoes that
// answer a probe sent. Gives up at start + COUNT * INTERVAL + 2 s, or as soon
// as every probe is back, or at once when STOP is raised (the trips so far).
// Failure: "no UDP port for the test: " and why.
Result<std::vector<double>> net_test_probe(const SocketAddress& relay, size_t count,
                                           std::chrono::milliseconds interval, const StopFlag& stop = nullptr);

// The relay of the configured server: its information's "relay_port" with the
// server's host name, first IPv4 address. Failures as they come (the
// resolver's text without a prefix). A raised STOP ends its request.
Result<SocketAddress> relay_address(const std::filesystem::path& project,
                                    const HostResolver& resolve = platform::resolve_host, const StopFlag& stop = nullptr);

// The whole network test: three timed information requests, the probe run,
// the figures, the verdict and its advice (without "ok").
Result<Json> run_net_test(const std::filesystem::path& project,
                          const HostResolver& resolve = platform::resolve_host);

// How many MiB of input SHA-256 hashes per second here, measured for 250 ms,
// or for less once STOP is raised (the score then only counts what was done).
uint32_t cpu_score(const StopFlag& stop = nullptr);

}  // namespace tarn
