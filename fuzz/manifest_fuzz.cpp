// An engine or content manifest's text through the manifest reader.
#include <cstdint>
#include <string>
#include <string_view>

#include "game/manifests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  if (const auto manifest = tarn::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size), error)) {
    tarn::manifest_id(*manifest);
    tarn::launch_kinds(*manifest);
    tarn::needed_content_ids(*manifest);
    tarn::engine_replays(*manifest);
  }
  return 0;
}
