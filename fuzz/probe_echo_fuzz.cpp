// Any datagram as the relay's answer to a network-test probe: only an exact
// 11-byte echo gives a sequence number, and it is the one a probe would carry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lobby/relay_datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  auto sequence = tarn::read_probe_echo(datagram);
  if (!sequence) return 0;
  if (size != 11) std::abort();
  // An echo is the probe with its type byte turned from 5 to 6.
  std::string echo = tarn::relay_probe(*sequence);
  echo[2] = 6;
  if (echo != datagram) std::abort();
  return 0;
}
