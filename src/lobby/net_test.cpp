// The network test: times the server, probes the relay, and words a verdict.
#include "lobby/net_test.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/config.hpp"
#include "core/sort.hpp"
#include "lobby/commands.hpp"
#include "lobby/relay_datagram.hpp"
#include "platform/udp_socket.hpp"
#include "server/api.hpp"
#include "server/signed.hpp"

namespace tarn {

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Whole numbers in advice texts are written without a decimal point.
std::string whole(double value) { return std::to_string(static_cast<long long>(std::round(value))); }

// The relay's port from the information the server gives without a sign-in.
Result<uint16_t> fetch_relay_port(const ApiAgent& agent, const StopFlag& stop = nullptr) {
  auto info = api_request(agent, "GET", "/api/v1/info", std::nullopt, std::nullopt, stop);
  if (!info) return Result<uint16_t>::failure(info.error());
  auto port = relay_port_of(*info);
  if (!port) return Result<uint16_t>::failure(std::string(kNetTestNoRelayPort));
  return *port;
}

// The first IPv4 address of the server's host name with PORT. Failure texts:
// RESOLVE_PREFIX and the resolver's text, or "The relay has no IPv4 address.".
Result<SocketAddress> resolve_relay(const ApiAgent& agent, uint16_t port, const HostResolver& resolve,
                                    std::string_view resolve_prefix) {
  auto addresses = resolve(resolver_host(server_host(agent)), port);
  if (!addresses) return Result<SocketAddress>::failure(std::string(resolve_prefix) + addresses.error());
  // The first IPv4 entry wins in the resolver's own order, and IPv6 entries are passed over, so a
  // host with only IPv6 addresses ends in the failure below.
  for (const SocketAddress& address : *addresses) {
    if (address.is_v4()) return address;
  }
  return Result<SocketAddress>::failure(std::string(kNetTestRelayNoIpv4));
}

// The unspecified address of RELAY's family, port 0.
SocketAddress any_address_like(const SocketAddress& relay) {
  // The probing socket has to be of the relay's address family to send to it; port 0 lets the
  // system pick a free port.
  return relay.is_v4() ? SocketAddress::v4({0, 0, 0, 0}, 0) : SocketAddress::v6({}, 0);
}

// The sequence number of a probe's echo; none for any other datagram.
std::optional<uint64_t> echo_sequence(std::string_view bytes) {
  auto datagram = relay::classify_datagram(bytes);
  if (!datagram || datagram->type != relay::DatagramType::Echo) return std::nullopt;
  return datagram->sequence;
}

}  // namespace

// Takes its own copy of the trips because the median, worst and jitter are read by position from
// the sorted list. Loss is counted against the default of kNetTestProbes, so the trips must come
// from a run of that many probes: 8 trips from a run of 8 would read as 60% lost.
RelayFigures relay_figures(std::vector<double> trips) {
  sort_test_samples(trips);
  RelayFigures figures;
  size_t n = trips.size();
  figures.back = n;
  // The min keeps the unsigned subtraction from wrapping if there are more trips than probes. With
  // 18 of 20 back this is 2 * 100 / 20 = 10.
  figures.loss = static_cast<double>(figures.sent - std::min(n, figures.sent)) * 100.0 / static_cast<double>(figures.sent);
  if (n == 0) return figures;
  figures.median = std::round(trips[n / 2]);
  figures.worst = std::round(trips[n - 1]);
  // Integer division picks the two positions, both always below n: for 18 trips they are 16 and 1,
  // for 20 they are 18 and 2. The difference is rounded once, after the subtraction.
  if (n > 1) figures.jitter = std::round(trips[9 * n / 10] - trips[n / 10]);
  return figures;
}

