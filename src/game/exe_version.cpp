#include "game/exe_version.hpp"

#include <string.h>

#include <cstdint>

#include "base/files.hpp"

namespace tarn {
namespace {

uint32_t read_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::string> file_version_from_bytes(std::string_view bytes) {
  // The fixed file-info record starts with 0xFEEF04BD, little-endian, at any offset.
  static constexpr unsigned char kSignature[] = {0xBD, 0x04, 0xEF, 0xFE};
  const void* hit = memmem(bytes.data(), bytes.size(), kSignature, sizeof kSignature);
  if (hit == nullptr) return std::nullopt;
  size_t at = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
  if (bytes.size() - at < 16) return std::nullopt;
  const auto* record = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  uint32_t high = read_le32(record + 8);
  uint32_t low = read_le32(record + 12);
  uint32_t parts[4] = {high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF};
  int shown = parts[3] != 0 ? 4 : parts[2] != 0 ? 3 : 2;
  std::string version = std::to_string(parts[0]);
  for (int i = 1; i < shown; ++i) version += "." + std::to_string(parts[i]);
  return version;
}

std::optional<std::string> exe_file_version(const std::filesystem::path& path) {
  auto bytes = read_file_whole(path, read_cap::kProgram);
  if (!bytes) return std::nullopt;
  return file_version_from_bytes(*bytes);
}

}  // namespace tarn
