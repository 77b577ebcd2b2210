// Any bytes as what Discord sends on its pipe: frames read one after another
// from an in-memory pipe, each value examined as an answer or an event and
// for a join request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/discord_link.hpp"
#include "fakes/memory_pipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarn::fakes::MemoryPipe pipe(std::string(reinterpret_cast<const char*>(data), size));
  for (;;) {
    auto frame = tarn::desktop::discord_frame_read(pipe);
    if (!frame) break;
    if (!tarn::desktop::discord_is_answer(frame->value)) tarn::desktop::keep_discord_join(frame->value);
    tarn::dump_compact(frame->value);
  }
  if (auto code = tarn::desktop::take_discord_join_code(); code && code->size() > 12) std::abort();
  return 0;
}
