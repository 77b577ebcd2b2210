// A map's scenario and save scripts through the catalog's field readers.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "catalog/map_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tarn::catalog::MapPatterns patterns;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every field the scan reads, as it reads it, so each quoted string meets the Lua string reader.
  for (const auto* field : {&patterns.name_field, &patterns.description_field, &patterns.type_field}) {
    tarn::catalog::lua_string_field(patterns, *field, text);
  }
  tarn::catalog::lua_path_field(patterns, patterns.save_field, text);
  tarn::catalog::scenario_army_names(patterns, text);
  tarn::catalog::save_script_positions(patterns, text);
  return 0;
}
