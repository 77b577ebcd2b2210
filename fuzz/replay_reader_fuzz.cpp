// A replay file's bytes through the replay reader: the set-up (header, Lua
// sections, players, mods, tick walk), and the same bytes read as one raw Lua
// value at the top of a section.
#include <cstdint>
#include <string_view>

#include "replay_format/replay_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarn::Result<tarn::Json> setup = tarn::replay_setup_json(bytes);
  if (setup) tarn::dump_compact(*setup);
  tarn::replay_ticks(bytes);
  tarn::replay_tick_sum(bytes, 0);

  tarn::ReplayCursor cursor{bytes, 0};
  tarn::Result<tarn::Json> value = tarn::lua_table_read(cursor, 0);
  if (cursor.pos > bytes.size()) __builtin_trap();  // the cursor never passes its buffer
  if (value) tarn::dump_compact(*value);
  return 0;
}
