// What root's start over its own project costs against a user's start over
// theirs, on the same shape of project: an engines tree of FOLDERS folders.
// Each start is the command runner started afresh and answering one cheap
// command (the window's poll, which touches no file), so its time is the
// start itself: the project found and, for root, its rights judged. The
// baseline is the project's owner (nobody) starting over their own project;
// root's start looks no deeper than a user's does (what its work reads,
// runs or writes deeper is checked where it acts), so it should cost at
// most twice as much. For scale, the walk of root's four trees whole, which
// a start once made, is timed in this process too.
//
//   root_start_bench [--folders=N] [--rounds=N]   (defaults 100000 and 6)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/root_work.hpp"
#include "bench_support.hpp"
#include "invoke_runs.hpp"
#include "platform/folder_walk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t folders_flag = 100000;
uint64_t rounds_flag = 6;
using bench::run_invoke;
constexpr uint64_t kPerEngine = 1000;  // folders in each engine's folder

// FOLDERS folders in ENGINES: engine folders of a thousand folders each.
void make_engines_tree(const fs::path& engines, uint64_t folders) {
  for (uint64_t made = 0, engine = 0; made < folders; ++engine) {
    const fs::path folder = engines / ("e-" + std::to_string(engine));
    fs::create_directories(folder);
    const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) throw bench::BenchFailure("can't open " + folder.string());
    for (uint64_t i = 0; i < kPerEngine && made < folders; ++i, ++made) {
      const std::string name = "d-" + std::to_string(i);
      if (mkdirat(at, name.c_str(), 0755) != 0) {
        close(at);
        throw bench::BenchFailure("can't make " + (folder / name).string());
      }
    }
    close(at);
  }
}


// Root's four trees walked whole and judged by root's rule, as a start once did.
void walk_roots_trees(const fs::path& project) {
  auto walked = platform::walk_to_folder(project);
  if (!walked) throw bench::BenchFailure(walked.error());
  for (const char* tree : {"launcher", "play", "releases", "engines"}) {
    Status whole = platform::walk_tree_below(walked.value(), tree, [](platform::WalkStep&& step) -> Status {
      if (auto why = root_step_refusal(step)) return Status::failure(*why);
      return Status::success();
    });
    if (!whole) throw bench::BenchFailure(whole.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--folders=", &folders_flag}, {"--rounds=", &rounds_flag}});
  if (geteuid() != 0) {
    std::fprintf(stderr, "root_start_bench measures root's start over its own project: run it as root\n");
    return 1;
  }
  tarn::testing::TempDir tmp;
  const bench::TwoProjects projects = bench::make_two_projects(tmp, "theirs", [](const bench::TwoProjects& made) {
    make_engines_tree(made.roots / "engines", folders_flag);
    make_engines_tree(made.theirs / "engines", folders_flag);
  });
  const fs::path& own = projects.roots;
  const fs::path& theirs = projects.theirs;
  tmp.write("one.txt", "online_live_state {}\n");
  const fs::path one = tmp.path() / "one.txt";

  auto starts = bench::alternate(
      {{"a user over their own project", [&] { run_invoke(theirs, one, true); }},
       {"root over root's own project", [&] { run_invoke(own, one, false); }},
       {"root's four trees walked whole", [&] { walk_roots_trees(own); }}},
      static_cast<int>(rounds_flag));
  std::printf("\nthe command runner's start and one cheap command, over an engines tree of %llu folders:\n",
              static_cast<unsigned long long>(folders_flag));
  bench::print_alternating("starts", starts);
  const double ratio = starts[0].median > 0 ? starts[1].median / starts[0].median : 0.0;
  std::printf("\nroot's start against a user's: %.3f x (target: at most 2 x)\n", ratio);
  return 0;
}