// The order of the tests matters: silence comes first, since its median of 0 would otherwise be
// worded as a trip time, and "fair" is what neither the good nor the poor limits catch. For 20
// probes with quick, even trips, one lost (5%) is still good, two (10%) are fair and three (15%)
// are poor.
NetVerdict net_verdict(const RelayFigures& f, bool local_udp) {
  NetVerdict out;
  if (f.back == 0) {
    out.verdict = "poor";
    out.advice.emplace_back(kAdviceRelaySilent);
  } else if (f.median <= 120 && f.loss <= 5 && f.jitter <= 60) {
    out.verdict = "good";
  } else if (f.median > 250 || f.loss > 10) {
    out.verdict = "poor";
    out.advice.push_back("Trips to the server take " + whole(f.median) + " ms with " + whole(f.loss) +
                         "% lost: everyone in your games would wait for your orders. Use a cable instead of "
                         "Wi-Fi, close downloads and streams, or try another network.");
  } else {
    // Jitter above 60 alone also lands here; then neither text below applies and the advice comes
    // from the jitter test further down.
    out.verdict = "fair";
    if (f.median > 120) {
      out.advice.push_back("Your trips to the server take " + whole(f.median) +
                           " ms: games will play, with a little delay to orders.");
    }
    if (f.loss > 5) {
      out.advice.push_back(whole(f.loss) +
                           "% of the test's packets were lost: a cable instead of Wi-Fi helps, as does closing "
                           "downloads and streams.");
    }
  }
  // Added whatever the verdict, so even a "good" one can carry this advice.
  if (!local_udp) out.advice.emplace_back(kAdviceNoLocalUdp);
  if (f.jitter > 60) {
    out.advice.push_back("The trips' times vary by " + whole(f.jitter) +
                         " ms: another program may be using the connection.");
  }
  return out;
}

Json relay_figures_json(const RelayFigures& f) {
  return Json{{"sent", f.sent}, {"back", f.back},     {"loss", f.loss},
              {"median", f.median}, {"worst", f.worst}, {"jitter", f.jitter}};
}

// One loop on one thread both sends and listens. The short read timeout brings it back regularly
// to check the deadline, the stop flag and whether the next probe is due.
Result<std::vector<double>> net_test_probe(const SocketAddress& relay, size_t count,
                                           std::chrono::milliseconds interval, const StopFlag& stop) {
  auto bound = platform::UdpSocket::bind(any_address_like(relay));
  if (!bound) return Result<std::vector<double>>::failure(std::string(kNoUdpPortForTest) + bound.error());
  platform::UdpSocket socket = std::move(bound).value();
  (void)socket.set_read_timeout(std::chrono::milliseconds(50));

  const auto start = Clock::now();
  // The two seconds are for late echoes after the sending time: 20 probes 50 ms apart give 3 s in
  // all, 8 probes 40 ms apart give 2.32 s.
  const auto deadline = start + interval * static_cast<int64_t>(count) + std::chrono::seconds(2);
  // A slot holds a time only while its probe is awaiting an echo: it is empty before the send and
  // again once the echo is counted.
  std::vector<std::optional<Clock::time_point>> sent(count);
  std::vector<double> trips;
  size_t next = 0;
  char buffer[64];
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline || trips.size() >= count || stop_raised(stop)) break;
    // Due times are reckoned from the start, not from the previous send, so a wait in the read
    // below doesn't push back the whole schedule. At 50 ms apart, probe 3 is due at 150 ms.
    if (next < count && now >= start + interval * static_cast<int64_t>(next)) {
      // A probe whose send fails keeps an empty slot: a late echo for it is not counted.
      if (socket.send_to(relay::encode_probe(next), relay)) sent[next] = Clock::now();
      // Moves on even after a failed send: that probe is not tried again and counts as lost.
      ++next;
    }
    // The sender is not checked: nothing is taken from an echo but its timing.
    auto got = socket.receive_whole(buffer);
    if (!got) continue;
    auto sequence = echo_sequence(std::string_view(buffer, got->size));
    // The sequence comes off the network, so its range must be checked before it is used as an
    // index.
    if (!sequence || *sequence >= count || !sent[*sequence]) continue;
    trips.push_back(elapsed_ms(*sent[*sequence]));
    // Emptying the slot makes a duplicate echo fail the test above, so a probe gives at most one
    // trip and the count of trips can't pass the count of probes.
    sent[*sequence].reset();
  }
  // No echo at all is still a success, with an empty list; callers must handle that case.
  return trips;
}

