// The live route's answer headers: "x-live-total" and "x-live-sender" as the
// server (or anything between) may send them.
#include <cstdint>
#include <string_view>

#include "replay/live_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tarn::read_live_total(bytes);
  (void)tarn::read_live_sender(bytes);
  (void)tarn::live_file_name(bytes);
  return 0;
}
