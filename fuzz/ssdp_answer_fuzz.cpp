// Any datagram as an SSDP answer: its LOCATION and the router address parsed from it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/upnp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  auto location = tarn::desktop::ssdp_location(datagram);
  if (!location) return 0;
  if (auto url = tarn::desktop::router_url_parse(*location); url && (url->host.empty() || url->path.empty() || url->path[0] != '/'))
    std::abort();
  return 0;
}
