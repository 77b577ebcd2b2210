// A map's scenario and save scripts through the catalog's field readers.
#include <cstdint>
#include <string_view>

#include "catalog/map_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tarn::catalog::MapPatterns patterns;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarn::catalog::lua_string_field(patterns, patterns.name_field, text);
  tarn::catalog::scenario_army_names(patterns, text);
  tarn::catalog::save_script_positions(patterns, text);
  return 0;
}
