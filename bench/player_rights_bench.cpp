// What working with a player's rights costs a synchronous command: cheap
// commands (the window's polls that touch no file, so that only where and
// with whose rights they run differs), dispatched as root over root's own
// project, the baseline, which run on the calling thread as the window's do;
// the same over a project that belongs to another user, dispatched by a
// caller that has taken that user's rights already, which run on the calling
// thread too; and dispatched as root over that project, which hand each body
// to a worker that takes the user's rights while the caller waits. The
// second shows what the player's rights cost, the third what the hand-over
// adds to them.
//
//   player_rights_bench [--calls=N] [--rounds=N]   (defaults 5000 and 8)
#include <unistd.h>

#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "app/startup.hpp"
#include "bench_support.hpp"
#include "platform/file_identity.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t calls_flag = 5000;
uint64_t rounds_flag = 8;

// Dispatches NAME and waits for its answer; a refusal fails the run.
void dispatch_and_wait(const ManagedState& state, const char* name) {
  std::promise<std::optional<std::string>> answered;
  auto result = answered.get_future();
  Reply reply{[&](Json) { answered.set_value(std::nullopt); }, [&](std::string r) { answered.set_value(r); }};
  dispatch_command(state, {name, Json::object(), std::move(reply)});
  if (auto refusal = result.get()) throw bench::BenchFailure(std::string(name) + ": " + *refusal);
}

// CALLS_FLAG calls, alternating two cheap commands.
void dispatch_cheap_commands(const ManagedState& state) {
  const char* names[] = {"online_live_state", "discord_take_join"};
  for (uint64_t i = 0; i < calls_flag; ++i) dispatch_and_wait(state, names[i % 2]);
}

// Everything below ROOT (ROOT too) handed to nobody.
void hand_to_nobody(const fs::path& root) {
  constexpr uid_t kNobody = 65534;
  if (lchown(root.c_str(), kNobody, kNobody) != 0) throw bench::BenchFailure("can't hand " + root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) throw bench::BenchFailure("can't hand " + entry.path().string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--calls=", &calls_flag}, {"--rounds=", &rounds_flag}});
  if (geteuid() != 0) {
    std::fprintf(stderr, "player_rights_bench measures root working for another user: run it as root\n");
    return 1;
  }
  tarn::testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path own = tmp.make_project("roots");
  const fs::path players = tmp.make_project("players");
  tmp.write("roots/launcher/settings.json", "{}");
  tmp.write("players/launcher/settings.json", "{}");
  hand_to_nobody(players);
  ManagedState roots_state = make_managed_state(own, nullptr);
  ManagedState players_state = make_managed_state(players, nullptr);
  if (roots_state.app.player || !players_state.app.player) {
    std::fprintf(stderr, "player_rights_bench: the projects' owners weren't told apart\n");
    return 1;
  }
  // The caller that already works with the player's rights, as a job of
  // theirs would: its commands find their rights in place and run right there.
  auto dispatch_as_the_player = [&] {
    platform::ActingAs acting(&*players_state.app.player);
    if (!acting.taken()) throw bench::BenchFailure("the system refused the player's rights");
    dispatch_cheap_commands(players_state);
  };
  auto timings = bench::alternate(
      {{"root over root's project (on the caller)", [&] { dispatch_cheap_commands(roots_state); }},
       {"the player over their project (on the caller)", dispatch_as_the_player},
       {"root over the player's project (handed over)", [&] { dispatch_cheap_commands(players_state); }}},
      static_cast<int>(rounds_flag));
  std::printf("\n%llu cheap commands a round:\n", static_cast<unsigned long long>(calls_flag));
  bench::print_alternating("dispatch", timings);
  return 0;
}
