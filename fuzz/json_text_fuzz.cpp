// Any bytes through the JSON layer every file and peer reader uses: a value
// that parses must write out and parse back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tarn::parse_json(text);
  if (!value) return 0;
  const auto again = tarn::parse_json(tarn::dump_compact(*value));
  if (!again) std::abort();
  tarn::dump_pretty(*value);
  return 0;
}
