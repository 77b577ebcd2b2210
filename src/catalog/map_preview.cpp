#include "catalog/map_preview.hpp"

#include <zlib.h>

#include <bit>

#include "base/files.hpp"

namespace tarn::catalog {
namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void append_be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The shift that brings a channel's lowest mask bit to bit 0; a zero mask
// makes the channel 0 everywhere.
struct Channel {
  bool present;
  int shift;
  explicit Channel(uint32_t mask) : present(mask != 0), shift(mask != 0 ? std::countr_zero(mask) : 0) {}
  uint8_t take(uint32_t p) const { return present ? static_cast<uint8_t>(p >> shift) : 0; }
};

}  // namespace

std::optional<std::vector<uint8_t>> read_embedded_image(const std::filesystem::path& map_file) {
  auto header = read_file_start(map_file, kMapHeaderSize);
  if (!header || header->size() < kMapHeaderSize) return std::nullopt;
  const auto* head = reinterpret_cast<const uint8_t*>(header->data());
  if (le32(head) != kMapFileMagic) return std::nullopt;
  uint32_t n = le32(head + 30);
  if (n == 0 || n > kMaxEmbeddedImage) return std::nullopt;
  auto start = read_file_start(map_file, kEmbeddedImageOffset + n);
  if (!start || start->size() < kEmbeddedImageOffset + n) return std::nullopt;
  const auto* image = reinterpret_cast<const uint8_t*>(start->data()) + kEmbeddedImageOffset;
  return std::vector<uint8_t>(image, image + n);
}

std::optional<PreviewRows> dds_preview_rows(const std::vector<uint8_t>& dds) {
  if (dds.size() < kDdsHeaderSize) return std::nullopt;
  const uint8_t* d = dds.data();
  if (d[0] != 'D' || d[1] != 'D' || d[2] != 'S' || d[3] != ' ') return std::nullopt;
  uint32_t height = le32(d + 12);
  uint32_t width = le32(d + 16);
  uint32_t flags = le32(d + 80);
  uint32_t bits = le32(d + 88);
  if ((flags & 4u) != 0 || bits != 32 || width == 0 || height == 0) return std::nullopt;

  // The header is outside input: every product is checked, never wrapped.
  uint64_t area = 0;
  uint64_t pixel_bytes = 0;
  uint64_t needed = 0;
  if (__builtin_mul_overflow(uint64_t{width}, uint64_t{height}, &area) ||
      __builtin_mul_overflow(area, uint64_t{4}, &pixel_bytes) ||
      __builtin_add_overflow(pixel_bytes, uint64_t{kDdsHeaderSize}, &needed) || needed > dds.size()) {
    return std::nullopt;
  }
  // Bounded by the image length now, so the row arithmetic below cannot overflow.
  const size_t row_bytes = size_t{width} * 4;
  PreviewRows rows;
  rows.width = width;
  rows.height = height;
  rows.stream.resize((row_bytes + 1) * height);

  const Channel red(le32(d + 92));
  const Channel green(le32(d + 96));
  const Channel blue(le32(d + 100));
  const uint8_t* src = d + kDdsHeaderSize;
  uint8_t* out = rows.stream.data();
  // Each row's own bytes, kept to filter the next row by.
  std::vector<uint8_t> above(row_bytes, 0), current(row_bytes);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixel = current.data();
    for (uint32_t x = 0; x < width; ++x, src += 4) {
      uint32_t p = le32(src);
      *pixel++ = red.take(p);
      *pixel++ = green.take(p);
      *pixel++ = blue.take(p);
      *pixel++ = 255;
    }
    *out++ = kPreviewRowFilter;
    for (size_t i = 0; i < row_bytes; ++i) *out++ = static_cast<uint8_t>(current[i] - above[i]);
    above.swap(current);
  }
  return rows;
}

void png_chunk_write(std::string& png, std::string_view type, std::string_view data) {
  append_be32(png, static_cast<uint32_t>(data.size()));
  png.append(type);
  png.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // zlib answers its initial value for a null buffer: an empty chunk skips the call.
  if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  append_be32(png, static_cast<uint32_t>(crc));
}

std::optional<std::string> encode_preview_png(const PreviewRows& rows) {
  uLongf packed_size = compressBound(static_cast<uLong>(rows.stream.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, rows.stream.data(),
                static_cast<uLong>(rows.stream.size()), kPreviewCompressionLevel) != Z_OK) {
    return std::nullopt;
  }
  packed.resize(packed_size);

  std::string header;
  append_be32(header, rows.width);
  append_be32(header, rows.height);
  header += std::string_view("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, deflate, no filter set, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(8 + 25 + packed.size() + 12 + 12);
  png_chunk_write(png, "IHDR", header);
  png_chunk_write(png, "IDAT", packed);
  png_chunk_write(png, "IEND", {});
  return png;
}

bool write_map_preview(const std::filesystem::path& map_file, const std::filesystem::path& preview_file) {
  auto image = read_embedded_image(map_file);
  if (!image) return false;
  auto rows = dds_preview_rows(*image);
  image.reset();
  if (!rows) return false;
  auto png = encode_preview_png(*rows);
  if (!png) return false;
  // A preview is made again by the next scan: it need not be flushed to disk.
  return write_file_whole(preview_file, *png, Durability::cache).ok();
}

}  // namespace tarn::catalog
