// The mods list as the page's first call of a fresh launcher makes it: each
// call is one run of the command runner tarn-invoke, so nothing is
// remembered from an earlier call and the mods in the archive are read anew.
// 500 mods: 400 mod folders and 100 mods in one zip. The baseline, measured
// in alternating rounds with it, is lan_info in the same runner: the cost of
// starting the runner and answering a command that reads no mods.
// Prints each one's time and the runner's peak resident memory, and their
// ratios to the baseline's.
//
//   mods_bench [--rounds=N]   (default 16)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "mod_fixtures.hpp"
#include "core/json.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarn;

constexpr int kFolderMods = 400, kPackedMods = 100;
uint64_t rounds_flag = 16;

using bench::mod_info_text;
using bench::write_manifest;

struct Project {
  testing::TempDir tmp;
  fs::path project = tmp.make_project("project");

  Project() {
    for (int i = 0; i < kFolderMods; ++i) {
      tmp.write("project/mods/mod" + std::to_string(i) + "/mod_info.lua", mod_info_text("f-" + std::to_string(i), i));
    }
    testing::ZipWriter zip;
    for (int i = 0; i < kPackedMods; ++i) {
      zip.folder("mods/packed" + std::to_string(i));
      zip.file("mods/packed" + std::to_string(i) + "/mod_info.lua", mod_info_text("p-" + std::to_string(i), i),
               testing::ZipWriter::Method::Deflated);
      zip.file("mods/packed" + std::to_string(i) + "/hook.lua", std::string(4096, 'h'),
               testing::ZipWriter::Method::Deflated);
    }
    zip.write(project / "packs" / "pack.zip");
    write_manifest(project / "launcher/content/folder.json",
                   {{"id", "folder"}, {"name", "Folder mods"}, {"kind", "mods"}, {"path", "{project}/mods"}});
    write_manifest(project / "launcher/content/pack.json",
                   {{"id", "pack"}, {"name", "Packed mods"}, {"kind", "mods-archive"},
                    {"archive", "{project}/packs/pack.zip"}, {"inside", "mods"}});
    fs::create_directories(tmp / "home");
  }
};

Project* setup = nullptr;

// One call of the command runner: its answer, and its peak resident set.
struct Call {
  std::string out;
  long peak_kib = 0;
};

Call run_invoke(const std::string& command) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (!entry.starts_with("TARN_PROJECT=") && !entry.starts_with("HOME=")) entries.push_back(entry);
  }
  entries.push_back("TARN_PROJECT=" + setup->project.string());
  entries.push_back("HOME=" + (setup->tmp / "home").string());
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const fs::path answer = setup->tmp / "answer.json";
  std::string program = std::string(tarn::testing::bin_dir) + "/tarn-invoke";
  std::string name = command;
  char* argv[] = {program.data(), name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw bench::BenchFailure("tarn-invoke could not be started");
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw bench::BenchFailure("tarn-invoke " + command + " failed");
  }
  return {testing::read_file(answer), usage.ru_maxrss};
}

std::map<std::string, std::vector<long>> peaks;

void call(const std::string& command, const std::function<bool(const Json&)>& answer_ok) {
  Call done = run_invoke(command);
  auto answer = parse_json(done.out);
  if (!answer || !answer_ok(*answer)) throw bench::BenchFailure(command + " answered " + done.out.substr(0, 200));
  peaks[command].push_back(done.peak_kib);
}

long median(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--rounds=", &rounds_flag}});
  Project made;
  setup = &made;
  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  auto timings = bench::alternate(
      {
          {"lan_info (baseline)", [] { call("lan_info", [](const Json& a) { return a.is_object(); }); }},
          {"mods (500, 100 in one zip)",
           [] {
             call("mods", [](const Json& a) { return a.is_array() && a.size() == kFolderMods + kPackedMods; });
           }},
      },
      rounds);
  bench::print_alternating("one call per run of tarn-invoke", timings);
  const long base = median(peaks["lan_info"]);
  const long mods = median(peaks["mods"]);
  std::printf("\npeak resident memory of the runner (median of all rounds)\n");
  std::printf("%-34s %12s %12s\n", "", "MiB", "x baseline");
  std::printf("%-34s %12.1f %12.3f\n", "lan_info (baseline)", static_cast<double>(base) / 1024, 1.0);
  std::printf("%-34s %12.1f %12.3f\n", "mods (500, 100 in one zip)", static_cast<double>(mods) / 1024,
              base > 0 ? static_cast<double>(mods) / static_cast<double>(base) : 0.0);
  return 0;
}
