// The one check of a replay file that Watch and Rehost share: the check of a
// file's first part (the launch's) refuses exactly what the check of the
// whole file (replay_setup's) refuses, in the same words.
#include "replay_format/replay_file.hpp"

#include <gtest/gtest.h>

#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::LuaValue;
using testing::ReplayWriter;

constexpr size_t kMiB = size_t{1} << 20;

std::string refusal(const std::string& clause) { return "That file isn't a replay you can open: " + clause + "."; }

TEST(ReplayFile, TheFirstPartsCheckRefusesWhatTheWholeFilesDoesInItsWords) {
  testing::TempDir tmp;
  ReplayWriter good;
  good.body = {testing::ReplayRecord::tick(600)};
  ReplayWriter long_header;  // a header that ends past the first part
  long_header.scenario.value = LuaValue::table({{"Options", LuaValue::table({{"Note", std::string(3 * kMiB / 2, 'n')}})}});
  ReplayWriter cut_late;  // a mods section that claims more than the file holds, past the first part
  cut_late.mods.declared_length = 3 * kMiB;
  std::string cut_late_bytes = cut_late.header_bytes() + std::string(2 * kMiB, 'x');

  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    std::optional<std::string> error;  // none: accepted
  } cases[] = {
      {"a replay", good.bytes(), std::nullopt},
      {"a header longer than the first part", long_header.bytes(), std::nullopt},
      {"no bytes", std::string(), refusal("no end to the text at byte 0")},
      {"random bytes", std::string("\x93\x1f\xd0\x00\x7b\xee", 6), refusal("not a Durnmarch replay")},
      {"2 MiB without a NUL", std::string(2 * kMiB, 'V'), refusal("no end to the text at byte 0")},
      {"a section past the end of 2 MiB", cut_late_bytes,
       refusal("the replay ends at byte " + std::to_string(cut_late_bytes.size()) + " (truncated)")},
      {"a header cut in its mods section", good.bytes().substr(0, 78), refusal("the replay ends at byte 78 (truncated)")},
      {"no file", std::nullopt, "shown: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = c.bytes ? tmp.write("r.VLDMReplay", *c.bytes) : tmp / "none.VLDMReplay";
    Status first_part = check_replay_file(file, "shown");
    Result<std::string> whole = read_checked_replay(file, "shown");
    if (!c.error) {
      EXPECT_TRUE(first_part) << first_part.error();
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(*whole, *c.bytes);
    } else {
      ASSERT_FALSE(first_part);
      ASSERT_FALSE(whole);
      EXPECT_EQ(first_part.error(), *c.error);
      EXPECT_EQ(whole.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace tarn
