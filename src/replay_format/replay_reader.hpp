// The reader of the game's replay files (".VLDMReplay"): the header with its
// embedded Lua values turned into JSON, the body's tick sum, and the set-up of
// a recorded battle. Pure: it works on a borrowed buffer (a whole file, or the
// first part of a growing one), touches no file and keeps no state.
//
// The buffer is untrusted (any file the page names, the server's live bytes):
// every length read from it is checked against the bytes left before use,
// nothing is allocated or reserved from a length or count it holds, sections
// are read in place, and the only recursion is the Lua reader's, bounded by
// its depth limit. Every failure is one of the texts below, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarn {

// A value at this depth or deeper is refused: a table at kLuaDepthLimit - 1
// can only be empty.
inline constexpr int kLuaDepthLimit = 65;

// The reader's failure texts (lower-case clauses; the caller words the sentence).
inline constexpr std::string_view kNotAReplay = "not a Durnmarch replay";
inline constexpr std::string_view kBadVersionLine = "the replay's version line is not one";
inline constexpr std::string_view kLuaTooDeep = "a Lua table nested too deep";

// A position in the buffer being read: the whole file, or one Lua section
// (whose positions then count from the section's first byte).
struct ReplayCursor {
  std::string_view bytes;
  size_t pos = 0;
};

// The primitives; each advances the cursor. A read past the end fails with
// "the replay ends at byte {length of this buffer} (truncated)"; a text with no
// NUL before the end with "no end to the text at byte {its start}".
Result<uint8_t> replay_read_u8(ReplayCursor& cursor);
Result<uint32_t> replay_read_u32(ReplayCursor& cursor);              // little-endian
Result<std::string_view> replay_read_text(ReplayCursor& cursor);     // the bytes before the NUL; the NUL consumed
Result<std::string_view> replay_read_bytes(ReplayCursor& cursor, uint64_t count);  // borrowed, never copied

struct ReplayHeader {
  std::string game_text;
  std::string version;
  std::string map_path;
  std::vector<std::string> source_names;
  bool cheats = false;
  std::vector<Json> army_tables;
  Json mods;
  Json scenario;
  uint32_t seed = 0;
  size_t body_offset = 0;  // where the body's first record starts
};

// Reads the header from the buffer's first byte; the first failure is the answer.
Result<ReplayHeader> replay_read_header(std::string_view bytes);

// One Lua value of any kind at the cursor, at nesting DEPTH (0 at the top of a
// section), as JSON: a table becomes an object whose keys follow the member
// rules (integral numbers below 1e15 as integer text, other numbers as the
// JSON writer prints them, booleans as "true"/"false"; nil values and
// nil/NaN/table keys drop the pair; the last of a repeated key wins).
Result<Json> lua_table_read(ReplayCursor& cursor, int depth);

// The sum of the tick counts of the body's records from BODY_OFFSET, wrapping
// at 2^32. A last record that passes the end stops the walk quietly. Never
// fails and allocates nothing.
uint32_t replay_tick_sum(std::string_view bytes, size_t body_offset);

// The tick sum of a whole replay's bytes; 0 when its header cannot be read.
uint32_t replay_ticks(std::string_view bytes);

// The map's name from the header's map path: the folder of a ".vlmap" or
// ".lua" file (ASCII case ignored), else the last part.
std::string replay_map_name(std::string_view map_path);

// One army table as the player object of a set-up, and all of them in order.
Json replay_player(const Json& army_table);
Json replay_players(const std::vector<Json>& army_tables);

// The list part of a table: the members "1", "2", … up to the first missing one.
std::vector<Json> lua_array_values(const Json& value);
// Mod objects ("uid", "name", "version") of mod entries.
Json replay_mods(const std::vector<Json>& entries);

// A number made an integer: an integer taken as it is, a float rounded half
// away from zero and saturated to the signed 64-bit range; none for anything
// that is not a number.
std::optional<Json> lua_number_as_integer(const Json& value);

// Minutes to one decimal place from a tick sum (600 ticks a minute).
double replay_minutes(uint32_t beats);

// The set-up of a recorded battle: "map", "players", "options", "mods",
// "beats", "minutes"; or the header's failure text unchanged.
Result<Json> replay_setup_json(std::string_view bytes);

}  // namespace tarn
