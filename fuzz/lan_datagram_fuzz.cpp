// Any datagram as a LAN game's answer: the acceptance test, the tagged
// description, the record and the merge into a list (twice, from a loopback
// and a network sender, so both merge paths run).
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "desktop/lan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  if (auto value = tarn::desktop::lan_value_parse(datagram, pos, 0); value && pos > datagram.size()) std::abort();
  std::vector<tarn::Json> games;
  tarn::desktop::lan_take_datagram(games, {127, 0, 0, 1}, datagram);
  tarn::desktop::lan_take_datagram(games, {192, 168, 1, 5}, datagram);
  if (games.size() > 1) std::abort();  // the same answer twice is one game
  for (const auto& game : games) tarn::dump_compact(game);
  return 0;
}
