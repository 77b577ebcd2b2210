// A mod's mod_info.lua through the tokenizer and the list reader.
#include <cstdint>
#include <string_view>

#include "catalog/mod_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fields = tarn::read_mod_info_fields(text);
  tarn::mod_info_string(fields, "name");
  tarn::mod_info_version(fields);
  tarn::lua_list_field(text, "requires");
  return 0;
}
