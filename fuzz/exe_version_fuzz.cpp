// A game program's bytes through the version-resource reader.
#include <cstdint>
#include <string_view>

#include "game/exe_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarn::file_version_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
