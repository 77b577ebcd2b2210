#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/le_bytes.hpp"

namespace tarn {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(LeBytes, NumbersAreReadLowByteFirst) {
  const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x08\xff", 9);
  LeBytes in(bytes);
  EXPECT_EQ(in.u8(8), 0xffu);
  EXPECT_EQ(in.u16(0), 0x0201u);
  EXPECT_EQ(in.u32(1), 0x05040302u);
  EXPECT_EQ(in.u64(0), 0x0807060504030201u);
  EXPECT_EQ(in.u64(1), 0xff08070605040302u);
}

// Every read at and past the end, and at offsets that wrap when a size is
// added to them, gives nothing rather than bytes from beyond.
TEST(LeBytes, ReadsAtAndPastTheEndGiveNothing) {
  const std::string bytes(10, 'x');
  LeBytes in(bytes);
  struct Case {
    uint64_t offset;
    size_t width;
    bool fits;
  } cases[] = {
      {0, 8, true},         {2, 8, true},          {3, 8, false},         {6, 4, true},
      {7, 4, false},        {8, 2, true},          {9, 2, false},         {9, 1, true},
      {10, 1, false},       {11, 1, false},        {kMax, 1, false},      {kMax - 1, 2, false},
      {kMax - 3, 4, false}, {kMax - 7, 8, false},  {uint64_t{1} << 63, 4, false},
  };
  for (const auto& c : cases) {
    std::optional<uint64_t> got;
    switch (c.width) {
      case 1: got = in.u8(c.offset); break;
      case 2: got = in.u16(c.offset); break;
      case 4: got = in.u32(c.offset); break;
      default: got = in.u64(c.offset); break;
    }
    EXPECT_EQ(got.has_value(), c.fits) << c.offset << " +" << c.width;
    EXPECT_EQ(in.has(c.offset, c.width), c.fits) << c.offset << " +" << c.width;
  }
}

TEST(LeBytes, PiecesAreCheckedAndStartAgainAtZero) {
  const std::string bytes("PK\x05\x06" "abcdef", 10);
  LeBytes in(bytes);
  auto piece = in.sub(4, 6);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->view(), "abcdef");
  EXPECT_EQ(piece->u8(0), uint8_t{'a'});
  EXPECT_FALSE(piece->u8(6));
  EXPECT_TRUE(in.holds(0, "PK\x05\x06"));
  EXPECT_FALSE(in.holds(8, "efg"));
  EXPECT_FALSE(in.holds(kMax, "P"));
  struct Case {
    uint64_t offset, size;
    bool fits;
  } cases[] = {{0, 10, true}, {10, 0, true}, {11, 0, false}, {4, 7, false}, {1, kMax, false}, {kMax, 2, false}};
  for (const auto& c : cases) EXPECT_EQ(in.sub(c.offset, c.size).has_value(), c.fits) << c.offset << " +" << c.size;
  EXPECT_EQ(in.from(10)->size(), 0u);
  EXPECT_FALSE(in.from(11));
  EXPECT_FALSE(LeBytes().u8(0));
}

}  // namespace
}  // namespace tarn
