/*
 * Builds a small folder with a file, a subfolder, a working link and a broken one, then checks
 * what folder_entries_with_facts reports for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_facts.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;

// A listing gives each entry's own facts: files with their size and time,
// links followed, a folder not regular, a broken link without facts.
TEST(FolderEntries, EachEntryComesWithTheFactsOfWhatItNames) {
  testing::TempDir tmp;
  tmp.write("logs/a.log", "12345");
  tmp.write("logs/sub/x", "");
  fs::create_symlink(tmp.path() / "logs" / "a.log", tmp.path() / "logs" / "link.log");
  fs::create_symlink(tmp.path() / "logs" / "gone", tmp.path() / "logs" / "broken.log");
  const auto stamp = fs::last_write_time(tmp.path() / "logs" / "a.log");

  auto entries = folder_entries_with_facts(tmp.path() / "logs");
  ASSERT_TRUE(entries);
  auto find = [&](const char* name) {
    // Entries are looked up by name, so the test doesn't depend on the listing's order.
    auto it = std::find_if(entries->begin(), entries->end(), [&](const FolderEntry& e) { return e.name == name; });
    return it == entries->end() ? nullptr : &*it;
  };
  // The file, the subfolder and both links make four; sub/x isn't counted, as the listing stays on
  // one level.
  ASSERT_EQ(entries->size(), 4u);
  for (const char* name : {"a.log", "link.log"}) {
    const FolderEntry* entry = find(name);
    ASSERT_TRUE(entry && entry->facts) << name;
    EXPECT_TRUE(entry->facts->regular);
    EXPECT_EQ(entry->facts->size, 5u);
    EXPECT_EQ(entry->facts->modified, stamp);
  }
  ASSERT_TRUE(find("sub") && find("sub")->facts);
  EXPECT_FALSE(find("sub")->facts->regular);
  ASSERT_TRUE(find("broken.log"));
  // The broken link is still listed, only its facts are empty.
  EXPECT_FALSE(find("broken.log")->facts);

  // A missing folder gives no listing at all, which differs from an empty one.
  EXPECT_FALSE(folder_entries_with_facts(tmp.path() / "missing"));
}

}  // namespace
}  // namespace tarn::platform
