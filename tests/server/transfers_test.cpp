// Downloads into a file and fetches of bytes: temporary name, SHA-256 while
// writing, progress, the length check, the chosen headers and the 64 MiB cap.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/update_signer.hpp"
#include "server/api.hpp"
#include "support/api_agent.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using fakes::FakeRawServer;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::RawReply;
using fakes::sha256_hex;
using testing::TempDir;
using testing::read_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::agent_for;

// Far above any file these tests send: the tests of caps name their own.
constexpr DownloadCap kRoomy{uint64_t{1} << 30};

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

struct Call {
  uint64_t received;
  std::optional<uint64_t> total;
};

TEST(Download, StoresHashesAndReportsProgress) {
  const std::string file = pattern_bytes(600 * 1024 + 17);
  FakeServer server;
  server.answer("GET", "/files/engine.zip", FakeResponse::bytes(file));
  FakeResponse chunked = FakeResponse::bytes(file);
  chunked.chunked = true;
  server.answer("GET", "/files/chunked.zip", chunked);
  TempDir tmp;

  for (const char* path : {"/files/engine.zip", "/files/chunked.zip"}) {
    bool announced = std::string_view(path) == "/files/engine.zip";
    fs::path destination = tmp / "new" / "deeper" / (std::string(path + 7));
    std::vector<Call> calls;
    auto sha = api_download(agent_for(server.url()), path, "tok", destination,
                            [&](uint64_t received, std::optional<uint64_t> total) { calls.push_back({received, total}); },
                            kRoomy);
    ASSERT_TRUE(sha.ok()) << path << ": " << sha.error();
    EXPECT_EQ(hex_lower(*sha), sha256_hex(file)) << path;
    EXPECT_EQ(read_file(destination), file) << path;
    EXPECT_FALSE(fs::exists(fs::path(destination).replace_extension("part"))) << path;
    ASSERT_FALSE(calls.empty()) << path;
    EXPECT_GT(calls.front().received, 0u) << path << ": the first call comes after the first piece";
    EXPECT_EQ(calls.back().received, file.size()) << path;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (i > 0) {
        EXPECT_GT(calls[i].received, calls[i - 1].received) << path;
      }
      EXPECT_EQ(calls[i].total, announced ? std::optional<uint64_t>(file.size()) : std::nullopt) << path;
    }
  }
  // Asked uncompressed, with the token.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.bearer(), "tok");
  }
}

TEST(Download, ACompressedAnswerIsStoredAsSent) {
  // A server that compresses anyway: the bytes stored are the bytes sent, so
  // the announced length still matches and the caller's hash check decides.
  const std::string file = pattern_bytes(4096);
  FakeServer server;
  FakeResponse gzip = FakeResponse::bytes(file);
  gzip.gzip = true;
  server.answer("GET", "/files/x.bin", gzip);
  TempDir tmp;
  auto sha = api_download(agent_for(server.url()), "/files/x.bin", std::nullopt, tmp / "x.bin", nullptr, kRoomy);
  ASSERT_TRUE(sha.ok()) << sha.error();
  EXPECT_EQ(read_file(tmp / "x.bin"), fakes::gzip_bytes(file));
}

// The open-file flags of every descriptor of this process that names FILE.
std::vector<unsigned long> descriptor_flags(const fs::path& file) {
  std::vector<unsigned long> flags;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || target != file) continue;
    std::string info = read_file(fs::path("/proc/self/fdinfo") / entry.path().filename());
    auto at = info.find("flags:");
    if (at != std::string::npos) flags.push_back(std::stoul(info.substr(at + 6), nullptr, 8));
  }
  return flags;
}

