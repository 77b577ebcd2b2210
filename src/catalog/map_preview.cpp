#include "catalog/map_preview.hpp"

#include <zlib.h>

#include <bit>

#include "base/files.hpp"
#include "core/le_bytes.hpp"

namespace tarn::catalog {
namespace {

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
  const LeBytes head(*header);
  if (head.u32(0) != kMapFileMagic) return std::nullopt;
  const uint32_t n = head.u32(30).value_or(0);
  if (n == 0 || n > kMaxEmbeddedImage) return std::nullopt;
  auto start = read_file_start(map_file, kEmbeddedImageOffset + n);
  if (!start) return std::nullopt;
  auto image = LeBytes(*start).sub(kEmbeddedImageOffset, n);
  if (!image) return std::nullopt;
  return std::vector<uint8_t>(image->data(), image->data() + image->size());
}

std::optional<PreviewRows> dds_preview_rows(const std::vector<uint8_t>& dds) {
  const LeBytes d(std::span<const unsigned char>(dds.data(), dds.size()));
  if (!d.holds(0, "DDS ")) return std::nullopt;
  // A field past the end reads 0, which no preview takes; the pixels' own
  // check below refuses an image shorter than its header.
  const uint32_t height = d.u32(12).value_or(0);
  const uint32_t width = d.u32(16).value_or(0);
  const uint32_t flags = d.u32(80).value_or(0);
  const uint32_t bits = d.u32(88).value_or(0);
  if ((flags & 4u) != 0 || bits != 32 || width == 0 || height == 0) return std::nullopt;

  // The header is outside input: the product is checked, never wrapped, and
  // the pixels must stand in the image.
  uint64_t area = 0;
  uint64_t pixel_bytes = 0;
  if (__builtin_mul_overflow(uint64_t{width}, uint64_t{height}, &area) ||
      __builtin_mul_overflow(area, uint64_t{4}, &pixel_bytes)) {
    return std::nullopt;
  }
  const auto pixels = d.sub(kDdsHeaderSize, pixel_bytes);
  if (!pixels) return std::nullopt;
  // Bounded by the image length now, so the row arithmetic below cannot overflow.
  const size_t row_bytes = size_t{width} * 4;
  PreviewRows rows;
  rows.width = width;
  rows.height = height;
  rows.stream.resize((row_bytes + 1) * height);

  const Channel red(d.u32(92).value_or(0));
  const Channel green(d.u32(96).value_or(0));
  const Channel blue(d.u32(100).value_or(0));
  size_t at = 0;  // the next pixel's offset among the pixels
  uint8_t* out = rows.stream.data();
  // Each row's own bytes, kept to filter the next row by.
  std::vector<uint8_t> above(row_bytes, 0), current(row_bytes);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixel = current.data();
    for (uint32_t x = 0; x < width; ++x, at += 4) {
      const uint32_t p = pixels->u32(at).value_or(0);  // always there: the pixels were measured above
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
