// The installer's sealed copy: read once, changed by nobody after, and what
// starts, with the launcher's own rights.
#include "platform/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string bytes_of(const SealedProgram& program) {
  std::string bytes;
  EXPECT_TRUE(program.read([&](std::string_view piece) {
    bytes.append(piece);
    return true;
  }));
  return bytes;
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// FILE's text once it is there, or nothing within the deadline.
std::optional<std::string> wait_for_file(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) return file_text(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(SealedProgram, HoldsTheBytesReadWhateverTheFileBecomesAfter) {
  const std::string original(3 << 20, 'a');  // more than one piece of the copy
  struct Case {
    const char* what;
    void (*change)(const fs::path& file);
  };
  const Case cases[] = {
      {"written over in place", [](const fs::path& file) { std::ofstream(file, std::ios::binary) << "other"; }},
      {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }},
      {"cut short", [](const fs::path& file) { fs::resize_file(file, 1); }},
      {"another renamed over it",
       [](const fs::path& file) {
         std::ofstream(file.string() + ".new", std::ios::binary) << "other";
         fs::rename(file.string() + ".new", file);
       }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path file = tmp.write("setup", original);
    SealResult sealed = seal_program(file, original.size());
    ASSERT_TRUE(sealed.program) << sealed.failure.reason;
    c.change(file);
    EXPECT_EQ(sealed.program->size(), original.size());
    EXPECT_EQ(bytes_of(*sealed.program), original);
    // Nobody writes to the copy, this process neither.
    EXPECT_EQ(::write(sealed.program->fd(), "x", 1), -1);
    EXPECT_EQ(::ftruncate(sealed.program->fd(), 0), -1);
  }
}

TEST(SealedProgram, TakesOnlyARegularFileAndNoMoreThanOneBytePastTheLimit) {
  TempDir tmp;
  const fs::path file = tmp.write("setup", "0123456789");
  SealResult larger = seal_program(file, 4);
  ASSERT_TRUE(larger.program) << larger.failure.reason;
  EXPECT_EQ(bytes_of(*larger.program), "01234");

  fs::create_symlink(file, tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  tmp.mkdir("folder");
  for (const char* name : {"link", "fifo", "folder", "missing"}) {
    SealResult refused = seal_program(tmp / name, 100);
    EXPECT_FALSE(refused.program) << name;
    EXPECT_TRUE(refused.failure.file_unreadable) << name;
    EXPECT_FALSE(refused.failure.reason.empty()) << name;
  }
}

// A script (started through its interpreter) records whose rights it has;
// the file it was read from is gone before it starts. The launcher root
// runs for itself starts it as root; the launcher that runs as the player
// (root over their project starts it again as them) starts it as them.
TEST(StartInstaller, StartsTheSealedCopyWithTheLaunchersRights) {
  struct Case {
    const char* what;
    bool as_player;
  };
  const Case cases[] = {{"the launcher of the user it runs as", false}, {"the launcher run as the player", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_player && ::geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
    TempDir tmp;
    const fs::path folder = tmp.mkdir("downloads");
    if (c.as_player) testing::hand_to_nobody(tmp.path());
    const fs::path file = tmp.write("downloads/setup", "#!/bin/sh\n{ id -u; id -g; echo \"$@\"; } > \"$1.part\" && "
                                                       "mv \"$1.part\" \"$1\"\n");
    const fs::path record = folder / "record";

    // What the launcher does: seal, drop the file, start the copy. The
    // answer is "started", or why not.
    auto start = [&]() -> std::string {
      SealResult sealed = seal_program(file, 1 << 20);
      if (!sealed.program) return "not sealed: " + sealed.failure.reason;
      fs::remove(file);
      auto refused = start_installer(*sealed.program, file, {record.string(), "/P"});
      return refused ? *refused : "started";
    };
    EXPECT_EQ(c.as_player ? testing::as_nobody(start) : start(), "started");
    EXPECT_FALSE(fs::exists(file));

    const uint32_t uid = c.as_player ? testing::kNobody : ::geteuid();
    const uint32_t gid = c.as_player ? testing::kNoGroup : ::getegid();
    EXPECT_EQ(wait_for_file(record),
              std::to_string(uid) + "\n" + std::to_string(gid) + "\n" + record.string() + " /P\n");
  }
}

TEST(StartInstaller, WhatIsNoProgramSaysWhy) {
  TempDir tmp;
  const fs::path file = tmp.write("setup", "not a program at all");
  SealResult sealed = seal_program(file, 100);
  ASSERT_TRUE(sealed.program) << sealed.failure.reason;
  EXPECT_EQ(start_installer(*sealed.program, file, {}), "Exec format error (os error 8)");
}

}  // namespace
}  // namespace tarn::platform
