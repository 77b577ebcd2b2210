// replay_setup over replays of realistic size (16 armies, a scenario of 500
// options, bodies of 2 to 32 MiB of tick and command records) against
// reading the same files' bytes from disk in the same run; the reader alone
// on bytes already in memory gives its MB/s. Then the `replays` list over a
// folder of 10,000 files against a bare walk with one stat per entry.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench_support.hpp"
#include "replay/commands.hpp"
#include "replay/replay_lists.hpp"
#include "replay_format/replay_reader.hpp"
#include "support/command_call.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;
using testing::LuaValue;

// One replay is made per entry, and main turns each into bytes with a shift by 20, so 2 becomes
// 2,097,152. The result table's heading says "5 replays" in plain text, so it has to follow a
// change in this list's length.
constexpr size_t kBodyMiB[] = {2, 4, 8, 16, 32};
constexpr int kListedFiles = 10'000;

// Main fills this once, before any benchmark runs, and the benchmarks only read it through the
// global pointer, since they take no argument but their state. The temporary folder is declared
// first, so it is destroyed last.
struct Fixture {
  testing::TempDir tmp;
  std::vector<fs::path> replays;
  uint64_t replay_bytes = 0;
  fs::path project;
  fs::path list_folder;
};
Fixture* fixture = nullptr;

// The target size counts the header too: records are added behind it until the whole reaches
// body_bytes, so the result can run past the target by less than one tick and one command record.
std::string realistic_replay(size_t body_bytes, uint64_t seed) {
  testing::ReplayWriter replay;
  LuaValue options = LuaValue::table({});
  for (int i = 0; i < 500; ++i) {
    // Option values take turns as number, string and boolean, so the reader meets each kind: 3
    // gives 3.0, 4 gives "value 4", 5 gives false and 8 gives true.
    options.pairs.push_back({"Option" + std::to_string(i), i % 3 == 0 ? LuaValue(static_cast<float>(i))
                                                           : i % 3 == 1 ? LuaValue("value " + std::to_string(i))
                                                                        : LuaValue(i % 2 == 0)});
  }
  replay.scenario.value = LuaValue::table({{"name", "Arena"}, {"Options", options}});
  LuaValue mods = LuaValue::table({});
  for (int i = 1; i <= 12; ++i) {
    mods.pairs.push_back({static_cast<float>(i), LuaValue::table({{"uid", "mod-" + std::to_string(i)},
                                                                  {"name", "Mod " + std::to_string(i)},
                                                                  {"version", static_cast<float>(i)}})});
  }
  replay.mods.value = mods;
  for (int a = 0; a < 16; ++a) {
    LuaValue army = testing::army_table("Player " + std::to_string(a), static_cast<float>(a % 4 + 1),
                                        static_cast<float>(a % 2 + 1), static_cast<float>(a + 1),
                                        static_cast<float>(a), a < 8, a < 8 ? "" : "adaptive");
    // The second field's length cycles from 0 to 4 bytes, so empty ones occur as well.
    replay.armies.push_back({army, std::string(a % 5, '\x01')});
    replay.sources.push_back({"Player " + std::to_string(a), static_cast<uint32_t>(a)});
  }
  std::string bytes = replay.bytes();
  // The shifts and XORs below would keep a zero state at zero for good; setting the lowest bit
  // rules that out for every seed.
  uint64_t state = seed | 1;
  std::string command(64, '\0');
  while (bytes.size() < body_bytes) {
    testing::ReplayRecord::tick(1).append_to(bytes);
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The length is 8 to 63, so the payload cut below is 5 to 60 bytes and stays within the
    // 64-byte buffer.
    size_t length = 8 + state % 56;
    bench::fill_noise(command, state);
    testing::ReplayRecord::other(static_cast<uint8_t>(1 + state % 20), command.substr(0, length - 3)).append_to(bytes);
  }
  return bytes;
}

void BM_Baseline_ReadFiles(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& file : fixture->replays) benchmark::DoNotOptimize(read_file_whole(file, read_cap::kReplay));
  }
}

// The command gets only the path, so its time includes reading the file, as the baseline's does.
void BM_ReplaySetup(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& file : fixture->replays) {
      benchmark::DoNotOptimize(testing::call_command(commands::replay_setup, std::nullopt, {{"file", file.string()}}));
    }
  }
}

