// The list commands the window calls on its main thread, called again with
// nothing changed (a warm call): mods (500: 400 mod folders and 100 mods in
// one archive), engines (3 programs of 128 MiB whose build is their hash),
// logs (2,000 game logs of 3 engines) and maps (a catalog of 500 maps).
// Each answer is checked, and a wrong one fails the benchmark.
//
// The baseline, measured in alternating rounds with the commands, is the
// least any fresh answer needs: listing the mod and log folders and reading
// settings.json. Each command's warm call should stay under 10 ms.
//
//   commands_bench [--program-mib=N] [--rounds=N]   (defaults 128 and 16)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "bench_support.hpp"
#include "mod_fixtures.hpp"
#include "catalog/commands.hpp"
#include "catalog/map_scan.hpp"
#include "content/commands.hpp"
#include "launch/commands.hpp"
#include "support/command_call.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

constexpr int kFolderMods = 400, kPackedMods = 100, kEngines = 3, kLogs = 2000, kMaps = 500;
uint64_t program_mib = 128;
uint64_t rounds_flag = 16;

using bench::mod_info_text;
using bench::write_manifest;

struct Project {
  testing::TempDir tmp;
  fs::path project;

  Project() {
    project = tmp.make_project("project");
    // Mods: one folder source and one archive source.
    for (int i = 0; i < kFolderMods; ++i) {
      tmp.write("project/mods/mod" + std::to_string(i) + "/mod_info.lua", mod_info_text("f-" + std::to_string(i), i));
    }
    testing::ZipWriter zip;
    for (int i = 0; i < kPackedMods; ++i) {
      zip.file("mods/packed" + std::to_string(i) + "/mod_info.lua", mod_info_text("p-" + std::to_string(i), i));
    }
    zip.write(project / "packs" / "pack.zip");
    write_manifest(project / "launcher/content/folder.json",
                   {{"id", "folder"}, {"name", "Folder mods"}, {"kind", "mods"}, {"path", "{project}/mods"}});
    write_manifest(project / "launcher/content/pack.json",
                   {{"id", "pack"}, {"name", "Packed mods"}, {"kind", "mods-archive"}, {"archive", "{project}/packs/pack.zip"},
                    {"inside", "mods"}});
    Json enabled = Json::array();
    for (int i = 0; i < 500; i += 7) enabled.push_back("f-" + std::to_string(i));
    tmp.write("project/launcher/settings.json", Json{{"mods", enabled}}.dump(2));

    // Engines: programs whose build is their hash, each with its own logs.
    std::string piece(1 << 20, '\0');
    uint64_t noise = 7;
    for (int e = 0; e < kEngines; ++e) {
      std::string id = "eng" + std::to_string(e);
      fs::path program = project / "engines" / id / "game.exe";
      fs::create_directories(program.parent_path());
      std::ofstream out(program, std::ios::binary);
      for (uint64_t m = 0; m < program_mib; ++m) {
        bench::fill_noise(piece, noise);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
      write_manifest(project / "launcher/engines" / (id + ".json"),
                     {{"id", id}, {"name", "Engine " + std::to_string(e)}, {"exe", program.string()},
                      {"build_from_hash", true},
                      {"launch", {{"menu", {{"log", "{project}/logs/" + id + "/game_{stamp}.log"}}}}}});
      fs::create_directories(project / "logs" / id);
    }
    for (int i = 0; i < kLogs; ++i) {
      std::string id = "eng" + std::to_string(i % kEngines);
      std::ofstream(project / "logs" / id / ("game_2026-01-01_" + std::to_string(100000 + i) + ".log"), std::ios::binary)
          << std::string(2000 + i % 3000, 'l') << "\ninfo: the game ended\n";
    }

    // Maps: the catalog a scan wrote.
    Json catalog = Json::array();
    for (int i = 0; i < kMaps; ++i) {
      Json spots = Json::array();
      for (int a = 1; a <= 2 + i % 7; ++a) spots.push_back({{"army", "ARMY_" + std::to_string(a)}, {"x", 40.5 * a}, {"z", 25.5}});
      std::string folder = "Map_" + std::to_string(1000 + i);
      catalog.push_back({{"name", "Map number " + std::to_string(i)}, {"description", "A generated map for the benchmark"},
                         {"type", "skirmish"}, {"size", {512, 512}}, {"players", 2 + i % 7}, {"spots", spots},
                         {"folder", folder}, {"preview", "maps/" + folder + ".png"}, {"source", "game"}, {"km", 10}});
    }
    tmp.write("project/launcher/cache/" + std::string(catalog::kCatalogFileName), catalog::catalog_file_text(catalog));

    // Everything made above is older than the moment a file counts as just written.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& entry : fs::recursive_directory_iterator(project)) fs::last_write_time(entry.path(), earlier);
  }
};

Project* setup = nullptr;

// Calls BODY and checks that its answer is a list of COUNT items.
void call_list(CommandBody body, size_t count, const char* name) {
  Json answer = testing::call_command(body, setup->project);
  if (!answer.is_array() || answer.size() != count) {
    throw bench::BenchFailure(std::string(name) + " answered " + std::to_string(answer.size()) + " items, not " +
                              std::to_string(count));
  }
}

size_t listed(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

void baseline() {
  size_t n = listed(setup->project / "mods");
  for (int e = 0; e < kEngines; ++e) n += listed(setup->project / "logs" / ("eng" + std::to_string(e)));
  if (n != kFolderMods + kLogs || read_settings(setup->project).empty()) throw bench::BenchFailure("baseline");
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--program-mib=", &program_mib}, {"--rounds=", &rounds_flag}});
  std::fprintf(stderr, "Making the project (%d engines of %llu MiB)...\n", kEngines,
               static_cast<unsigned long long>(program_mib));
  Project made;
  setup = &made;
  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  // The discarded first round is each command's cold call; the counted ones are warm.
  auto timings = bench::alternate(
      {
          {"list folders, read settings (baseline)", baseline},
          {"mods (500, 100 packed)", [] { call_list(commands::mods, kFolderMods + kPackedMods, "mods"); }},
          {"engines (3 x program hash)", [] { call_list(commands::engines, kEngines, "engines"); }},
          {"logs (2,000 files)", [] { call_list(commands::logs, 24, "logs"); }},
          {"maps (500)", [] { call_list(commands::maps, kMaps, "maps"); }},
      },
      rounds);
  bench::print_alternating("warm calls", timings);
  bool met = true;
  for (size_t i = 1; i < timings.size(); ++i) met = met && timings[i].median < 0.010;
  std::printf("every warm call under 10 ms: %s\n", met ? "yes" : "no");
  return 0;
}
