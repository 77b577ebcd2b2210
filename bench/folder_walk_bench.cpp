// What looking through a project's engines at start-up costs: an engines
// tree of 20,000 folders (20 engines of 1,001 folders, a few files and links
// in each) walked by walk_tree_below, which asks every folder who may write it
// and what will be made in it, against the baseline of listing the same tree
// with the standard library's recursive walk. The walk must take well under a
// second; a run that takes a second or more, or misses a folder, fails.
//
//   folder_walk_bench [--engines=N] [--rounds=N]   (defaults 20 and 8)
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
  bench::take_size_flags(argc, argv, {{"--engines=", &engines_flag}, {"--rounds=", &rounds_flag}});
  tarn::testing::TempDir tmp;
  const fs::path project = fs::canonical(tmp.path()) / "project";
  size_t folders = 1;  // the engines folder
  for (uint64_t i = 0; i < engines_flag; ++i) folders += make_engine(project / "engines" / ("engine-" + std::to_string(i)));
  const size_t links = engines_flag * 9;

  auto walked = platform::walk_to_folder(project);
  if (!walked) {
    std::fprintf(stderr, "folder_walk_bench: %s\n", walked.error().c_str());
    return 1;
  }
  auto list_tree = [&] {
    size_t seen = 1;
    for (const auto& entry : fs::recursive_directory_iterator(project / "engines")) {
      if (entry.is_directory() || entry.is_symlink()) ++seen;
    }
    if (seen != folders + links) throw bench::BenchFailure("the listing saw " + std::to_string(seen) + " folders and links");
  };
  double slowest = 0;
  auto walk_tree = [&] {
    auto start = std::chrono::steady_clock::now();
    auto steps = platform::walk_tree_below(walked.value(), "engines");
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!steps) throw bench::BenchFailure(steps.error());
    // Each link once, the folder it leads to already walked: every folder, every link.
    if (steps.value().size() != folders + links) {
      throw bench::BenchFailure("the walk gave " + std::to_string(steps.value().size()) + " steps, not " +
                                std::to_string(folders + links));
    }
  };
  auto timings = bench::alternate({{"listing the tree (std::filesystem)", list_tree},
                                   {"walk_tree_below, writers asked", walk_tree}},
                                  static_cast<int>(rounds_flag));
  std::printf("\n%zu folders and %zu links a round:\n", folders, links);
  bench::print_alternating("engines tree", timings);
  std::printf("slowest walk: %.3f s\n", slowest);
  if (slowest >= 1.0) bench::fail_benchmark({"the walk took a second or more"});
  return 0;
}
