// What working for a player costs cheap commands: the command runner, run as
// root over root's own project (the baseline), as root over a project that
// belongs to another user (its program is started again as that user, beside
// root's process that passes its streams on, then runs every command as they
// would), and as that user over their own project. Each run
// answers CALLS cheap commands (the window's polls, which touch no file) read
// from one input, so a run's time is its start plus its commands.
//
//   player_rights_bench [--calls=N] [--rounds=N]   (defaults 50000 and 6)
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "invoke_runs.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t calls_flag = 50000;
uint64_t rounds_flag = 6;
using bench::run_invoke;


}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--calls=", &calls_flag}, {"--rounds=", &rounds_flag}});
  if (geteuid() != 0) {
    std::fprintf(stderr, "player_rights_bench measures root working for another user: run it as root\n");
    return 1;
  }
  tarn::testing::TempDir tmp;
  const bench::TwoProjects projects = bench::make_two_projects(tmp, "players");
  const fs::path& own = projects.roots;
  const fs::path& players = projects.theirs;
  std::string lines;
  const char* names[] = {"online_live_state", "discord_take_join"};
  for (uint64_t i = 0; i < calls_flag; ++i) lines += std::string(names[i % 2]) + " {}\n";
  tmp.write("input.txt", lines);
  const fs::path input = tmp.path() / "input.txt";

  tmp.write("one.txt", std::string(names[0]) + " {}\n");
  const fs::path one = tmp.path() / "one.txt";
  auto subjects = [&](const fs::path& commands) {
    return std::vector<bench::Subject>{
        {"root over root's project", [&, commands] { run_invoke(own, commands, false); }},
        {"root over the player's project", [&, commands] { run_invoke(players, commands, false); }},
        {"the player over their project", [&, commands] { run_invoke(players, commands, true); }}};
  };
  auto timings = bench::alternate(subjects(input), static_cast<int>(rounds_flag));
  auto starts = bench::alternate(subjects(one), static_cast<int>(rounds_flag));
  std::printf("\n%llu cheap commands through one tarn-invoke --lines a round:\n",
              static_cast<unsigned long long>(calls_flag));
  bench::print_alternating("commands", timings);
  // Root over a player's project starts the runner twice (root's side, then
  // the player's): a cost once per run, told apart from the commands' own.
  bench::print_alternating("one command: the start", starts);
  std::printf("\nper command, the start apart (medians):\n");
  const double base = (timings[0].median - starts[0].median) / static_cast<double>(calls_flag);
  for (size_t i = 0; i < timings.size(); ++i) {
    const double each = (timings[i].median - starts[i].median) / static_cast<double>(calls_flag);
    std::printf("%-32s %8.3f us %7.3f x base\n", timings[i].name.c_str(), each * 1e6, base > 0 ? each / base : 0.0);
  }
  return 0;
}
