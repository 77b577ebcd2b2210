// What looking through a project's trees at start-up costs.
//
// An engines tree of 20,000 folders (20 engines of 1,001 folders, a few
// files and links in each) walked by walk_tree_below, which asks every
// folder, file and link who may change it and, of a folder, what will be
// made in it, against the baseline of listing the same tree with the
// standard library's recursive walk. The walk must take well under a
// second; a run that takes a second or more, or misses an entry, fails.
//
// A chain of 10,000 folders one inside the other against 10,000 folders
// side by side: the walk's cost grows with the number of folders, not with
// their depth, so the chain may take at most three times as long.
//
//   folder_walk_bench [--engines=N] [--rounds=N] [--chain=N]   (defaults 20, 8 and 10000)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "platform/folder_walk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t engines_flag = 20;
uint64_t rounds_flag = 8;
uint64_t chain_flag = 10'000;

// Every step of the tree RELATIVE in FOLDER, counted; fails where the walk does.
size_t steps_below(const platform::WalkedFolder& folder, const char* relative) {
  size_t steps = 0;
  Status walked = platform::walk_tree_below(folder, relative, [&](platform::WalkStep&&) {
    ++steps;
    return Status::success();
  });
  if (!walked) throw bench::BenchFailure(walked.error());
  return steps;
}

// COUNT folders one inside the other below TOP, made through descriptors (a
// path that deep is longer than the system takes).
void make_chain(const fs::path& top, uint64_t count) {
  fs::create_directories(top);
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (uint64_t i = 0; i < count && at >= 0; ++i) {
    const int below = mkdirat(at, "d", 0755) == 0 ? openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(at);
    at = below;
  }
  if (at < 0) throw bench::BenchFailure("the chain couldn't be made");
  close(at);
}

// One engine of 1,001 folders: its own, its shared libraries' and 9 folders
// of 10 folders of 10 folders, two files in every folder of the last level,
// a link to the shared libraries in each of the first. Gives the folders made.
size_t make_engine(const fs::path& engine) {
  size_t made = 1;
  fs::create_directories(engine / "lib");
  ++made;
  for (int a = 0; a < 9; ++a) {
    const fs::path first = engine / ("part-" + std::to_string(a));
    fs::create_directories(first);
    ++made;
    fs::create_directory_symlink("../lib", first / "lib");
    for (int b = 0; b < 10; ++b) {
      const fs::path second = first / ("dir-" + std::to_string(b));
      fs::create_directories(second);
      ++made;
      for (int c = 0; c < 10; ++c) {
        const fs::path third = second / ("sub-" + std::to_string(c));
        fs::create_directories(third);
        ++made;
        for (const char* file : {"a.dat", "b.dat"}) std::fclose(std::fopen((third / file).c_str(), "w"));
      }
    }
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv,
                         {{"--engines=", &engines_flag}, {"--rounds=", &rounds_flag}, {"--chain=", &chain_flag}});
  tarn::testing::TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  size_t folders = 1;  // the engines folder
  for (uint64_t i = 0; i < engines_flag; ++i) folders += make_engine(project / "engines" / ("engine-" + std::to_string(i)));
  const size_t links = engines_flag * 9;
  const size_t files = engines_flag * 9 * 10 * 10 * 2;

  auto walked = platform::walk_to_folder(project);
  if (!walked) {
    std::fprintf(stderr, "folder_walk_bench: %s\n", walked.error().c_str());
    return 1;
  }
  auto list_tree = [&] {
    size_t seen = 1;
    for (const auto& entry : fs::recursive_directory_iterator(project / "engines")) {
      ++seen;
    }
    if (seen != folders + links + files) throw bench::BenchFailure("the listing saw " + std::to_string(seen) + " entries");
  };
  double slowest = 0;
  auto walk_tree = [&] {
    auto start = std::chrono::steady_clock::now();
    const size_t steps = steps_below(walked.value(), "engines");
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Each link once, the folder it leads to already walked: every folder, file and link.
    if (steps != folders + links + files) {
      throw bench::BenchFailure("the walk gave " + std::to_string(steps) + " steps, not " +
                                std::to_string(folders + links + files));
    }
  };
  auto timings = bench::alternate({{"listing the tree (std::filesystem)", list_tree},
                                   {"walk_tree_below, writers asked", walk_tree}},
                                  static_cast<int>(rounds_flag));
  std::printf("\n%zu folders, %zu files and %zu links a round:\n", folders, files, links);
  bench::print_alternating("engines tree", timings);
  std::printf("slowest walk: %.3f s\n", slowest);
  if (slowest >= 1.0) bench::fail_benchmark({"the walk took a second or more"});

  // The same number of folders, side by side and one inside the other.
  for (uint64_t i = 0; i < chain_flag; ++i) fs::create_directories(project / "releases" / ("r-" + std::to_string(i)));
  make_chain(project / "play", chain_flag);
  auto walk_counted = [&](const char* relative) {
    return [&walked, relative] {
      if (steps_below(walked.value(), relative) != chain_flag + 1) throw bench::BenchFailure("a folder was missed");
    };
  };
  auto shapes = bench::alternate({{"folders side by side", walk_counted("releases")},
                                  {"folders one inside the other", walk_counted("play")}},
                                 static_cast<int>(rounds_flag));
  std::printf("\n%llu folders a round:\n", static_cast<unsigned long long>(chain_flag));
  bench::print_alternating("side by side against one inside the other", shapes);
  const double deep_ratio = shapes[1].median / shapes[0].median;
  std::printf("one inside the other: %.2f times side by side\n", deep_ratio);
  if (deep_ratio > 3.0) bench::fail_benchmark({"a deep chain costs more than three times as many folders side by side"});
  return 0;
}
