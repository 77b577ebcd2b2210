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
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/root_work.hpp"
#include "bench_support.hpp"
#include "platform/folder_walk.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t folders_flag = 100000;
uint64_t rounds_flag = 6;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr uint64_t kPerEngine = 1000;  // folders in each engine's folder

// FOLDERS folders in ENGINES: engine folders of a thousand folders each,
// every folder handed to OWNER.
void make_engines_tree(const fs::path& engines, uint64_t folders, uid_t owner, gid_t group) {
  for (uint64_t made = 0, engine = 0; made < folders; ++engine) {
    const fs::path folder = engines / ("e-" + std::to_string(engine));
    fs::create_directories(folder);
    if (lchown(folder.c_str(), owner, group) != 0) throw bench::BenchFailure("can't hand " + folder.string());
    const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) throw bench::BenchFailure("can't open " + folder.string());
    for (uint64_t i = 0; i < kPerEngine && made < folders; ++i, ++made) {
      const std::string name = "d-" + std::to_string(i);
      if (mkdirat(at, name.c_str(), 0755) != 0 || fchownat(at, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
        close(at);
        throw bench::BenchFailure("can't make " + (folder / name).string());
      }
    }
    close(at);
  }
}

// Everything in PROJECT but its engines tree (handed already) given to nobody.
void hand_to_nobody(const fs::path& project) {
  if (lchown(project.c_str(), kNobody, kNoGroup) != 0) throw bench::BenchFailure("can't hand " + project.string());
  for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == "engines" && it.depth() == 0) it.disable_recursion_pending();
    if (lchown(it->path().c_str(), kNobody, kNoGroup) != 0) {
      throw bench::BenchFailure("can't hand " + it->path().string());
    }
  }
}

// Runs tarn-invoke --lines over PROJECT with INPUT as its input, as nobody
// when AS_NOBODY; fails the run unless every command was answered.
void run_invoke(const fs::path& project, const fs::path& input, bool as_nobody) {
  const std::string program = std::string(tarn::testing::bin_dir) + "/tarn-invoke";
  const pid_t pid = fork();
  if (pid < 0) throw bench::BenchFailure("fork failed");
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    if (as_nobody) {
      const gid_t groups[] = {kNoGroup};
      if (setgroups(1, groups) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(126);
      }
    }
    setenv("TARN_PROJECT", project.c_str(), 1);
    execl(program.c_str(), program.c_str(), "--lines", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw bench::BenchFailure("tarn-invoke over " + project.string() + " ended with status " + std::to_string(status));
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
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path own = tmp.make_project("roots");
  const fs::path theirs = tmp.make_project("theirs");
  tmp.write("roots/launcher/settings.json", "{}");
  tmp.write("theirs/launcher/settings.json", "{}");
  make_engines_tree(own / "engines", folders_flag, 0, 0);
  make_engines_tree(theirs / "engines", folders_flag, kNobody, kNoGroup);
  hand_to_nobody(theirs);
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