TEST(Download, TheTemporaryFileIsNotInheritedByChildPrograms) {
  // A program started while the download runs (an installer, a game) must not
  // keep the file open, or starting the finished file fails as busy.
  FakeServer server;
  server.answer("GET", "/files/setup.bin", FakeResponse::bytes(pattern_bytes(300 * 1024)));
  TempDir tmp;
  const fs::path part = fs::canonical(tmp.path()) / "setup.part";
  std::vector<unsigned long> seen;
  auto sha = api_download(agent_for(server.url()), "/files/setup.bin", std::nullopt, tmp / "setup.bin",
                          [&](uint64_t, std::optional<uint64_t>) {
                            for (unsigned long flags : descriptor_flags(part)) seen.push_back(flags);
                          },
                          kRoomy);
  ASSERT_TRUE(sha.ok()) << sha.error();
  ASSERT_FALSE(seen.empty()) << "the temporary file was open while the body arrived";
  constexpr unsigned long kCloseOnExec = 02000000;  // O_CLOEXEC as /proc shows it
  for (unsigned long flags : seen) EXPECT_NE(flags & kCloseOnExec, 0u) << std::oct << flags;
}

TEST(Download, FailuresLeaveTheDestinationAloneAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::string raw;     // the answer's bytes, from the raw peer
    std::string error;   // exact, or its start when it ends in "..."
    bool reset = false;  // the peer resets the connection after them
  };
  const Case cases[] = {
      {"no such file", fakes::raw_head("404 Not Found", {"Content-Length: 9"}) + "not found",
       "the server has no such file (404)"},
      {"short of its length", fakes::raw_head("200 OK", {"Content-Length: 100"}) + std::string(90, 'x'),
       "the download broke off (90 of 100 bytes)"},
      {"length with blanks and a plus", fakes::raw_head("200 OK", {"Content-Length:  +100 "}) + std::string(90, 'x'),
       "the download broke off (90 of 100 bytes)"},
      // Without an announced length only the transport knows the body was cut: never a whole file.
      {"chunked body cut off", fakes::raw_head("200 OK", {"Transfer-Encoding: chunked"}) + "a\r\n0123456789\r\n64\r\nabc",
       "the download broke off: ..."},
      {"reset without a length", fakes::raw_head("200 OK", {"Connection: close"}) + std::string(70'000, 'x'),
       "the download broke off: ...", true},
      {"reset short of its length", fakes::raw_head("200 OK", {"Content-Length: 100000"}) + std::string(70'000, 'x'),
       "the download broke off...", true},
  };
  for (const auto& c : cases) {
    FakeRawServer raw([&](const std::string&) {
      RawReply reply{c.raw};
      reply.reset = c.reset;
      return reply;
    });
    TempDir tmp;
    fs::path destination = tmp.write("maps/pack.tar.gz", "old contents");
    auto sha = api_download(agent_for(raw.url()), "/files/pack.tar.gz", std::nullopt, destination, nullptr, kRoomy);
    ASSERT_FALSE(sha.ok()) << c.name;
    if (c.error.ends_with("...")) {
      std::string_view start = std::string_view(c.error).substr(0, c.error.size() - 3);
      EXPECT_TRUE(sha.error().starts_with(start) && sha.error().size() > start.size()) << c.name << ": " << sha.error();
    } else {
      EXPECT_EQ(sha.error(), c.error) << c.name;
    }
    EXPECT_EQ(read_file(destination), "old contents") << c.name;
    // A later download starts afresh anyway: a partial file would only hold the disk.
    EXPECT_FALSE(fs::exists(tmp / "maps/pack.tar.part")) << c.name;
  }
}

// The ways a body without a length breaks off midway, from the shared fake
// server: each leaves neither a temporary file nor a changed destination.
TEST(Download, AResetOrAStallMidwayLeavesNothing) {
  const std::string file = pattern_bytes(3 << 20);
  constexpr uint64_t kMidway = 1 << 20;
  FakeServer server;
  server.answer("GET", "/files/reset.zip", FakeResponse::reset(file, kMidway));
  server.answer("GET", "/files/stalled.zip", FakeResponse::stalled(file, kMidway, 60s));  // ends with the server
  // A download of PATH that fails: its error and the bytes its progress
  // counted, once it is checked to have left nothing behind.
  auto broken_download = [&](const char* path, const ApiTimeouts& timeouts) {
    TempDir tmp;
    fs::path destination = tmp.write("pack.zip", "old contents");
    uint64_t seen = 0;
    auto sha = api_download(agent_for(server.url(), timeouts), path, std::nullopt, destination,
                            [&](uint64_t received, std::optional<uint64_t>) { seen = received; }, kRoomy);
    EXPECT_FALSE(sha.ok()) << path;
    EXPECT_EQ(read_file(destination), "old contents") << path;
    EXPECT_FALSE(fs::exists(tmp / "pack.part")) << path;
    return std::pair{sha.ok() ? std::string() : sha.error(), seen};
  };

  auto [reset_error, reset_seen] = broken_download("/files/reset.zip", ApiTimeouts{});
  EXPECT_TRUE(reset_error.starts_with("the download broke off: ")) << reset_error;
  EXPECT_LE(reset_seen, kMidway) << "a reset may drop what was still on its way";

  // Only the read bound tells a stall, and it bounds the wait for the head and
  // every piece before the stall too: on a busy machine one of those can come
  // later than a short bound, which is no stall midway. Such a try is made
  // again with a longer bound until the download reaches the stall.
  for (const auto& bound : testing::kGrowingBounds) {
    ApiTimeouts quick;
    quick.read = bound.bound;
    auto [error, seen] = broken_download("/files/stalled.zip", quick);
    if (seen < kMidway && !testing::is_last_bound(bound)) continue;
    EXPECT_TRUE(error.starts_with(std::string("the download broke off: timed out: nothing came from the server for ") +
                                  bound.told))
        << error;
    EXPECT_EQ(seen, kMidway) << "it broke off where the server did";
    break;
  }
}

TEST(Download, AFullDiskLeavesNothing) {
  testing::SmallDisk disk(256 * 1024);
  FakeServer server;
  server.answer("GET", "/files/sized.zip", FakeResponse::bytes(pattern_bytes(1 << 20)));
  FakeResponse unsized = FakeResponse::bytes(pattern_bytes(1 << 20));
  unsized.unsized = true;
  server.answer("GET", "/files/unsized.zip", unsized);
  const std::string why = disk.mounted() ? "No space left on device (os error 28)" : "File too large (os error 27)";
  for (const char* path : {"/files/sized.zip", "/files/unsized.zip"}) {
    auto sha = api_download(agent_for(server.url()), path, std::nullopt, disk / "big.zip", nullptr, kRoomy);
    ASSERT_FALSE(sha.ok()) << path;
    EXPECT_EQ(sha.error(), (disk / "big.part").string() + ": " + why) << path;
    EXPECT_FALSE(fs::exists(disk / "big.part")) << path << ": the disk is not left full";
    EXPECT_FALSE(fs::exists(disk / "big.zip")) << path;
  }
}

TEST(Download, UnwritablePlaceNamesThePath) {
  FakeServer server;
  server.answer("GET", "/files/a.zip", FakeResponse::bytes("abc"));
  TempDir tmp;
  fs::path blocker = tmp.write("blocker", "a file where a folder should be");
  auto sha =
      api_download(agent_for(server.url()), "/files/a.zip", std::nullopt, blocker / "sub" / "a.zip", nullptr, kRoomy);
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.error(),
            "Could not make " + (blocker / "sub").string() + ": " + blocker.string() + " is in the way: it isn't a folder");
}