// The files are loaded before the timed loop, which leaves disk reads out of the figure.
void BM_ReaderInMemory(benchmark::State& state) {
  std::vector<std::string> all;
  for (const fs::path& file : fixture->replays) all.push_back(*read_file_whole(file, read_cap::kReplay));
  for (auto _ : state) {
    for (const std::string& bytes : all) benchmark::DoNotOptimize(replay_setup_json(bytes));
  }
}

// The sizes are summed and handed to DoNotOptimize so the results of the stat calls count as used.
// An entry whose stat fails adds nothing.
void BM_Baseline_StatWalk(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t total = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(fixture->list_folder)) {
      struct stat facts {};
      if (::stat(entry.path().c_str(), &facts) == 0) total += static_cast<uint64_t>(facts.st_size);
    }
    benchmark::DoNotOptimize(total);
  }
}

void BM_ReplaysList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(list_replays_or_saves(fixture->project, "replays"));
}

}  // namespace

int main(int argc, char** argv) {
  Fixture made;
  fixture = &made;
  std::fprintf(stderr, "Writing %zu replays and a folder of %d files...\n", std::size(kBodyMiB), kListedFiles);
  uint64_t seed = 1;
  for (size_t mib : kBodyMiB) {
    std::string bytes = realistic_replay(mib << 20, seed++);
    made.replay_bytes += bytes.size();
    made.replays.push_back(made.tmp.write("replays/r" + std::to_string(mib) + ".VLDMReplay", bytes));
  }
  made.project = made.tmp.make_project("project");
  // The manifest names the folder that the stat walk also goes through, so both list benchmarks
  // work on the same files.
  made.tmp.write("project/launcher/engines/a.json",
                 R"({"manifest_version": 1, "id": "a", "replays": {"dir": "{project}/list", "ext": "VLDMReplay"}})");
  made.list_folder = made.tmp.mkdir("project/list");
  for (int i = 0; i < kListedFiles; ++i) {
    fs::path file = made.tmp.write("project/list/game" + std::to_string(i) + ".VLDMReplay", "r");
    // Every tenth replay gets a companion file, 1,000 in all, so the bare walk stats 11,000
    // entries for 10,000 replays.
    if (i % 10 == 0) made.tmp.write("project/list/game" + std::to_string(i) + ".VLDMReplay.tarn.json", R"({"seats": []})");
  }

  // These names both register the benchmarks and select their times for the tables, so the two
  // uses can't drift apart. The baseline stands first in each.
  const char* setup_order[] = {"BM_Baseline_ReadFiles", "BM_ReplaySetup", "BM_ReaderInMemory"};
  const char* list_order[] = {"BM_Baseline_StatWalk", "BM_ReplaysList"};
  benchmark::RegisterBenchmark(setup_order[0], BM_Baseline_ReadFiles)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(setup_order[1], BM_ReplaySetup)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(setup_order[2], BM_ReaderInMemory)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(list_order[0], BM_Baseline_StatWalk)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(list_order[1], BM_ReplaysList)->Iterations(5)->Unit(benchmark::kMillisecond);
  auto seconds = bench::run_benchmarks(argc, argv);

  // Megabytes here are millions of bytes: the 62 MiB of bodies come to about 65 MB. One iteration
  // goes through all the replays, so their total size is what is divided by its time.
  double mb = static_cast<double>(made.replay_bytes) / 1e6;
  std::printf("\n%-26s %10s %10s %10s\n", "replay_setup (5 replays)", "ms", "x baseline", "MB/s");
  for (const auto& phase : bench::phase_ratios(seconds, setup_order)) {
    std::printf("%-26s %10.1f %10.2f %10.0f\n", phase.name, phase.seconds * 1e3, phase.ratio, mb / phase.seconds);
  }
  std::printf("\n%-26s %10s %10s\n", "replays (10,000 files)", "ms", "x baseline");
  for (const auto& phase : bench::phase_ratios(seconds, list_order)) {
    std::printf("%-26s %10.1f %10.2f\n", phase.name, phase.seconds * 1e3, phase.ratio);
  }
  return 0;
}
