// A peer's request to the map-share server: the head reader at every cut of
// the bytes, then the path's decoding and the name rule.
#include <cstdint>
#include <string_view>

#include "replay/map_share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() > tarn::kShareMaxHead) bytes = bytes.substr(0, tarn::kShareMaxHead);
  tarn::RequestHeadScan scan = tarn::scan_request_head(bytes, true);
  if (scan.state == tarn::RequestHeadScan::need_more) __builtin_trap();  // at the end every scan is decided
  (void)tarn::scan_request_head(bytes.substr(0, bytes.size() / 2), false);
  std::string decoded = tarn::share_path_decode(scan.path);
  (void)tarn::is_plain_name(decoded.substr(0, decoded.find('/')));
  (void)tarn::is_private_peer(bytes);
  return 0;
}
