// A mod install into a mods folder whose file system can't lock files (a
// home over NFS): the player is told so, with the folder named, and nothing
// is left in the mods folder; a held claim still passes for held.
#include <gtest/gtest.h>

#include "catalog/mod_install.hpp"
#include "catalog/zip_staging.hpp"
#include "mod_fixtures.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::mod_info;
using testing::names_in;
using testing::RefusedLocks;
using testing::TempDir;

TEST(StagingLocks, AModsFolderThatCantLockSaysSo) {
  struct Case {
    const char* label;
    std::optional<int> refused;  // the error of every refused lock, on descriptors opened for reading
    std::string answer_end;      // after "{the staging folder}: ", or the whole answer
  } cases[] = {
      {"locks taken", std::nullopt, R"({"folder":"MyMod","name":"MyMod"})"},
      {"a home over NFS", EBADF, "this folder's file system can't lock files (Bad file descriptor (os error 9))"},
      {"no locks available", ENOLCK, "this folder's file system can't lock files (No locks available (os error 37))"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path mods = dir.mkdir("docs/mods");
    const fs::path source = dir.write("drop/MyMod/mod_info.lua", mod_info("my")).parent_path();
    std::optional<RefusedLocks> refused;
    if (c.refused) refused.emplace(RefusedLocks::Which::opened_for_reading, *c.refused);
    Outcome answer = install_mod(source.string(), mods, {});
    refused.reset();
    if (!c.refused) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.message();
      EXPECT_EQ(answer.value().dump(), c.answer_end) << c.label;
      EXPECT_EQ(names_in(mods), std::vector<std::string>{"MyMod"}) << c.label;
      continue;
    }
    ASSERT_FALSE(answer.ok()) << c.label;
    // Named by its staging folder, which the clean-up of a later staging would know.
    const std::string& text = answer.message();
    EXPECT_TRUE(text.starts_with(mods.string() + "/.")) << c.label << ": " << text;
    EXPECT_TRUE(text.ends_with(": " + c.answer_end)) << c.label << ": " << text;
    EXPECT_EQ(names_in(mods), std::vector<std::string>{}) << c.label;
  }
}

}  // namespace
}  // namespace tarn
