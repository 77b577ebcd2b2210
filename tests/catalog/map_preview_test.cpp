// Map previews: the embedded DDS image of a .vlmap file becomes an opaque
// RGBA PNG that a real PNG decoder reads back pixel for pixel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "catalog/map_preview.hpp"
#include "catalog/map_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tarn::catalog {
namespace {

namespace fs = std::filesystem;
using testing::DdsImage;
using testing::TempDir;
using testing::vlmap_bytes;

uint32_t be32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

struct Chunk {
  std::string type;
  std::string data;
  uint32_t crc;
};

std::vector<Chunk> png_chunks(std::string_view png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = be32(png, at);
    chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length)),
                      be32(png, at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

TEST(MapPreview, ChannelsComeFromTheMasksLowestBits) {
  struct Case {
    const char* what;
    uint32_t red, green, blue;
    std::vector<uint8_t> rgba;  // of the pixel stored as the bytes 10 20 30 40
  } cases[] = {
      {"common masks", 0x00FF0000, 0x0000FF00, 0x000000FF, {0x30, 0x20, 0x10, 255}},
      {"reversed masks", 0x000000FF, 0x0000FF00, 0x00FF0000, {0x10, 0x20, 0x30, 255}},
      {"no blue mask", 0x00FF0000, 0x0000FF00, 0, {0x30, 0x20, 0, 255}},
      // Only the shift comes from a mask: the 8 bits from its lowest set bit.
      {"narrow masks", 0x00000F00, 0x000000F0, 0x0F000000, {0x20, 0x01, 0x40, 255}},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    DdsImage dds;
    dds.width = 1;
    dds.height = 1;
    dds.red_mask = c.red;
    dds.green_mask = c.green;
    dds.blue_mask = c.blue;
    dds.pixels = {0x40302010};
    auto map = tmp.write("m.vlmap", vlmap_bytes(dds.bytes()));
    ASSERT_TRUE(write_map_preview(map, tmp / "m.png")) << c.what;
    auto png = testing::decode_png(testing::read_file(tmp / "m.png"));
    ASSERT_TRUE(png) << c.what;
    EXPECT_EQ(png->rgba, c.rgba) << c.what;
  }
}

TEST(MapPreview, LibpngReadsEveryPixelInRowOrder) {
  TempDir tmp;
  DdsImage dds;
  dds.width = 5;
  dds.height = 3;
  for (uint32_t k = 0; k < 15; ++k) dds.pixels.push_back(0xA0000000u | (k * 0x00112233u));
  // Extra bytes after the top level (further mipmaps) are not read.
  dds.pixel_bytes_delta = 40;
  auto map = tmp.write("m.vlmap", vlmap_bytes(dds.bytes()));
  ASSERT_TRUE(write_map_preview(map, tmp / "m.png"));
  auto png = testing::decode_png(testing::read_file(tmp / "m.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 5u);
  EXPECT_EQ(png->height, 3u);
  EXPECT_EQ(png->rgba, testing::expected_rgba(dds.pixels));
}

TEST(MapPreview, FileIsSignatureHeaderOneDataChunkAndEnd) {
  DdsImage dds;
  dds.width = 4;
  dds.height = 2;
  const std::string image = dds.bytes();
  auto rows = dds_preview_rows(std::vector<uint8_t>(image.begin(), image.end()));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->stream.size(), 34u);  // 2 × (1 + 16)
  auto png = encode_preview_png(*rows);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto chunks = png_chunks(*png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, std::string("\0\0\0\x04\0\0\0\x02\x08\x06\0\0\0", 13));
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_EQ(chunks[2].data, "");
  EXPECT_EQ(chunks[2].crc, 0xAE426082u);

  std::vector<uint8_t> restored(64);
  uLongf restored_size = restored.size();
  ASSERT_EQ(uncompress(restored.data(), &restored_size, reinterpret_cast<const Bytef*>(chunks[1].data.data()),
                       chunks[1].data.size()),
            Z_OK);
  restored.resize(restored_size);
  EXPECT_EQ(restored, rows->stream);
  EXPECT_EQ(restored[0], 2);
  EXPECT_EQ(restored[17], 2);  // each row opens with filter type 2 ("Up")
  // The second row holds its bytes less those above: each pixel here is 0x04080C10 past the one above it.
  for (size_t i = 18; i < 34; i += 4) {
    EXPECT_EQ(std::vector<uint8_t>(restored.begin() + i, restored.begin() + i + 4),
              (std::vector<uint8_t>{0x08, 0x0C, 0x10, 0}))
        << i;
  }
}

TEST(MapPreview, ChunkCrcCoversTypeAndData) {
  std::string png;
  png_chunk_write(png, "IEND", {});
  EXPECT_EQ(png, std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  png.clear();
  png_chunk_write(png, "tEXt", "abc");
  std::string covered = "tEXtabc";
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(covered.data()), covered.size()));
  EXPECT_EQ(png.size(), 4u + 4 + 3 + 4);
  EXPECT_EQ(be32(png, 0), 3u);
  EXPECT_EQ(be32(png, 11), crc);
}

TEST(MapPreview, UnusableFilesGiveNoPreviewAndNoFile) {
  auto image = [](auto change) {
    DdsImage dds;
    change(dds);
    return dds.bytes();
  };
  const std::string good = image([](DdsImage&) {});
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"wrong map magic", vlmap_bytes(good, std::nullopt, false)},
      {"63 bytes", vlmap_bytes(good).substr(0, 63)},
      {"image length 0", vlmap_bytes(good, 0)},
      {"image length over 64 MiB", vlmap_bytes(good, kMaxEmbeddedImage + 1)},
      {"image length past the end of the file", vlmap_bytes(good, static_cast<uint32_t>(good.size() + 65))},
      {"image shorter than a DDS header", vlmap_bytes(good.substr(0, 127))},
      {"not a DDS image", vlmap_bytes(image([](DdsImage& d) { d.dds_magic = false; }))},
      {"block-compressed", vlmap_bytes(image([](DdsImage& d) { d.pixel_flags = 0x4; }))},
      {"24 bits per pixel", vlmap_bytes(image([](DdsImage& d) { d.bits = 24; }))},
      {"width 0", vlmap_bytes(image([](DdsImage& d) { d.width = 0; }))},
      {"height 0", vlmap_bytes(image([](DdsImage& d) { d.height = 0; }))},
      {"one byte short of its pixels", vlmap_bytes(image([](DdsImage& d) { d.pixel_bytes_delta = -1; }))},
      // 0xFFFFFFFF² fits in 64 bits; four times it does not, and must not wrap.
      {"pixel area overflows 64 bits", vlmap_bytes(image([](DdsImage& d) {
         d.width = 0xFFFFFFFF;
         d.height = 0xFFFFFFFF;
         d.pixel_bytes_delta = 256;
       }))},
      // 0x40000000 × 0x40000000 × 4 wraps to exactly 0 in 64 bits.
      {"pixel bytes wrap to zero", vlmap_bytes(image([](DdsImage& d) {
         d.width = 0x40000000;
         d.height = 0x40000000;
         d.pixel_bytes_delta = 256;
       }))},
      {"pixel area beyond the image", vlmap_bytes(image([](DdsImage& d) {
         d.width = 0x10000;
         d.height = 0x10000;
         d.pixel_bytes_delta = 256;
       }))},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    auto map = tmp.write("m.vlmap", c.file);
    EXPECT_FALSE(write_map_preview(map, tmp / "m.png")) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "m.png")) << c.what;
  }
  EXPECT_FALSE(write_map_preview(tmp / "missing.vlmap", tmp / "m.png"));
  EXPECT_FALSE(write_map_preview(tmp.path(), tmp / "m.png")) << "a folder";
}

