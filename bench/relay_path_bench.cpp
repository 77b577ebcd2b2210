// The relay link's data path: a game's datagram to another player's loopback
// address, through this launcher's link, the relay (the fake relay, on
// loopback) and the other player's link, to the other player's game; against
// the same datagrams sent straight from game to game over loopback UDP in the
// same run. One sender talks to 8 players at 100, 1,000 and 10,000
// datagrams/s in all. Prints the median and 99th-percentile latency of each
// path, the ratio relay/direct, the datagrams lost, and the CPU the links'
// threads use while no datagram flows (against the same process without links).
//
//   relay_path_bench [--seconds=N] [benchmark flags]   (default 1 s per rate)
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "fakes/fake_relay.hpp"
#include "lobby/relay_link.hpp"

namespace {

using namespace tarn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 8;
uint64_t seconds_per_rate = 1;

relay::Ticket ticket_of(int player) {
  relay::Ticket t{};
  t[0] = static_cast<uint8_t>(player + 1);
  return t;
}

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A game's UDP socket that records how long each datagram took (its payload
// carries the send time).
class Receiver {
 public:
  Receiver() : socket_(platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value()) {
    socket_.set_read_timeout(200ms);
    port_ = socket_.local_address()->port;
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    stop_.store(true);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::vector<double> take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(latencies_us_, {});
  }

 private:
  void run() {
    char buffer[2048];
    while (!stop_.load()) {
      auto got = socket_.receive_whole(buffer);
      if (!got || got->size < 8) continue;
      int64_t sent;
      std::memcpy(&sent, buffer, 8);
      std::lock_guard<std::mutex> guard(lock_);
      latencies_us_.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
    }
  }
  platform::UdpSocket socket_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> latencies_us_;
  std::thread thread_;
};

struct World {
  testing::FakeRelay relay;
  platform::UdpSocket sender = platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value();
  std::vector<std::unique_ptr<Receiver>> receivers;
  double baseline_idle_cpu = 0;  // CPU seconds per second without links
  std::shared_ptr<RelayLink> sender_link;
  std::vector<std::shared_ptr<RelayLink>> links;
  std::vector<uint16_t> relay_ports;   // where the sender's game sends to reach each player
  std::vector<uint16_t> direct_ports;  // each player's game itself
};
World* world = nullptr;

double idle_cpu_per_second(std::chrono::milliseconds span) {
  double before = process_cpu_seconds();
  std::this_thread::sleep_for(span);
  return (process_cpu_seconds() - before) / (static_cast<double>(span.count()) / 1000.0);
}

// The run time so far (ns) of this process's threads named "tarn-relay-" or
// "tarn-peer-" (the links' own), and how many there are.
std::pair<uint64_t, int> links_thread_time() {
  uint64_t total = 0;
  int threads = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with("tarn-relay-") && !name.starts_with("tarn-peer-")) continue;
    std::ifstream schedstat(it->path() / "schedstat");
    uint64_t ns = 0;
    schedstat >> ns;
    total += ns;
    ++threads;
  }
  return {total, threads};
}

void open_world() {
  world = new World;
  for (int i = 0; i < kPlayers; ++i) {
    world->receivers.push_back(std::make_unique<Receiver>());
    world->direct_ports.push_back(world->receivers.back()->port());
  }
  world->baseline_idle_cpu = idle_cpu_per_second(2s);
  uint16_t sender_game_port = world->sender.local_address()->port;
  world->relay.add_player(0, ticket_of(0));
  world->sender_link = relay_link_open(world->relay.address(), ticket_of(0), sender_game_port).value();
  for (int i = 1; i <= kPlayers; ++i) {
    world->relay.add_player(static_cast<uint32_t>(i), ticket_of(i));
    world->links.push_back(
        relay_link_open(world->relay.address(), ticket_of(i), world->receivers[static_cast<size_t>(i - 1)]->port())
            .value());
    world->relay_ports.push_back(peer_local_port(*world->sender_link, static_cast<uint64_t>(i)).value());
  }
  // Every link has been heard by the relay before anything is timed.
  while (!world->sender_link->answered() ||
         !std::all_of(world->links.begin(), world->links.end(), [](auto& l) { return l->answered(); })) {
    std::this_thread::sleep_for(10ms);
  }
}

