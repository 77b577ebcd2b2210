// Any datagram as the relay link and the network test read it: the classifier
// must never read past the datagram, and what it finds must encode back to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lobby/relay_datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace relay = tarn::relay;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto datagram = relay::classify_datagram(bytes);
  if (!datagram) return 0;
  std::string again;
  switch (datagram->type) {
    case relay::DatagramType::Hello:
      again = relay::encode_hello(datagram->ticket) + std::string(bytes.substr(relay::kHelloSize));
      break;
    case relay::DatagramType::Answered:
      again = relay::encode_answered() + std::string(bytes.substr(relay::kHeaderSize));
      break;
    case relay::DatagramType::ToPlayer:
      again = relay::encode_to_player(datagram->ticket, datagram->player_id, datagram->payload);
      break;
    case relay::DatagramType::FromPlayer:
      again = relay::encode_from_player(datagram->player_id, datagram->payload);
      break;
    case relay::DatagramType::Probe:
      again = relay::encode_probe(datagram->sequence);
      break;
    case relay::DatagramType::Echo:
      again = relay::encode_echo(datagram->sequence);
      break;
  }
  if (again != bytes) std::abort();
  return 0;
}
