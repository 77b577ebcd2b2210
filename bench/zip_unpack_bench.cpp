// Unpacking a zip of many empty files in one folder, as a map or mod from
// outside is unpacked (unzip_with_tar into a fresh folder). The baseline's
// folder lies one level deep; the subject's holds the same files 1,000
// levels deep, so its names are 2,000 bytes longer and each file's folder is
// 1,000 folders away from the top. Measured in alternating rounds, each
// unpack into a folder emptied before it (untimed); prints each one's time
// and its ratio to the baseline's.
//
//   zip_unpack_bench [--files=N] [--depth=N] [--rounds=N]   (defaults 10000, 1000, 6)
#include <cstdio>
#include <string>

#include "base/archive.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t files_flag = 10'000, depth_flag = 1'000, rounds_flag = 6;

// A zip of the empty files 0 … FILES-1 in one folder DEPTH levels deep.
fs::path write_zip(const fs::path& path, uint64_t depth) {
  std::string folder = "Deep/";
  for (uint64_t i = 1; i < depth; ++i) folder += "a/";
  testing::ZipWriter zip;
  for (uint64_t i = 0; i < files_flag; ++i) zip.file(folder + std::to_string(i), "");
  return zip.write(path);
}

bench::Subject unpacking(std::string name, fs::path zip, fs::path out) {
  auto run = [zip, out] {
    if (Status unpacked = unzip_with_tar(zip, out); !unpacked) throw bench::BenchFailure(unpacked.error());
  };
  return {std::move(name), run, [out] { fs::remove_all(out); }};
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--files=", &files_flag}, {"--depth=", &depth_flag}, {"--rounds=", &rounds_flag}});
  testing::TempDir tmp;
  const std::string files = std::to_string(files_flag) + " files";
  auto timings = bench::alternate(
      {
          unpacking(files + " 1 deep (baseline)", write_zip(tmp / "shallow.zip", 1), tmp / "shallow"),
          unpacking(files + " " + std::to_string(depth_flag) + " deep", write_zip(tmp / "deep.zip", depth_flag),
                    tmp / "deep"),
      },
      static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag));
  bench::print_alternating("unzip_with_tar of empty files in one folder", timings);
  return 0;
}