Result<SocketAddress> relay_address(const std::filesystem::path& project, const HostResolver& resolve,
                                    const StopFlag& stop) {
  auto agent = server_agent(project);
  if (!agent) return Result<SocketAddress>::failure(agent.error());
  auto port = fetch_relay_port(*agent, stop);
  if (!port) return Result<SocketAddress>::failure(port.error());
  return resolve_relay(*agent, *port, resolve, "");
}

Result<Json> run_net_test(const std::filesystem::path& project, const HostResolver& resolve) {
  auto agent = server_agent(project);
  if (!agent) return Result<Json>::failure(agent.error());

  Json api_ms = Json::array();
  Json info;
  // The requests run one after another, and a single failure ends the whole test. The last answer
  // is kept for the relay's port and the server's version, which saves a fourth request.
  for (int i = 0; i < 3; ++i) {
    auto began = Clock::now();
    auto answer = api_request(*agent, "GET", "/api/v1/info");
    if (!answer) return Result<Json>::failure(std::string(kServerDidNotAnswer) + answer.error());
    api_ms.push_back(std::round(elapsed_ms(began)));
    info = std::move(answer).value();
  }
  auto port = relay_port_of(info);
  if (!port) return Result<Json>::failure(std::string(kNetTestNoRelayPort));
  auto relay = resolve_relay(*agent, *port, resolve, kRelayAddressPrefix);
  if (!relay) return Result<Json>::failure(relay.error());

  auto trips = net_test_probe(*relay, kNetTestProbes, kNetTestInterval);
  if (!trips) return Result<Json>::failure(trips.error());
  RelayFigures figures = relay_figures(std::move(trips).value());
  // Binds a port only to learn whether this PC grants one; the socket is a temporary that goes at
  // the end of the statement.
  bool local_udp = platform::UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, 0)).ok();
  NetVerdict verdict = net_verdict(figures, local_udp);

  const Json* version = json_member(info, "version");
  return Json{{"verdict", verdict.verdict},
              {"api_ms", api_ms},
              {"relay", relay_figures_json(figures)},
              {"local_udp", local_udp},
              {"server", version ? *version : Json(nullptr)},
              {"advice", verdict.advice}};
}

// Hashes the same 1 MiB buffer over and over on the calling thread, so passes per second are MiB
// per second: 100 passes in 0.25 s score 400. It gives 0 when hashing can't be set up or no pass
// was finished.
uint32_t cpu_score(const StopFlag& stop) {
  std::vector<unsigned char> buffer(1 << 20, 7);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return 0;
  const auto start = Clock::now();
  uint64_t passes = 0;
  // Bounded by time, not work: a slow PC simply makes fewer passes.
  while (Clock::now() - start < std::chrono::milliseconds(250) && !stop_raised(stop)) {
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), buffer.size()) != 1) break;
    ++passes;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  (void)EVP_DigestFinal_ex(ctx.get(), digest, &length);
  if (passes == 0) return 0;  // stopped before one pass: nothing measured
  // The time is measured again because the last pass can run beyond the 250 ms: 50 passes in 0.26
  // s score 192, not 200.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double score = std::round(static_cast<double>(passes) / seconds);
  // Clamped before the cast, as converting a double outside the range of uint32_t is undefined.
  return static_cast<uint32_t>(std::clamp(score, 0.0, 4294967295.0));
}

namespace commands {

// Answers only when the whole test is over: three requests, the name look-up and up to about 3 s
// of probing, with no stop flag to cut it short.
Json net_test(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto result = run_net_test(project);
  if (!result) return error_answer(result.error());
  return command_answer(Outcome::success(std::move(result).value()));
}

}  // namespace commands
}  // namespace tarn
