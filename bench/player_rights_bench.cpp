// What working with a player's rights costs a command: cheap commands (the
// window's polls that touch no file, and one that reads settings.json)
// dispatched as root over root's own project, the baseline, against the same
// dispatched as root over a project that belongs to another user, whose file
// rights each one then takes. A thread takes rights anew only when they
// change, so the two should cost about the same.
//
//   player_rights_bench [--calls=N] [--rounds=N]   (defaults 5000 and 8)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/startup.hpp"
#include "bench_support.hpp"
#include "support/dispatch_call.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t calls_flag = 5000;
uint64_t rounds_flag = 8;

// CALLS_FLAG calls, alternating three cheap commands; a refusal fails the run.
void dispatch_cheap_commands(const ManagedState& state) {
  const char* names[] = {"online_live_state", "discord_take_join", "mods"};
  for (uint64_t i = 0; i < calls_flag; ++i) {
    testing::Answered answered = testing::call(state, names[i % 3], Json::object());
    if (answered.refused) throw bench::BenchFailure(std::string(names[i % 3]) + ": " + answered.refusal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--calls=", &calls_flag}, {"--rounds=", &rounds_flag}});
  if (geteuid() != 0) {
    std::fprintf(stderr, "player_rights_bench measures root working for another user: run it as root\n");
    return 1;
  }
  testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path own = tmp.make_project("roots");
  const fs::path players = tmp.make_project("players");
  tmp.write("roots/launcher/settings.json", "{}");
  tmp.write("players/launcher/settings.json", "{}");
  testing::hand_to_nobody(players);
  ManagedState roots_state = make_managed_state(own, nullptr);
  ManagedState players_state = make_managed_state(players, nullptr);
  if (roots_state.app.player || !players_state.app.player) {
    std::fprintf(stderr, "player_rights_bench: the projects' owners weren't told apart\n");
    return 1;
  }
  auto timings = bench::alternate({{"root over root's project", [&] { dispatch_cheap_commands(roots_state); }},
                                   {"root over a player's project", [&] { dispatch_cheap_commands(players_state); }}},
                                  static_cast<int>(rounds_flag));
  std::printf("\n%llu cheap commands a round:\n", static_cast<unsigned long long>(calls_flag));
  bench::print_alternating("dispatch", timings);
  return 0;
}
