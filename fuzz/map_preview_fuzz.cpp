// A map's embedded DDS image through the preview decoder and PNG writer.
#include <cstdint>
#include <vector>

#include "catalog/map_preview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> dds(data, data + size);
  if (const auto rows = tarn::catalog::dds_preview_rows(dds)) tarn::catalog::encode_preview_png(*rows);
  return 0;
}
