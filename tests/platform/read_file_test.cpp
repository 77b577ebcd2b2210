#include "platform/read_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

// Bytes that differ from their neighbours, so a read at the wrong offset shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// What a read holds on to beyond its bytes: nothing past the string's own small room.
void expect_no_spare_room(const BoundedRead& read) {
  EXPECT_LE(read.bytes.capacity(), std::max(read.bytes.size(), std::string().capacity()));
}

// Sizes at the edges of the read: empty, one byte, around 4 KiB and 64 KiB
// steps, and a file exactly at, just under and just over its cap.
TEST(ReadRegularFile, GivesEveryByteAndKeepsNoSpareRoom) {
  struct Case {
    size_t size;
    uint64_t cap;
    ReadPart part;
    bool refused;
    size_t kept_from;  // the first byte given back
    size_t kept;       // how many
  };
  const Case cases[] = {
      {0, 1024, ReadPart::whole, false, 0, 0},
      {1, 1024, ReadPart::whole, false, 0, 1},
      {170, 1024, ReadPart::whole, false, 0, 170},
      {4095, 1 << 20, ReadPart::whole, false, 0, 4095},
      {4096, 1 << 20, ReadPart::whole, false, 0, 4096},
      {4097, 1 << 20, ReadPart::whole, false, 0, 4097},
      {65535, 1 << 20, ReadPart::whole, false, 0, 65535},
      {65536, 1 << 20, ReadPart::whole, false, 0, 65536},
      {65537, 1 << 20, ReadPart::whole, false, 0, 65537},
      {131073, 1 << 20, ReadPart::whole, false, 0, 131073},
      {1000, 1000, ReadPart::whole, false, 0, 1000},
      {999, 1000, ReadPart::whole, false, 0, 999},
      {1001, 1000, ReadPart::whole, true, 0, 0},
      {65537, 65536, ReadPart::head, false, 0, 65536},
      {65537, 65536, ReadPart::tail, false, 1, 65536},
      {100, 65536, ReadPart::tail, false, 0, 100},
      {0, 10, ReadPart::tail, false, 0, 0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " cap " + std::to_string(c.cap) + " part " +
                 std::to_string(static_cast<int>(c.part)));
    const std::string bytes = pattern(c.size);
    BoundedRead read = read_regular_file(dir.write("f" + std::to_string(c.size), bytes), c.cap, c.part);
    EXPECT_EQ(read.size, c.size);
    if (c.refused) {
      EXPECT_EQ(read.refusal, ReadRefusal::too_large);
      EXPECT_TRUE(read.bytes.empty());
    } else {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.bytes, bytes.substr(c.kept_from, c.kept));
    }
    expect_no_spare_room(read);
  }
}

// A file that states no size (the system's own text files) is read in steps
// to its end, and to the cap's edge at most.
TEST(ReadRegularFile, AFileThatStatesNoSizeIsReadToItsEnd) {
  BoundedRead status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.size, 0u);
  EXPECT_EQ(status.bytes.rfind("Name:", 0), 0u);
  EXPECT_NE(status.bytes.find("\nPid:"), std::string::npos);
  EXPECT_EQ(status.bytes.back(), '\n');
  expect_no_spare_room(status);

  EXPECT_EQ(read_regular_file("/proc/self/status", 16).refusal, ReadRefusal::too_large);
  BoundedRead head = read_regular_file("/proc/self/status", 5, ReadPart::head);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.bytes, "Name:");
}

}  // namespace
}  // namespace tarn::platform
