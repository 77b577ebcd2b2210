// What every benchmark program here shares: a reporter that keeps each run's
// time for the ratio table printed at the end (a failed run fails the
// program), the lookups behind that table, rounds of a baseline and its
// subjects in alternating order with their spread, size flags taken out of
// the command line, and incompressible filler bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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
  size_t rounds = 0;
  double median = 0;
  double low = 0;   // the fastest round
  double high = 0;  // the slowest round
  // The medians of the rounds run in the order given and of those run in
  // reverse: what runs first (just after the warm-up or the previous round's
  // last subject) is not where what runs last is.
  double in_order = 0;
  double reversed = 0;
};

inline double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs every subject once as a discarded warm-up, then ROUNDS rounds (one
// more when odd, so both orders run equally often) in each of which every
// subject runs once in turn: in the order given in even rounds and in
// reverse in odd ones, so a change in the machine's load falls on baseline
// and subjects alike and neither always runs first. A subject that throws
// fails the program (no ratio printed).
inline std::vector<Timing> alternate(const std::vector<Subject>& subjects, int rounds) {
  rounds = std::max(2, rounds + rounds % 2);
  // By subject, by order (0 as given, 1 reversed), one time per round.
  std::vector<std::array<std::vector<double>, 2>> times(subjects.size());
  try {
    for (int round = -1; round < rounds; ++round) {
      const bool reverse = round >= 0 && round % 2 == 1;
      for (size_t turn = 0; turn < subjects.size(); ++turn) {
        const size_t i = reverse ? subjects.size() - 1 - turn : turn;
        subjects[i].setup();
        auto start = std::chrono::steady_clock::now();
        subjects[i].run();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round >= 0) times[i][reverse].push_back(took);
      }
    }
  } catch (const std::exception& e) {
    fail_benchmark({e.what()});
  }
  std::vector<Timing> out;
  for (size_t i = 0; i < subjects.size(); ++i) {
    std::vector<double> all = times[i][0];
    all.insert(all.end(), times[i][1].begin(), times[i][1].end());
    auto [low, high] = std::minmax_element(all.begin(), all.end());
    out.push_back({subjects[i].name, all.size(), median_of(all), *low, *high, median_of(times[i][0]),
                   median_of(times[i][1])});
  }
  return out;
}

// Prints each timing's median in milliseconds with its ratio to the first
// timing's (the baseline's): over the rounds in the order given (baseline
// first), over the reversed ones (baseline last) and over all of them, with
// the spread (fastest to slowest round).
inline void print_alternating(const char* title, const std::vector<Timing>& timings) {
  if (timings.empty()) return;
  const Timing& base = timings.front();
  auto ratio = [](double ours, double baseline) { return baseline > 0 ? ours / baseline : 0.0; };
  std::printf("\n%s: %zu rounds after a discarded one, every other in reverse order (medians in ms)\n", title,
              base.rounds);
  int width = 0;
  for (const Timing& t : timings) width = std::max(width, static_cast<int>(t.name.size()));
  std::printf("%-*s %14s %7s %14s %7s %12s %21s %7s\n", width, "", "baseline first", "x base", "baseline last", "x base",
              "all rounds", "spread", "x base");
  for (const Timing& t : timings) {
    std::printf("%-*s %14.3f %7.3f %14.3f %7.3f %12.3f %10.3f-%-10.3f %7.3f\n", width, t.name.c_str(), t.in_order * 1e3,
                ratio(t.in_order, base.in_order), t.reversed * 1e3, ratio(t.reversed, base.reversed), t.median * 1e3,
                t.low * 1e3, t.high * 1e3, ratio(t.median, base.median));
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
