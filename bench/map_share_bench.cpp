// LAN map sharing over loopback: a map of a few large files served by
// map_share (in its own command-runner process) and fetched by the map fetch,
// against curl fetching the same files from the same server in the same run.
// Prints the throughput ratio and the serving process's peak resident memory,
// which streaming keeps far below the map's size.
//
//   map_share_bench [--map-mib=N] [benchmark flags]   (default 512, the protocol's limit)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "platform/tcp_stream.hpp"
#include "replay/map_share.hpp"
#include "support/invoke_session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

// Compares two clients of one server: the map fetch and curl download the same generated files
// from a map_share process on loopback. main writes the map first, then picks a port, starts the
// server with that port and home folder in its environment, and turns sharing on. It reads the
// server's peak memory before and after the benchmarks, so the growth covers the downloads of both
// clients. The shared state sits in one Setup, reached through a global because benchmark
// functions only receive their State.
uint64_t map_mib = 512;
constexpr int kFiles = 4;

struct Setup {
  // Declared first and so destroyed last: the server member goes before the folder it serves from.
  testing::TempDir tmp;
  fs::path maps;
  uint16_t port = 0;
  std::unique_ptr<testing::InvokeSession> server;
  std::vector<std::string> names;
  uint64_t bytes = 0;
};
Setup* setup = nullptr;

// Listening on port 0 lets the system choose a free port, which is read back from the listener; 0
// comes back if listening fails.
uint16_t free_port() {
  auto probe = platform::TcpListener::listen({{127, 0, 0, 1}, 0});
  return probe ? probe->port() : 0;
}

void make_map() {
  setup->maps = setup->tmp / "home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
  fs::path folder = setup->maps / "Big";
  fs::create_directories(folder);
  std::ofstream(folder / "Big_scenario.lua") << "s";
  setup->names = {"Big_scenario.lua"};
  setup->bytes = 1;
  // The 1 taken off is the scenario file's single byte, so the total stays within the limit. For
  // 512 MiB each part gets 134217727 bytes, and the four with the scenario make 536870909, three
  // short of 512 MiB.
  uint64_t each = (map_mib * (1u << 20) - 1) / kFiles;
  std::string piece(1 << 20, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "part" + std::to_string(i) + ".vlmap";
    std::ofstream out(folder / name, std::ios::binary);
    for (uint64_t left = each; left > 0;) {
      bench::fill_noise(piece, state);
      // The last piece may be partial: a part of 134217727 bytes is 127 full pieces and one of
      // 1048575.
      uint64_t n = std::min<uint64_t>(left, piece.size());
      out.write(piece.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    setup->names.push_back(name);
    setup->bytes += each;
  }
}

// The serving process's peak resident set in KiB (VmHWM).
uint64_t peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; strtoull then passes over the blanks and stops at the
    // unit. A process whose status can't be read gives 0.
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_curl(benchmark::State& state) {
  fs::path out = setup->tmp / "curl";
  for (auto _ : state) {
    fs::create_directories(out);
    // --fail turns an HTTP error into a non-zero exit code, so an error page isn't counted as a
    // download.
    std::vector<std::string> args = {"-sS", "--fail"};
    // One curl process gets all the files, each URL with its own -o, so its start is paid once per
    // map.
    for (const auto& name : setup->names) {
      args.push_back("-o");
      args.push_back((out / name).string());
      args.push_back("http://127.0.0.1:" + std::to_string(setup->port) + "/tarn/maps/Big/" + name);
    }
    auto run = platform::run_quiet("curl", args);
    if (!run.started || run.exit_code != 0) state.SkipWithError(("curl: " + run.err).c_str());
    fs::remove_all(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup->bytes));
}

void BM_map_fetch(benchmark::State& state) {
  fs::path maps = setup->tmp / "fetched";
  for (auto _ : state) {
    auto got = fetch_map({127, 0, 0, 1}, setup->port, "Big", maps);
    if (!got) state.SkipWithError(got.error().c_str());
    // Removed inside the timed loop, as in the curl benchmark, so both pay for cleaning up and
    // each fetch begins without the map.
    fs::remove_all(maps);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup->bytes));
}

// Wall time is what counts, since the server and curl work in other processes whose CPU time this
// one's clock would miss.
BENCHMARK(BM_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_map_fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--map-mib=", &map_mib}});
  Setup s;
  setup = &s;
  std::fprintf(stderr, "Writing a %llu MiB map...\n", static_cast<unsigned long long>(map_mib));
  make_map();
  s.port = free_port();
  // HOME is the folder under which make_map laid out the maps, so the server must get it at its
  // start to find Big.
  s.server = std::make_unique<testing::InvokeSession>(std::vector<std::pair<std::string, std::string>>{
      {"HOME", (s.tmp / "home").string()},
      {"XDG_CONFIG_HOME", (s.tmp / "home/.config").string()},
      {"TARN_MAP_SHARE_PORT", std::to_string(s.port)}});
  Json on = s.server->call("map_share", {{"on", true}});
  if (on.value("ok", false) != true) {
    std::fprintf(stderr, "map_share: %s\n", on.dump().c_str());
    return 1;
  }
  // The kernel's figure is a high-water mark, so the idle value has to be read before the first
  // download raises it.
  uint64_t idle_kib = peak_rss_kib(s.server->pid());

  auto seconds = bench::run_benchmarks(argc, argv);
  auto pair = bench::pair_ratio(seconds, "BM_map_fetch", "BM_curl");
  uint64_t peak_kib = peak_rss_kib(s.server->pid());
  std::printf("\n%-22s %10s %12s %12s %12s\n", "pair", "MiB", "ours ms", "curl ms", "x baseline");
  if (pair) {
    // The shift drops the fraction, so the default map's 536870909 bytes show as 511 here, while
    // the memory line below rounds them to 512.
    std::printf("%-22s %10llu %12.1f %12.1f %12.2f\n", "map_fetch vs curl",
                static_cast<unsigned long long>(s.bytes >> 20), pair->ours * 1e3, pair->baseline * 1e3, pair->ratio);
  }
  // The min keeps the unsigned subtraction from wrapping: a final reading of 0 gives a growth of
  // 0, not a huge number.
  double grew_mib = static_cast<double>(peak_kib - std::min(peak_kib, idle_kib)) / 1024;
  std::printf("serving process peak RSS: %.1f MiB, %.1f MiB of it gained while serving %.0f MiB (%.3f of the map)\n",
              static_cast<double>(peak_kib) / 1024, grew_mib, static_cast<double>(s.bytes) / (1 << 20),
              grew_mib * (1 << 20) / static_cast<double>(s.bytes));
  return 0;
}
