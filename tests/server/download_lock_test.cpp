// A download into a folder whose file system can't lock files (a home over
// NFS): it says so, with the folder named, rather than take a part file an
// earlier run left for one under way; the file already there is untouched.
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "server/api.hpp"
#include "support/api_agent.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using fakes::FakeResponse;
using fakes::FakeServer;
using testing::agent_for;
using testing::names_in;
using testing::read_file;
using testing::RefusedLocks;
using testing::TempDir;

TEST(DownloadLocks, AFolderThatCantLockSaysSo) {
  FakeServer server;
  server.answer("GET", "/files/7.bin", FakeResponse::bytes("new replay"));
  const std::string nfs = "this folder's file system can't lock files (Bad file descriptor (os error 9))";
  struct Case {
    const char* label;
    bool refused;
    bool leftover;  // a part file of an earlier run stands at the name
  } cases[] = {
      {"locks taken", false, false},
      {"locks taken, a leftover part file", false, true},
      {"a home over NFS", true, false},
      {"a home over NFS, a leftover part file", true, true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path replays = tmp.mkdir("replays");
    tmp.write("replays/7.bin", "old replay");
    if (c.leftover) tmp.write("replays/7.part", "left behind");
    std::optional<RefusedLocks> refused;
    if (c.refused) refused.emplace(RefusedLocks::Which::opened_for_reading, EBADF);
    auto sha = api_download(agent_for(server.url()), "/files/7.bin", std::nullopt, replays / "7.bin", nullptr,
                            DownloadCap{1 << 20});
    refused.reset();
    if (!c.refused) {
      ASSERT_TRUE(sha.ok()) << c.label << ": " << sha.error();
      EXPECT_EQ(read_file(replays / "7.bin"), "new replay") << c.label;
      EXPECT_EQ(names_in(replays), std::vector<std::string>{"7.bin"}) << c.label;
      continue;
    }
    ASSERT_FALSE(sha.ok()) << c.label;
    EXPECT_EQ(sha.error(), (replays / "7.part").string() + ": " + replays.string() + ": " + nfs) << c.label;
    EXPECT_EQ(read_file(replays / "7.bin"), "old replay") << c.label;
    std::vector<std::string> left = {"7.bin"};
    if (c.leftover) left.push_back("7.part");
    EXPECT_EQ(names_in(replays), left) << c.label;
  }
}

}  // namespace
}  // namespace tarn
