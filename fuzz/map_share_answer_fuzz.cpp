// A host's answers to the map fetch: the head split and status, and the
// file list (sizes, names, duplicates and the limits).
#include <cstdint>
#include <string_view>

#include "replay/map_share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto end = tarn::answer_head_end(bytes)) {
    (void)tarn::answer_status(bytes.substr(0, *end));
    bytes = bytes.substr(*end + 4);
  }
  auto files = tarn::parse_file_list(bytes);
  if (files && (files->empty() || files->size() > tarn::kShareMaxFiles)) __builtin_trap();
  return 0;
}
