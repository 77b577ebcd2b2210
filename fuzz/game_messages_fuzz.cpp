// What the game and the server send the battle's bookkeeping: GameResult
// arguments (army, result, name; split at NUL bytes, three by three) and a
// refusal of the live upload read for its "send from" offset.
#include <cstdint>
#include <string_view>
#include <vector>

#include "lobby/game_result.hpp"
#include "lobby/live_upload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarn::send_from_offset(bytes);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = bytes.find('\0', start);
    parts.push_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  tarn::GameResults results;
  for (size_t i = 0; i < parts.size(); i += 3) {
    tarn::game_result_lines(results, parts[i], i + 1 < parts.size() ? parts[i + 1] : "",
                            i + 2 < parts.size() ? parts[i + 2] : "");
  }
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]["seq"] != i + 1 || results[i]["army"].get<int64_t>() < 1) __builtin_trap();
  }
  tarn::dump_compact(tarn::Json(results));
  return 0;
}