// A link planted at the temporary name (a vault map's "vault-5.part"): its
// target is never written or cut short, whether the download ends whole or
// breaks off, and a file an earlier download left there is simply replaced.
TEST(Download, NothingFoundAtTheTemporaryNameIsWrittenThrough) {
  const std::string file = pattern_bytes(100 * 1024);
  FakeServer server;
  server.answer("GET", "/files/whole.zip", FakeResponse::bytes(file));
  server.answer("GET", "/files/short.zip", FakeResponse::announcing(200 * 1024, "cut"));
  enum Found { SymbolicLink, HardLink, LeftOver };
  struct Case {
    const char* label;
    Found found;
    const char* path;
    std::string error;  // "" for a whole download
  } cases[] = {
      {"a symbolic link, whole", SymbolicLink, "/files/whole.zip", ""},
      {"a symbolic link, broken off", SymbolicLink, "/files/short.zip", "the download broke off (3 of 204800 bytes)"},
      {"a hard link, whole", HardLink, "/files/whole.zip", ""},
      {"a hard link, broken off", HardLink, "/files/short.zip", "the download broke off (3 of 204800 bytes)"},
      {"a left-over file, whole", LeftOver, "/files/whole.zip", ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string own = "the player's own file";
    const fs::path victim = tmp.write("elsewhere/notes.txt", own);
    const fs::path destination = tmp.write("maps/vault-5.zip", "old contents");
    const fs::path part = tmp / "maps/vault-5.part";
    if (c.found == SymbolicLink) fs::create_symlink(victim, part);
    if (c.found == HardLink) fs::create_hard_link(victim, part);
    if (c.found == LeftOver) tmp.write("maps/vault-5.part", "half of an earlier download");
    auto sha = api_download(agent_for(server.url()), c.path, std::nullopt, destination, nullptr, kRoomy);
    EXPECT_EQ(read_file(victim), own) << c.label;
    EXPECT_EQ(fs::hard_link_count(victim), 1u) << c.label;
    EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << c.label;
    if (c.error.empty()) {
      ASSERT_TRUE(sha.ok()) << c.label << ": " << sha.error();
      EXPECT_EQ(read_file(destination), file) << c.label;
      EXPECT_FALSE(fs::is_symlink(destination)) << c.label;
    } else {
      ASSERT_FALSE(sha.ok()) << c.label;
      EXPECT_EQ(sha.error(), c.error) << c.label;
      EXPECT_EQ(read_file(destination), "old contents") << c.label;
    }
  }
}

// Two downloads of one file at once (the window and the command runner on one
// project): the one that finds the temporary file taken says so at once, the
// other ends with its whole file in place, and the name is free afterwards.
TEST(Download, TwoDownloadsOfOneFileAtOnce) {
  const std::string file = pattern_bytes(300 * 1024);
  FakeServer server;
  server.answer("GET", "/files/held.zip", FakeResponse::held(file, 64 * 1024));
  server.answer("GET", "/files/quick.zip", FakeResponse::bytes(file));
  TempDir tmp;
  const fs::path destination = tmp / "replays/vault-5.zip";
  const fs::path part = tmp / "replays/vault-5.part";
  std::atomic<bool> writing{false};
  std::optional<Result<Sha256>> first;
  std::thread first_download([&] {
    first = api_download(agent_for(server.url()), "/files/held.zip", std::nullopt, destination,
                         [&](uint64_t, std::optional<uint64_t>) { writing = true; }, kRoomy);
  });
  const bool started = testing::wait_until([&] { return writing.load(); }, 20s) && server.wait_for_holds(1, 20s);
  Result<Sha256> second = Result<Sha256>::failure("not run");
  if (started) {
    second = api_download(agent_for(server.url()), "/files/quick.zip", std::nullopt, destination, nullptr, kRoomy);
  }
  server.release();
  first_download.join();
  ASSERT_TRUE(started) << "the first download never got under way";
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), part.string() + ": another download of this file is under way");
  ASSERT_TRUE(first->ok()) << first->error();
  EXPECT_EQ(hex_lower(first->value()), sha256_hex(file));
  EXPECT_EQ(read_file(destination), file);
  EXPECT_FALSE(fs::exists(part));

  auto third = api_download(agent_for(server.url()), "/files/quick.zip", std::nullopt, destination, nullptr, kRoomy);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(read_file(destination), file);
}

