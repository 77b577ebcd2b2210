// What every benchmark program here shares: a reporter that keeps each run's
// time for the ratio table printed at the end (a failed run fails the
// program), the lookups behind that table, alternating rounds of a baseline
// and its subjects with their spread, size flags taken out of the command
// line, and incompressible filler bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::bench {

// The console report, plus each benchmark's real time per iteration in
// seconds, by its function name (the name it was registered under).
// A run that ended in an error keeps no time: its time would be that of the
// failure, and a ratio of it would read as a win.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failures.push_back(run.run_name.function_name + ": " + run.error_message);
        continue;
      }
      seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> seconds;
  std::vector<std::string> failures;
};

// Ends the program with exit code 1 and the reasons, printing no ratio.
[[noreturn]] inline void fail_benchmark(const std::vector<std::string>& reasons) {
  for (const auto& reason : reasons) std::fprintf(stderr, "benchmark failed: %s\n", reason.c_str());
  std::exit(1);
}

// Runs the registered benchmarks with the library's own flags from ARGV and
// answers the times they took. A run that ended in an error fails the whole
// program (exit code 1, no ratio printed).
inline std::map<std::string, double> run_benchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!reporter.failures.empty()) fail_benchmark(reporter.failures);
  return std::move(reporter.seconds);
}

// ---- Alternating rounds

// One thing measured: SETUP runs untimed before each timed RUN.
struct Subject {
  std::string name;
  std::function<void()> run;
  std::function<void()> setup = [] {};
};

// A subject's times over the counted rounds, in seconds.
struct Timing {
  std::string name;
  double median = 0;
  double low = 0;   // the fastest round
  double high = 0;  // the slowest round
};

// Runs every subject once as a discarded warm-up, then ROUNDS rounds in each
// of which every subject runs once in turn, so a change in the machine's load
// falls on baseline and subjects alike. A subject that throws fails the
// program (no ratio printed).
inline std::vector<Timing> alternate(const std::vector<Subject>& subjects, int rounds) {
  std::vector<std::vector<double>> times(subjects.size());
  try {
    for (int round = -1; round < rounds; ++round) {
      for (size_t i = 0; i < subjects.size(); ++i) {
        subjects[i].setup();
        auto start = std::chrono::steady_clock::now();
        subjects[i].run();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round >= 0) times[i].push_back(took);
      }
    }
  } catch (const std::exception& e) {
    fail_benchmark({e.what()});
  }
  std::vector<Timing> out;
  for (size_t i = 0; i < subjects.size(); ++i) {
    std::vector<double> sorted = times[i];
    std::sort(sorted.begin(), sorted.end());
    size_t mid = sorted.size() / 2;
    double median = sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    out.push_back({subjects[i].name, median, sorted.front(), sorted.back()});
  }
  return out;
}

// Prints each timing's median and spread (fastest to slowest round) in
// milliseconds, and its ratio to the first timing's median (the baseline).
inline void print_alternating(const char* title, const std::vector<Timing>& timings, int rounds) {
  std::printf("\n%s: %d alternating rounds after a discarded one (median, spread fastest-slowest)\n", title, rounds);
  std::printf("%-34s %12s %21s %12s\n", "", "median ms", "spread ms", "x baseline");
  for (const Timing& t : timings) {
    std::printf("%-34s %12.3f %10.3f-%-10.3f %12.3f\n", t.name.c_str(), t.median * 1e3, t.low * 1e3, t.high * 1e3,
                timings.front().median > 0 ? t.median / timings.front().median : 0.0);
  }
}

// Thrown by a subject whose work did not give what it should.
struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One phase's time and its ratio to the baseline's.
struct PhaseTime {
  const char* name;
  double seconds;
  double ratio;
};

// The phases of ORDER that ran, in order, each against ORDER's first (the
// baseline); none when the baseline did not run or took no time.
inline std::vector<PhaseTime> phase_ratios(const std::map<std::string, double>& seconds,
                                           std::span<const char* const> order) {
  std::vector<PhaseTime> out;
  if (order.empty()) return out;
  auto baseline = seconds.find(order[0]);
  if (baseline == seconds.end() || baseline->second <= 0) return out;
  for (const char* name : order) {
    auto it = seconds.find(name);
    if (it != seconds.end()) out.push_back({name, it->second, it->second / baseline->second});
  }
  return out;
}

// Our time against the baseline's for one pair of benchmarks.
struct PairTime {
  double ours;      // seconds
  double baseline;  // seconds
  double ratio;
};

// None when either did not run or the baseline took no time.
inline std::optional<PairTime> pair_ratio(const std::map<std::string, double>& seconds, const char* ours,
                                          const char* baseline) {
  auto a = seconds.find(ours);
  auto b = seconds.find(baseline);
  if (a == seconds.end() || b == seconds.end() || b->second <= 0) return std::nullopt;
  return PairTime{a->second, b->second, a->second / b->second};
}

// Takes each "--NAME=N" of FLAGS out of ARGV before the benchmark library
// sees it and stores N in the flag's value.
inline void take_size_flags(int& argc, char** argv,
                            std::initializer_list<std::pair<std::string_view, uint64_t*>> flags) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool taken = false;
    for (const auto& [prefix, value] : flags) {
      if (arg.starts_with(prefix)) {
        *value = std::strtoull(argv[i] + prefix.size(), nullptr, 10);
        taken = true;
        break;
      }
    }
    if (!taken) argv[kept++] = argv[i];
  }
  argc = kept;
}

// Fills OUT with xorshift64 output, 8 bytes per step from STATE (a tail
// shorter than 8 bytes stays as it was): bytes that neither compress nor
// repeat. STATE carries on, so pieces filled one after another continue the
// same stream.
inline void fill_noise(std::span<char> out, uint64_t& state) {
  for (size_t i = 0; i + 8 <= out.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
}

}  // namespace tarn::bench