struct PathFigures {
  double p50_us = 0;
  double p99_us = 0;
  size_t sent = 0;
  size_t received = 0;
};
std::map<std::string, PathFigures> figures;

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Sends RATE datagrams/s for the run's length, round-robin over the players,
// to PORTS; then collects what arrived.
PathFigures run_path(const std::vector<uint16_t>& ports, int rate) {
  for (auto& r : world->receivers) r->take();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
  const size_t count = static_cast<size_t>(rate) * seconds_per_rate;
  char payload[64] = {};
  auto start = Clock::now();
  for (size_t k = 0; k < count; ++k) {
    std::this_thread::sleep_until(start + interval * static_cast<int64_t>(k));
    int64_t sent = now_ns();
    std::memcpy(payload, &sent, 8);
    world->sender.send_to(std::string_view(payload, sizeof payload),
                          SocketAddress::loopback_v4(ports[k % ports.size()]));
  }
  std::this_thread::sleep_for(300ms);  // the last ones arrive
  std::vector<double> all;
  for (auto& r : world->receivers) {
    auto part = r->take();
    all.insert(all.end(), part.begin(), part.end());
  }
  PathFigures f;
  f.sent = count;
  f.received = all.size();
  f.p50_us = percentile(all, 0.50);
  f.p99_us = percentile(all, 0.99);
  return f;
}

void BM_Path(benchmark::State& state, bool through_relay) {
  const int rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PathFigures f = run_path(through_relay ? world->relay_ports : world->direct_ports, rate);
    if (f.received == 0) {
      state.SkipWithError("no datagram arrived");
      return;
    }
    state.SetIterationTime(f.p50_us / 1e6);
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
    state.counters["lost"] = static_cast<double>(f.sent - std::min(f.sent, f.received));
    figures[std::string(through_relay ? "relay/" : "direct/") + std::to_string(rate)] = f;
  }
}

void BM_Direct(benchmark::State& state) { BM_Path(state, false); }
void BM_Relay(benchmark::State& state) { BM_Path(state, true); }
BENCHMARK(BM_Direct)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Relay)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  tarn::bench::take_size_flags(argc, argv, {{"--seconds=", &seconds_per_rate}});
  open_world();
  tarn::bench::run_benchmarks(argc, argv);
  std::printf("\n8 players, %llu s per rate   p50 direct / relay (us)   p99 direct / relay (us)   ratio p50  p99   lost\n",
              static_cast<unsigned long long>(seconds_per_rate));
  for (int rate : {100, 1000, 10000}) {
    const auto& d = figures["direct/" + std::to_string(rate)];
    const auto& r = figures["relay/" + std::to_string(rate)];
    std::printf("  %6d datagrams/s          %8.1f / %8.1f         %8.1f / %8.1f      %5.2f  %5.2f   %zu of %zu\n", rate,
                d.p50_us, r.p50_us, d.p99_us, r.p99_us, d.p50_us > 0 ? r.p50_us / d.p50_us : 0,
                d.p99_us > 0 ? r.p99_us / d.p99_us : 0, r.sent - std::min(r.sent, r.received), r.sent);
  }
  uint64_t links_before = links_thread_time().first;
  double idle = idle_cpu_per_second(2s);
  auto [links_after, threads_after] = links_thread_time();
  std::printf("idle, 2 s: the process used %.2f ms of CPU per s with 9 links against %.2f without; the links' %d "
              "threads (%d pumps, 9 readers, 9 hello loops) ran %.3f ms per s in all\n",
              idle * 1000, world->baseline_idle_cpu * 1000, threads_after, 2 * kPlayers,
              static_cast<double>(links_after - links_before) / 2e6);
  return 0;
}
