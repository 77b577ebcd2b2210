// The server client against a bare libcurl transfer of the same bytes.
//
//   download: api_download over pinned HTTPS on loopback (the shared fake
//             server), against one plain curl_easy_perform that writes the
//             body to a file and hashes it with SHA-256 as it arrives;
//   bytes:    api_get_bytes of the same file, against curl_easy_perform into memory.
//
// Each pair runs in alternating rounds and prints its ratio to the baseline: the
// client's per-wait time-outs, redirect handling and pin check should cost
// next to nothing.
//   server_client_bench [--mib=N] [--rounds=N]   (default 48 MiB, at most 64; 6 rounds)
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "fakes/fake_server.hpp"
#include "server/api.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn;

uint64_t mib = 48;
uint64_t rounds_flag = 6;

struct Setup {
  testing::TempDir tmp;
  std::string bytes;
  std::unique_ptr<fakes::FakeServer> server;
  ApiAgent agent;
};
Setup* setup = nullptr;

std::string noise(uint64_t size) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  bench::fill_noise(out, x);
  return out;
}

struct PlainSink {
  std::FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  std::string* memory = nullptr;
};

size_t plain_write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PlainSink*>(user);
  size_t n = size * count;
  if (sink->memory != nullptr) {
    sink->memory->append(data, n);
    return n;
  }
  EVP_DigestUpdate(sink->digest, data, n);
  return std::fwrite(data, 1, n, sink->file);
}

// The baseline: one transfer with curl's defaults, TLS checks off (loopback, self-signed).
bool plain_curl(const std::string& url, PlainSink& sink) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, plain_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return code == CURLE_OK;
}

void plain_curl_download() {
  fs::path file = setup->tmp / "plain.bin";
  PlainSink sink;
  sink.file = std::fopen(file.c_str(), "wb");
  sink.digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sink.digest, EVP_sha256(), nullptr);
  bool ok = plain_curl(setup->server->url() + "/files/big.bin", sink);
  unsigned char out[32];
  EVP_DigestFinal_ex(sink.digest, out, nullptr);
  EVP_MD_CTX_free(sink.digest);
  std::fclose(sink.file);
  if (!ok) throw bench::BenchFailure("plain curl download failed");
}

void api_download_file() {
  auto sha = api_download(setup->agent, "/files/big.bin", std::nullopt, setup->tmp / "ours.bin", nullptr,
                          DownloadCap{uint64_t{1} << 30});
  if (!sha.ok()) throw bench::BenchFailure("api_download: " + sha.error());
}

void plain_curl_bytes() {
  std::string body;
  PlainSink sink;
  sink.memory = &body;
  if (!plain_curl(setup->server->url() + "/files/big.bin", sink) || body.size() != setup->bytes.size()) {
    throw bench::BenchFailure("plain curl into memory failed");
  }
}

void api_bytes() {
  auto answer = api_get_bytes(setup->agent, "/files/big.bin", std::nullopt, {});
  if (!answer.ok()) throw bench::BenchFailure("api_get_bytes: " + answer.error());
}

}  // namespace

int main(int argc, char** argv) {
  bench::take_size_flags(argc, argv, {{"--mib=", &mib}, {"--rounds=", &rounds_flag}});
  if (mib == 0 || mib > 64) mib = 48;
  Setup made;
  setup = &made;
  made.bytes = noise(mib << 20);
  made.server = std::make_unique<fakes::FakeServer>(fakes::FakeServer::Https);
  made.server->answer("GET", "/files/big.bin", fakes::FakeResponse::bytes(made.bytes));
  auto agent = api_agent(made.server->url(), made.server->pin());
  if (!agent.ok()) {
    std::fprintf(stderr, "agent: %s\n", agent.error().c_str());
    return 1;
  }
  made.agent = agent.value();

  const int rounds = static_cast<int>(rounds_flag == 0 ? 1 : rounds_flag);
  char title[64];
  std::snprintf(title, sizeof title, "download of %llu MiB", static_cast<unsigned long long>(mib));
  bench::print_alternating(title,
                           bench::alternate({{"plain curl + SHA-256 to a file (baseline)", plain_curl_download},
                                             {"api_download", api_download_file}},
                                            rounds));
  std::snprintf(title, sizeof title, "bytes of %llu MiB", static_cast<unsigned long long>(mib));
  bench::print_alternating(
      title, bench::alternate({{"plain curl into memory (baseline)", plain_curl_bytes}, {"api_get_bytes", api_bytes}}, rounds));
  return 0;
}
