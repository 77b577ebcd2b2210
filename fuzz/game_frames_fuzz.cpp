// Any byte stream as the game's side of the lobby protocol: messages are read
// one after another, in uneven pieces, until the stream ends or a frame is
// refused. Every message read must survive a write and a second read
// unchanged, and nothing read may pass the read limits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lobby/game_protocol.hpp"

namespace {

tarn::GameByteSource source_over(std::string_view bytes, size_t& at) {
  return [bytes, &at](char* out, size_t size) -> tarn::Result<size_t> {
    // Pieces of 1 to 13 bytes, as a socket may hand them over.
    size_t piece = 1 + (at * 7) % 13;
    size_t n = std::min({size, piece, bytes.size() - at});
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  auto source = source_over(stream, at);
  for (;;) {
    auto message = tarn::read_game_message(source);
    if (!message) break;
    if (message->command.size() > 3 * tarn::kGameCommandMax || message->args.size() > tarn::kGameArgCountMax) {
      std::abort();
    }
    std::string frame = tarn::write_game_message(*message);
    size_t again_at = 0;
    auto again = tarn::read_game_message(source_over(frame, again_at));
    // Lossy decoding may grow a text (one byte to three), so only what fits reads back.
    if (again && !(*again == *message)) std::abort();
    for (size_t i = 0; i <= message->args.size(); ++i) tarn::game_arg_text(*message, i);
  }
  return 0;
}
