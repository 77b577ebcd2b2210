// The map catalog scan over a generated folder of 500 maps (half with 256²
// and half with 512² previews, save scripts of 100 KB to 1 MB), split into
// its costs: pattern matching over the scripts, DDS-to-RGBA image conversion
// and PNG compression (one thread each); then the whole first scan (into an
// empty cache, across the cores) and a rescan with nothing changed.
//
// The baseline is reading the same files without doing anything with them.
// Every subject runs in alternating rounds with it, after a discarded round
// that also brings the files into the page cache, and prints its median,
// spread and ratio to the baseline of the same run. A scan that does not
// list every map with its preview fails the benchmark.
//
//   map_scan_bench [--rounds=N]   (default 4)
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench_support.hpp"
#include "catalog/map_fixtures.hpp"
#include "catalog/map_preview.hpp"
#include "catalog/map_scan.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

constexpr int kMaps = 500;

struct MapFiles {
  fs::path scenario;
  fs::path save;
  fs::path vlmap;
};

// A terrain-like picture: smooth gradients with a little noise, which
// compresses the way real previews do (neither flat nor random).
std::string preview_bytes(uint32_t side, uint32_t seed) {
  testing::DdsImage dds;
  dds.width = side;
  dds.height = side;
  dds.pixels.resize(size_t{side} * side);
  uint32_t noise = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      noise = noise * 1664525u + 1013904223u;
      double h = 0.5 + 0.25 * std::sin((x + seed) * 0.05) + 0.25 * std::cos((y + seed) * 0.07);
      auto r = static_cast<uint32_t>(h * 120) + (noise >> 29);
      auto g = static_cast<uint32_t>(h * 180) + (noise >> 30);
      auto b = static_cast<uint32_t>((1 - h) * 90) + (noise >> 31);
      dds.pixels[size_t{y} * side + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return testing::vlmap_bytes(dds.bytes());
}

// A save script of about TARGET bytes: the armies' markers among many
// resource markers and other chains, as the game writes them.
std::string save_bytes(size_t target, int armies) {
  std::string blocks;
  for (int a = 1; a <= armies; ++a) {
    blocks += testing::save_army_block("ARMY_" + std::to_string(a), std::to_string(40 * a) + ".25", "25.5",
                                       std::to_string(500 - 30 * a) + ".75");
  }
  std::string text = testing::save_script(blocks);
  for (int i = 0; text.size() < target; ++i) {
    text += "        ['Mass " + std::to_string(i) + "'] = {\n"
            "            ['size'] = FLOAT( 1.000000 ),\n"
            "            ['resource'] = BOOLEAN( true ),\n"
            "            ['type'] = STRING( 'Mass' ),\n"
            "            ['orientation'] = VECTOR3( 0, -0, 0 ),\n"
            "            ['position'] = VECTOR3( " +
            std::to_string(i % 512) + ".5, 18.0625, " + std::to_string((i * 7) % 512) + ".5 ),\n        },\n";
  }
  return text;
}

struct Tree {
  testing::TempDir tmp;
  fs::path game_maps;
  std::vector<MapFiles> maps;

  Tree() {
    game_maps = tmp.mkdir("game/maps");
    for (int i = 0; i < kMaps; ++i) {
      std::string folder = "Map_" + std::to_string(1000 + i);
      fs::path dir = game_maps / folder;
      fs::create_directories(dir);
      testing::Scenario scenario;
      scenario.name = "Map \xE9 number " + std::to_string(i);
      scenario.description = "<LOC desc_" + std::to_string(i) + ">A generated map\\nfor the benchmark";
      int armies = 2 + i % 7;
      scenario.armies.clear();
      for (int a = 1; a <= armies; ++a) scenario.armies.push_back("ARMY_" + std::to_string(a));
      MapFiles files{dir / (folder + "_scenario.lua"), dir / (folder + "_save.lua"), dir / (folder + ".vlmap")};
      std::ofstream(files.scenario, std::ios::binary) << scenario.text();
      std::ofstream(files.save, std::ios::binary) << save_bytes(size_t{100} * 1024 * (1 + i % 10), armies);
      std::ofstream(files.vlmap, std::ios::binary) << preview_bytes(i % 2 == 0 ? 256 : 512, static_cast<uint32_t>(i));
      maps.push_back(std::move(files));
    }
  }
};

Tree* tree = nullptr;
uint64_t rounds_flag = 4;

void read_files() {
  size_t bytes = 0;
  for (const MapFiles& map : tree->maps) {
    bytes += read_file_whole(map.scenario, read_cap::kScript)->size();
    bytes += read_file_whole(map.save, read_cap::kScript)->size();
    bytes += catalog::read_embedded_image(map.vlmap)->size();
  }
  if (bytes == 0) throw bench::BenchFailure("no bytes read");
}

void pattern_matching() {
  catalog::MapPatterns patterns;
  size_t players = 0;
  for (const MapFiles& map : tree->maps) players += (*catalog::map_entry_read(patterns, map.scenario))["players"].get<size_t>();
  if (players == 0) throw bench::BenchFailure("no players read");
}

void image_conversion() {
  size_t bytes = 0;
  for (const MapFiles& map : tree->maps) bytes += catalog::dds_preview_rows(*catalog::read_embedded_image(map.vlmap))->stream.size();
  if (bytes == 0) throw bench::BenchFailure("no rows made");
}

void conversion_and_compression() {
  size_t bytes = 0;
  for (const MapFiles& map : tree->maps) {
    bytes += catalog::encode_preview_png(*catalog::dds_preview_rows(*catalog::read_embedded_image(map.vlmap)))->size();
  }
  if (bytes == 0) throw bench::BenchFailure("no PNG made");
}

fs::path cache() { return tree->tmp / "cache"; }

// The scan as it was before it went parallel: one thread, every preview made
// again with zlib level 6 over unfiltered rows, written the same way.
void scan_as_before() {
  catalog::MapPatterns patterns;
  const fs::path out = tree->tmp / "before";
  fs::create_directories(out);
  size_t made = 0;
  for (size_t i = 0; i < tree->maps.size(); ++i) {
    if (!catalog::map_entry_read(patterns, tree->maps[i].scenario)) throw bench::BenchFailure("no map read");
    auto rows = catalog::dds_preview_rows(*catalog::read_embedded_image(tree->maps[i].vlmap));
    size_t row_bytes = size_t{rows->width} * 4 + 1;
    // Undo the row filter, so the old encoder's input is the old stream (raw rows, filter byte 0).
    for (size_t y = 0; y < rows->height; ++y) {
      rows->stream[y * row_bytes] = 0;
      if (y == 0) continue;
      for (size_t x = 1; x < row_bytes; ++x) rows->stream[y * row_bytes + x] += rows->stream[(y - 1) * row_bytes + x];
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows->stream.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, rows->stream.data(),
                  static_cast<uLong>(rows->stream.size()), 6) != Z_OK) {
      throw bench::BenchFailure("zlib failed");
    }
    packed.resize(packed_size);
    made += write_file_whole(out / (std::to_string(i) + ".png"), packed, Durability::cache).ok();
  }
  if (made != tree->maps.size()) throw bench::BenchFailure("previews not written");
}