TEST(MapPreview, ImageOfExactlyTheLimitIsRead) {
  TempDir tmp;
  DdsImage dds;
  dds.pixels = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  std::string map = vlmap_bytes(dds.bytes(), kMaxEmbeddedImage, true, 0);
  auto path = tmp.write("m.vlmap", map);
  // The rest of the 64 MiB image is a hole of zeros: the file is sparse.
  fs::resize_file(path, kEmbeddedImageOffset + kMaxEmbeddedImage);
  ASSERT_TRUE(write_map_preview(path, tmp / "m.png"));
  auto png = testing::decode_png(testing::read_file(tmp / "m.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->rgba, testing::expected_rgba(dds.pixels));

  fs::resize_file(path, kEmbeddedImageOffset + kMaxEmbeddedImage - 1);
  EXPECT_FALSE(write_map_preview(path, tmp / "short.png"));
}

TEST(MapPreview, ReplacesAnOldPreviewWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  tmp.write("out/m.png", std::string(100000, 'x'));
  DdsImage dds;
  auto map = tmp.write("m.vlmap", vlmap_bytes(dds.bytes()));
  ASSERT_TRUE(write_map_preview(map, tmp / "out/m.png"));
  EXPECT_TRUE(testing::decode_png(testing::read_file(tmp / "out/m.png")));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp / "out")) ++files;
  EXPECT_EQ(files, 1u);

  EXPECT_FALSE(write_map_preview(map, tmp / "no-such-folder/m.png"));
}

}  // namespace
}  // namespace tarn::catalog
