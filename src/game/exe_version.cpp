#include "game/exe_version.hpp"

#include <string.h>

#include <cstdint>

#include "base/files.hpp"
#include "core/le_bytes.hpp"

namespace tarn {

std::optional<std::string> file_version_from_bytes(std::string_view bytes) {
  // The fixed file-info record starts with 0xFEEF04BD, little-endian, at any offset.
  static constexpr unsigned char kSignature[] = {0xBD, 0x04, 0xEF, 0xFE};
  const void* hit = memmem(bytes.data(), bytes.size(), kSignature, sizeof kSignature);
  if (hit == nullptr) return std::nullopt;
  const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
  // Only the first record counts: one cut short by the file's end gives no version.
  const auto record = LeBytes(bytes).sub(at, 16);
  if (!record) return std::nullopt;
  const uint32_t high = record->u32(8).value_or(0);
  const uint32_t low = record->u32(12).value_or(0);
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
