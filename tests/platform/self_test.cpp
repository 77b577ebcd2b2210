/*
 * Checks that a loaded library is looked up by its exact file name and comes back as an absolute
 * path to an existing file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/self.hpp"

namespace tarn::platform {
namespace {

TEST(Self, ALoadedLibraryIsFoundByItsFileName) {
  // Every program here runs with the C library loaded.
  const auto libc = loaded_library("libc.so.6");
  ASSERT_TRUE(libc.has_value());
  EXPECT_EQ(libc->filename(), "libc.so.6");
  EXPECT_TRUE(libc->is_absolute()) << *libc;
  EXPECT_TRUE(std::filesystem::exists(*libc)) << *libc;
}

TEST(Self, ALibraryNotLoadedIsNotFound) {
  // The start and the end of libc.so.6 stand here, so a partial match fails.
  for (const char* name : {"libnot-loaded-here.so.1", "libc.so", "c.so.6", ""}) {
    EXPECT_FALSE(loaded_library(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace tarn::platform