// Many at once, each started as it comes: every success leaves the whole file
// in place, every failure says the file was taken, and no name is left behind.
TEST(Download, ManyDownloadsOfOneFileEachEndWholeOrSayWhy) {
  const std::string file = pattern_bytes(200 * 1024);
  FakeServer server;
  server.answer("GET", "/files/replay.bin", FakeResponse::stalled(file, 64 * 1024, 50ms));
  TempDir tmp;
  const fs::path destination = tmp / "replays/7.bin";
  constexpr int kDownloads = 6;
  std::vector<std::optional<Result<Sha256>>> results(kDownloads);
  std::vector<std::string> found(kDownloads);  // the destination's contents as each success returned
  std::vector<std::thread> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    downloads.emplace_back([&, i] {
      results[i] = api_download(agent_for(server.url()), "/files/replay.bin", std::nullopt, destination, nullptr,
                                kRoomy);
      if (results[i]->ok()) found[i] = read_file(destination);
    });
  }
  for (auto& download : downloads) download.join();
  int whole = 0;
  for (int i = 0; i < kDownloads; ++i) {
    if (results[i]->ok()) {
      ++whole;
      EXPECT_EQ(found[i].size(), file.size()) << i;
      EXPECT_TRUE(found[i] == file) << i;
    } else {
      EXPECT_EQ(results[i]->error(), (tmp / "replays/7.part").string() + ": another download of this file is under way")
          << i;
    }
  }
  EXPECT_GE(whole, 1);
  EXPECT_EQ(read_file(destination), file);
  EXPECT_FALSE(fs::exists(tmp / "replays/7.part"));
}

