// A map file's embedded preview (an uncompressed 32-bit DDS image) turned
// into an opaque RGBA PNG in the launcher's cache, for the page to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::catalog {

// "Map" followed by 0x1A, read as a little-endian 32-bit value.
inline constexpr uint32_t kMapFileMagic = 0x1A70614D;
// The largest embedded image accepted: bounds the memory one map can take.
inline constexpr uint32_t kMaxEmbeddedImage = 64u * 1024 * 1024;
inline constexpr size_t kMapHeaderSize = 64;
inline constexpr size_t kEmbeddedImageOffset = 34;
inline constexpr size_t kDdsHeaderSize = 128;
// Previews are made on every scan: zlib's fastest level over rows filtered
// by "Up" gives files no larger than level 6 over unfiltered rows, in a
// fraction of the time.
inline constexpr int kPreviewCompressionLevel = 1;
inline constexpr uint8_t kPreviewRowFilter = 2;  // PNG filter type "Up"

// The image stream of a PNG before compression: for each row from the top, a
// filter byte (kPreviewRowFilter) and width × 4 bytes of red, green, blue and
// alpha, each less the byte above it (modulo 256; the first row as it is).
struct PreviewRows {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> stream;  // (width × 4 + 1) × height bytes
};

// The embedded DDS image of a map file, read only as far as its end; nullopt
// when the file cannot be read or its header does not describe an image.
std::optional<std::vector<uint8_t>> read_embedded_image(const std::filesystem::path& map_file);

// The DDS image's top level as PNG rows; nullopt when it is not an
// uncompressed 32-bit image that holds all of its pixels. Each channel is the
// 8 bits starting at its mask's lowest set bit; alpha is always 255.
std::optional<PreviewRows> dds_preview_rows(const std::vector<uint8_t>& dds);

// The whole PNG file of the rows (signature, IHDR, one IDAT, IEND), its
// stream compressed in the zlib format at level 6; nullopt if zlib fails.
std::optional<std::string> encode_preview_png(const PreviewRows& rows);

// Appends one PNG chunk: length, type, data and the CRC-32 of type and data.
void png_chunk_write(std::string& png, std::string_view type, std::string_view data);

// Writes the map file's preview as a PNG at preview_file (through a temporary
// file and a rename, so a reader never sees half an image). False when the
// map has no usable preview or the file could not be written.
bool write_map_preview(const std::filesystem::path& map_file, const std::filesystem::path& preview_file);

}  // namespace tarn::catalog