void scan() {
  auto counts = catalog::map_catalog_scan(tree->game_maps, std::nullopt, cache());
  if (!counts || counts->maps != kMaps || counts->with_previews != kMaps) {
    throw bench::BenchFailure("the scan listed " + (counts ? std::to_string(counts->maps) : counts.error()));
  }
}

size_t preview_bytes_written() {
  size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(cache() / "maps")) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--rounds=", &rounds_flag}});
  std::fprintf(stderr, "Generating %d maps...\n", kMaps);
  Tree generated;
  tree = &generated;
  // Everything generated is older than the moment a file counts as just written.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const auto& entry : fs::recursive_directory_iterator(generated.game_maps)) fs::last_write_time(entry.path(), earlier);

  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  auto timings = bench::alternate(
      {
          {"read the files (baseline)", read_files},
          {"pattern matching, 1 thread", pattern_matching},
          {"image conversion, 1 thread", image_conversion},
          {"conversion + PNG, 1 thread", conversion_and_compression},
          {"scan as before (1 thread, zlib 6)", scan_as_before, [] { fs::remove_all(tree->tmp / "before"); }},
          {"first scan (empty cache)", scan, [] { fs::remove_all(cache()); }},
          {"rescan, nothing changed", scan},
      },
      rounds);
  bench::print_alternating("map scan (500 maps)", timings);
  std::printf("previews written: %.1f MiB; rescan under 0.5 s: %s\n",
              static_cast<double>(preview_bytes_written()) / (1 << 20), timings.back().median < 0.5 ? "yes" : "no");
  return 0;
}