TEST(GetBytes, BodyAndChosenHeaders) {
  FakeServer server;
  FakeResponse live = FakeResponse::bytes(std::string("\x00\x01replay", 8));
  live.headers = {{"X-Live-Total", "  4096 "},
                  {"x-live-ended", "tab\there"},
                  {"x-live-sender", "caf\xC3\xA9"},
                  {"x-live-total", "second"}};
  server.answer("GET", "/api/v1/live/7", live);
  server.answer("GET", "/api/v1/live/gone", FakeResponse::error(404, "That game is over."));
  server.answer("GET", "/api/v1/live/html", FakeResponse::text(500, "<html/>"));
  ApiAgent agent = agent_for(server.url());

  std::vector<std::string> names = {"x-live-total", "x-live-ended", "x-live-sender", "x-missing"};
  auto answer = api_get_bytes(agent, "/api/v1/live/7", "tok", names);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->body, std::string("\x00\x01replay", 8));
  ASSERT_EQ(answer->headers.size(), 4u);
  EXPECT_EQ(answer->headers[0], "4096");
  EXPECT_EQ(answer->headers[1], "tab\there");
  EXPECT_EQ(answer->headers[2], std::nullopt) << "not printable ASCII";
  EXPECT_EQ(answer->headers[3], std::nullopt);
  EXPECT_EQ(server.requests().back().bearer(), "tok");

  auto none = api_get_bytes(agent, "/api/v1/live/7", std::nullopt, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->headers.empty());

  auto gone = api_get_bytes(agent, "/api/v1/live/gone", std::nullopt, names);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "That game is over.");
  auto html = api_get_bytes(agent, "/api/v1/live/html", std::nullopt, names);
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error(), "the server answered 500");
}

TEST(GetBytes, LargerThan64MiBFailsInsteadOfBeingCut) {
  FakeServer server;
  FakeResponse chunked = FakeResponse::bytes(std::string(kBytesCap + 1, 'x'));
  chunked.chunked = true;  // no announced length: the cap is met while reading
  server.answer("GET", "/huge", std::move(chunked));
  FakeRawServer announced([](const std::string&) {
    // Held open until the client gives up, however long a busy machine takes to read the head.
    return RawReply{fakes::raw_head("200 OK", {"Content-Length: 67108865"}) + "xxxx", 60s};
  });
  FakeResponse exact = FakeResponse::bytes(std::string(1 << 20, 'y'));
  server.answer("GET", "/fits", exact);

  for (const std::string& url : {server.url() + "/huge", announced.url() + "/huge"}) {
    auto agent = agent_for(url.substr(0, url.rfind('/')));
    auto result = api_get_bytes(agent, "/huge", std::nullopt, {});
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "the server's answer is larger than 64 MiB") << url;
  }
  auto fits = api_get_bytes(agent_for(server.url()), "/fits", std::nullopt, {});
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->body.size(), 1u << 20);
}

TEST(GetBytes, BodyThatBreaksOff) {
  FakeRawServer raw([](const std::string&) { return RawReply{fakes::raw_head("200 OK", {"Content-Length: 50"}) + "abc"}; });
  auto result = api_get_bytes(agent_for(raw.url()), "/x", std::nullopt, {});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("the download broke off: ")) << result.error();
}

}  // namespace
}  // namespace tarn
