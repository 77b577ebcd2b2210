// Verified downloads against the plain tools they are built from.
//
//   hashing:  file_sha256 over a big file (in the page cache), against
//             "openssl dgst -sha256" on the same file: the same library's
//             code with the processor's SHA instructions, unlike sha256sum;
//   pipeline: fetch_and_unpack of a zip served over HTTPS on loopback (the
//             shared fake server), against curl, "openssl dgst -sha256" and
//             bsdtar run one after the other on the same archive.
//
// Baseline and subject run in rounds after a discarded one, every other
// round in reverse order; each pair prints its medians by order and over all
// rounds, spreads and its ratio to the baseline of the same run.
// A failed run fails the program. Sizes:
//   download_bench [--hash-mib=N] [--archive-mib=N] [--rounds=N]
// (defaults 256, 64 and 6; the usual check runs 1024 and 500).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "bench_support.hpp"
#include "content/download.hpp"
#include "fakes/fake_server.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t hash_mib = 256;
uint64_t archive_mib = 64;
uint64_t rounds_flag = 6;

struct Setup {
  testing::TempDir tmp;
  fs::path big_file;
  fs::path project;
  std::string archive_bytes;
  std::string sha256;
  std::unique_ptr<fakes::FakeServer> server;
  std::vector<std::pair<std::string, std::string>> curl_env;
  DownloadPlan plan;
};
Setup* setup = nullptr;

// Bytes that neither compress nor repeat, written in 1 MiB pieces.
void write_noise(const fs::path& file, uint64_t mib, uint64_t seed) {
  std::ofstream out(file, std::ios::binary);
  std::string piece(1 << 20, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t m = 0; m < mib; ++m) {
    bench::fill_noise(piece, x);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

// Runs PROGRAM; one that cannot start or ends badly fails the benchmark.
platform::RunResult run(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
  platform::RunOptions options;
  options.extra_env = env;
  auto result = platform::run_quiet(program, args, options);
  if (!result.started || result.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s%s\n", program.c_str(), result.start_error.c_str(), result.err.c_str());
    std::abort();
  }
  return result;
}

void make_setup(Setup& s) {
  s.big_file = s.tmp / "big.bin";
  write_noise(s.big_file, hash_mib, 1);

  // An engine archive of eight stored files.
  fs::path content = s.tmp / "content/bin";
  fs::create_directories(content);
  for (int i = 0; i < 8; ++i) {
    write_noise(content / ("part-" + std::to_string(i) + ".pak"), std::max<uint64_t>(1, archive_mib / 8), 10 + i);
  }
  fs::path zip = s.tmp / "engine.zip";
  run("bsdtar", {"--options", "zip:compression=store", "-a", "-cf", zip.string(), "-C", (s.tmp / "content").string(),
                 "bin"});
  s.archive_bytes = testing::read_file(zip);
  s.sha256 = file_sha256(zip).value_or("");

  s.server = std::make_unique<fakes::FakeServer>(fakes::FakeServer::Https);
  s.server->answer("GET", "/files/engine.zip", fakes::FakeResponse::bytes(s.archive_bytes));
  s.curl_env = {{"CURL_CA_BUNDLE", s.tmp.write("ca.pem", fakes::server_certificate().cert_pem).string()}};

  s.project = s.tmp.make_project("project");
  Json manifest = {{"name", "Bench"},
                   {"source",
                    {{"kind", "zip"},
                     {"folder", "{project}/engines/bench"},
                     {"url", s.server->url() + "/files/engine.zip"},
                     {"sha256", s.sha256},
                     {"bytes", s.archive_bytes.size()}}}};
  auto plan = plan_download(base_launch_paths(s.project), manifest);
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().c_str());
    std::abort();
  }
  s.plan = plan.value();
}

void openssl_sha256() {
  std::string out = run("openssl", {"dgst", "-sha256", "-r", setup->big_file.string()}).out;
  if (out.size() < 64) throw bench::BenchFailure("openssl printed no digest");
}

void our_sha256() {
  if (!file_sha256(setup->big_file)) throw bench::BenchFailure("file_sha256 could not read the file");
}

fs::path plain_work() { return setup->tmp / "plain"; }

void plain_tools() {
  const fs::path work = plain_work();
  run("curl", {"-L", "--fail", "--silent", "--show-error", "-o", (work / "engine.zip").string(),
                       setup->server->url() + "/files/engine.zip"},
              setup->curl_env);
  // The hash tool as fast as the launcher's own hash, so the pipelines differ in how they are put together.
  if (run("openssl", {"dgst", "-sha256", "-r", (work / "engine.zip").string()}).out.substr(0, 64) != setup->sha256) {
    throw bench::BenchFailure("openssl gave another digest");
  }
  run("bsdtar", {"-xf", (work / "engine.zip").string(), "-C", (work / "out").string()});
}

void fetch_and_unpack_once() {
  FetchTools tools;
  tools.downloader.env = setup->curl_env;
  auto done = fetch_and_unpack("Bench", setup->plan, tools);
  if (!done || !done.value()) throw bench::BenchFailure("fetch: " + (done ? std::string("nothing done") : done.error()));
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv,
                         {{"--hash-mib=", &hash_mib}, {"--archive-mib=", &archive_mib}, {"--rounds=", &rounds_flag}});
  if (hash_mib == 0) hash_mib = 1;
  if (archive_mib == 0) archive_mib = 1;
  std::fprintf(stderr, "Writing a %llu MiB file and a %llu MiB archive...\n",
               static_cast<unsigned long long>(hash_mib), static_cast<unsigned long long>(archive_mib));
  Setup made;
  make_setup(made);
  setup = &made;

  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  // The file is read once before the rounds, so both sides hash it from the page cache.
  our_sha256();
  auto hashing = bench::alternate({{"openssl dgst -sha256 (baseline)", openssl_sha256}, {"file_sha256", our_sha256}},
                                  rounds);
  bench::print_alternating("hashing", hashing);
  double mib = static_cast<double>(hash_mib);
  std::printf("throughput: openssl %.0f MiB/s, file_sha256 %.0f MiB/s, ours/openssl %.2f\n", mib / hashing[0].median,
              mib / hashing[1].median, hashing[0].median / hashing[1].median);

  auto pipeline = bench::alternate(
      {{"curl + openssl dgst + bsdtar (baseline)", plain_tools,
        [] {
          fs::remove_all(plain_work());
          fs::create_directories(plain_work() / "out");
        }},
       {"fetch_and_unpack", fetch_and_unpack_once, [] { fs::remove_all(setup->plan.folder); }}},  // no kept archive
      rounds);
  bench::print_alternating("download-verify-unpack", pipeline);
  return 0;
}
