// Any datagram as the relay's answer to a network-test probe: only an exact
// 11-byte echo gives a sequence number, and it is the one an echo would carry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lobby/relay_datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto datagram = tarn::relay::classify_datagram(bytes);
  if (!datagram) return 0;
  if (datagram->payload.size() > size) std::abort();
  using tarn::relay::DatagramType;
  if (datagram->type == DatagramType::Echo && tarn::relay::encode_echo(datagram->sequence) != bytes) std::abort();
  if (datagram->type == DatagramType::Probe && tarn::relay::encode_probe(datagram->sequence) != bytes) std::abort();
  return 0;
}
