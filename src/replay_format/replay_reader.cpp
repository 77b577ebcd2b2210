/*
 * Turns a replay's bytes into its header, its tick total and the Json that sets the battle up
 * again. A ReplayCursor runs forward through the header, so the order of the reads is the file
 * layout, and the first failed read ends the parse with a clause for the user. Lua values become
 * Json through lua_table_read and read_table, which call each other. The header's body_offset is
 * where replay_tick_sum starts walking the records. replay_setup_json joins these steps and shapes
 * the header's tables for the page.
 */
#include "replay_format/replay_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/le_bytes.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

constexpr std::string_view kSeriesName = "Velmora";
constexpr uint8_t kTagNumber = 0;
constexpr uint8_t kTagString = 1;
constexpr uint8_t kTagNil = 2;
constexpr uint8_t kTagBoolean = 3;
constexpr uint8_t kTagTable = 4;
// Stands where a pair's key tag would be, so read_table looks for it before reading a key.
// Anywhere else lua_table_read refuses it as an unknown kind.
constexpr uint8_t kTableEnd = 5;
constexpr uint8_t kArmyEnd = 0xFF;

// Number keys below this magnitude with no fraction are written as integers.
constexpr double kIntegerKeyLimit = 1e15;

// The number is the size of the cursor's own bytes: for a read inside a Lua section that is the
// section's length, not a place in the file.
std::string truncated(const ReplayCursor& cursor) {
  return "the replay ends at byte " + std::to_string(cursor.bytes.size()) + " (truncated)";
}

// The member name of a number key, or none when the key drops its pair.
std::optional<std::string> number_key(double key) {
  if (!std::isfinite(key)) return std::nullopt;
  // The magnitude test comes first and keeps the cast within int64_t. Key 1.0 becomes "1", the
  // form lua_array_values looks up, while 1.5 goes on to the Json text below.
  if (std::fabs(key) < kIntegerKeyLimit && std::trunc(key) == key) {
    return std::to_string(static_cast<int64_t>(key));  // -0.0 gives "0"
  }
  return dump_compact(Json(key));
}

// The member name of a read key, or none when the pair is dropped.
std::optional<std::string> member_name(const Json& key) {
  // Text and number keys share one set of names: the string "1" and the number 1 both give "1".
  if (key.is_string()) return key.get<std::string>();
  if (key.is_boolean()) return key.get<bool>() ? "true" : "false";
  if (key.is_number()) return number_key(key.get<double>());
  return std::nullopt;  // nil, a number that became null, a table
}

// One Lua section: a length, then that many bytes read on their own from position 0.
Result<Json> read_section(ReplayCursor& file) {
  Result<uint32_t> length = replay_read_u32(file);
  if (!length) return Result<Json>::failure(length.error());
  // Moves the file cursor past the whole declared length, so the next read starts in the right
  // place however little of the section its value uses.
  Result<std::string_view> bytes = replay_read_bytes(file, *length);
  if (!bytes) return Result<Json>::failure(bytes.error());
  ReplayCursor section{*bytes, 0};
  return lua_table_read(section, 0);  // bytes left after the value are ignored
}

// Expects the table's tag to be consumed already. Each key and value is read one level deeper,
// which lets the depth limit in lua_table_read stop the recursion.
Result<Json> read_table(ReplayCursor& cursor, int depth) {
  Json object = Json::object();
  while (true) {
    // Only looked at, not consumed: unless it is the end mark, this byte is the tag the key's own
    // read needs.
    const auto next = LeBytes(cursor.bytes).u8(cursor.pos);
    if (!next) return Result<Json>::failure(truncated(cursor));
    if (*next == kTableEnd) {
      ++cursor.pos;
      return object;
    }
    Result<Json> key = lua_table_read(cursor, depth + 1);
    if (!key) return key;
    // Read even when the key will be dropped, because the cursor must pass the value to reach the
    // next pair.
    Result<Json> value = lua_table_read(cursor, depth + 1);
    if (!value) return value;
    // A nil value adds no member, and it doesn't remove one an earlier pair set under the same
    // name. Otherwise the later of two equal names wins.
    if (value->is_null()) continue;
    if (std::optional<std::string> name = member_name(*key)) object[*name] = std::move(value).value();
  }
}

// The limits are tested before the cast, since converting a double outside the int64_t range is
// undefined behaviour. 2.5 gives 3 and -2.5 gives -3.
int64_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  // 2^63 is exactly representable; anything at or above it saturates.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Strictly below, because -2^63 itself fits in int64_t.
  if (rounded < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// A member made an integer as a signed value, 0 when missing or not a number.
int64_t signed_member(const Json& table, std::string_view key) {
  const Json* member = json_member(table, key);
  if (member == nullptr) return 0;
  std::optional<Json> integer = lua_number_as_integer(*member);
  if (!integer) return 0;
  if (integer->is_number_unsigned()) {
    // Clamped while still unsigned: a value above the signed maximum would otherwise turn negative
    // in the cast.
    return static_cast<int64_t>(std::min<uint64_t>(integer->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
  }
  return integer->get<int64_t>();
}

// Unlike signed_member, keeps a large unsigned value as it is. A missing member and one that isn't
// a number both give 0.
Json integer_member(const Json& table, std::string_view key) {
  const Json* member = json_member(table, key);
  if (member == nullptr) return 0;
  return lua_number_as_integer(*member).value_or(Json(0));
}

Json member_or_null(const Json& table, std::string_view key) {
  const Json* member = json_member(table, key);
  return member == nullptr ? Json(nullptr) : *member;
}

}  // namespace

// On failure the cursor stays where it was; the same holds for the other replay_read functions.
Result<uint8_t> replay_read_u8(ReplayCursor& cursor) {
  const auto value = LeBytes(cursor.bytes).u8(cursor.pos);
  if (!value) return Result<uint8_t>::failure(truncated(cursor));
  cursor.pos += 1;
  return *value;
}

Result<uint32_t> replay_read_u32(ReplayCursor& cursor) {
  const auto value = LeBytes(cursor.bytes).u32(cursor.pos);
  if (!value) return Result<uint32_t>::failure(truncated(cursor));
  cursor.pos += 4;
  return *value;
}

// The text excludes its NUL, but the cursor moves past it, so an empty text still takes one byte.
// The result is a view into the cursor's bytes and must not outlive them.
Result<std::string_view> replay_read_text(ReplayCursor& cursor) {
  size_t end = cursor.bytes.find('\0', cursor.pos);
  if (end == std::string_view::npos) {
    return Result<std::string_view>::failure("no end to the text at byte " + std::to_string(cursor.pos));
  }
  std::string_view text = cursor.bytes.substr(cursor.pos, end - cursor.pos);
  cursor.pos = end + 1;
  return text;
}

Result<std::string_view> replay_read_bytes(ReplayCursor& cursor, uint64_t count) {
  const auto bytes = LeBytes(cursor.bytes).sub(cursor.pos, count);
  if (!bytes) return Result<std::string_view>::failure(truncated(cursor));
  cursor.pos += bytes->size();
  return bytes->view();
}

Result<Json> lua_table_read(ReplayCursor& cursor, int depth) {
  using Failure = Result<Json>;
  // Tested before anything is read, so nested tables in a damaged file end in an error instead of
  // exhausting the stack.
  if (depth >= kLuaDepthLimit) return Failure::failure(std::string(kLuaTooDeep));
  // Kept because the read moves the cursor, and the error below names the tag's own position.
  size_t tag_pos = cursor.pos;
  Result<uint8_t> tag = replay_read_u8(cursor);
  if (!tag) return Failure::failure(tag.error());
  switch (*tag) {
    case kTagNumber: {
      Result<uint32_t> bits = replay_read_u32(cursor);
      if (!bits) return Failure::failure(bits.error());
      const float number = std::bit_cast<float>(*bits);
      // NaN and infinity become null, so read_table drops the pair whether the number was its key
      // or its value.
      if (!std::isfinite(number)) return Json(nullptr);
      return Json(static_cast<double>(number));
    }
    case kTagString: {
      Result<std::string_view> text = replay_read_text(cursor);
      if (!text) return Failure::failure(text.error());
      return Json(utf8_lossy(*text));
    }
    case kTagNil:
      return Json(nullptr);
    case kTagBoolean: {
      Result<uint8_t> flag = replay_read_u8(cursor);
      if (!flag) return Failure::failure(flag.error());
      return Json(*flag != 0);
    }
    case kTagTable:
      return read_table(cursor, depth);
    default:
      return Failure::failure("an unknown Lua value kind " + std::to_string(*tag) + " at byte " +
                              std::to_string(tag_pos));
  }
}

Result<ReplayHeader> replay_read_header(std::string_view bytes) {
  using Failure = Result<ReplayHeader>;
  ReplayCursor file{bytes, 0};
  ReplayHeader header;

  Result<std::string_view> game = replay_read_text(file);
  if (!game) return Failure::failure(game.error());
  // Only the start is compared, so whatever follows the series name may vary.
  if (!game->starts_with(kSeriesName)) return Failure::failure(std::string(kNotAReplay));
  header.game_text = utf8_lossy(*game);

  // Read only to move past it; the fourth text below is treated the same way.
  if (Result<std::string_view> second = replay_read_text(file); !second) return Failure::failure(second.error());

  Result<std::string_view> version_line = replay_read_text(file);
  if (!version_line) return Failure::failure(version_line.error());
  // One text holds both values: "v1\r\nmaps/x" breaks at 2, giving version "v1" and, from position
  // 4, map path "maps/x".
  size_t break_at = version_line->find("\r\n");
  if (break_at == std::string_view::npos) return Failure::failure(std::string(kBadVersionLine));
  header.version = utf8_lossy(version_line->substr(0, break_at));
  header.map_path = utf8_lossy(version_line->substr(break_at + 2));

  if (Result<std::string_view> fourth = replay_read_text(file); !fourth) return Failure::failure(fourth.error());

  Result<Json> mods = read_section(file);
  if (!mods) return Failure::failure(mods.error());
  header.mods = std::move(mods).value();
  Result<Json> scenario = read_section(file);
  if (!scenario) return Failure::failure(scenario.error());
  header.scenario = std::move(scenario).value();

  Result<uint8_t> source_count = replay_read_u8(file);
  if (!source_count) return Failure::failure(source_count.error());
  for (unsigned i = 0; i < *source_count; ++i) {
    Result<std::string_view> name = replay_read_text(file);
    if (!name) return Failure::failure(name.error());
    // A number follows each name; its value is dropped, but its four bytes must be passed to reach
    // the next name.
    if (Result<uint32_t> unused = replay_read_u32(file); !unused) return Failure::failure(unused.error());
    header.source_names.push_back(utf8_lossy(*name));
  }

  Result<uint8_t> cheats = replay_read_u8(file);
  if (!cheats) return Failure::failure(cheats.error());
  header.cheats = *cheats != 0;

  Result<uint8_t> army_count = replay_read_u8(file);
  if (!army_count) return Failure::failure(army_count.error());
  for (unsigned i = 0; i < *army_count; ++i) {
    // Leaves the cursor after the section's declared length, so a 0xFF byte inside the army's
    // table can't be mistaken for the end mark searched for next.
    Result<Json> army = read_section(file);
    if (!army) return Failure::failure(army.error());
    header.army_tables.push_back(std::move(army).value());
    // Padding of any length up to and including the army's end mark.
    size_t mark = file.bytes.find(static_cast<char>(kArmyEnd), file.pos);
    if (mark == std::string_view::npos) return Failure::failure(truncated(file));
    file.pos = mark + 1;
  }

  Result<uint32_t> seed = replay_read_u32(file);
  if (!seed) return Failure::failure(seed.error());
  header.seed = *seed;
  // The records begin right after the seed, so this must be taken once all header reads are done.
  header.body_offset = file.pos;
  return header;
}

// Walks records made of a kind byte, a 16-bit length that counts these three bytes too, and the
// rest. Stops at the first incomplete record and keeps the sum so far; an offset at the end gives
// 0.
uint32_t replay_tick_sum(std::string_view bytes, size_t body_offset) {
  const LeBytes in(bytes);
  uint32_t sum = 0;
  for (uint64_t pos = body_offset;;) {
    const auto kind = in.u8(pos);
    const auto length = in.u16(pos + 1);
    if (!kind || !length) break;
    // A length below 3 counts as 3: with 0 the position would never move and the loop would not
    // end.
    const uint16_t size = std::max<uint16_t>(*length, 3);
    if (!in.has(pos, size)) break;  // a growing replay's last record is often incomplete
    // Size 7 is the three leading bytes plus the 32-bit count, so the check above already covers
    // this read. The bytes 00 07 00 05 00 00 00 add 5 and move on by 7.
    if (*kind == 0 && size >= 7) sum += *in.u32(pos + 3);
    pos += size;
  }
  return sum;
}

// A header that doesn't read gives 0, the same as a replay without ticks.
uint32_t replay_ticks(std::string_view bytes) {
  Result<ReplayHeader> header = replay_read_header(bytes);
  return header ? replay_tick_sum(bytes, header->body_offset) : 0;
}

// Takes the folder's name when the path ends in a script, otherwise the last part:
// "/maps/foo/foo.lua" and "/maps/foo" both give "foo".
std::string replay_map_name(std::string_view map_path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = map_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      // The last part is added even when empty, so the list is never empty and parts.back() is
      // valid.
      parts.push_back(map_path.substr(start));
      break;
    }
    parts.push_back(map_path.substr(start, end - start));
    start = end + 1;
  }
  // A lone part is returned even if it is a script name; the choice below needs a part before the
  // last.
  if (parts.size() == 1) return std::string(parts[0]);
  std::string last_lower(parts.back());
  std::transform(last_lower.begin(), last_lower.end(), last_lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  bool script = last_lower.ends_with(".vlmap") || last_lower.ends_with(".lua");
  return std::string(script ? parts[parts.size() - 2] : parts.back());
}

// Integers pass unchanged and floats are rounded with saturation. Text, booleans and null give
// none, which leaves the default to the caller.
std::optional<Json> lua_number_as_integer(const Json& value) {
  if (value.is_number_integer()) return value;  // signed or unsigned, as it is
  if (value.is_number_float()) return Json(saturating_round(value.get<double>()));
  return std::nullopt;
}

Json replay_player(const Json& army_table) {
  // A missing colour counts as 0, so whichever member is present wins: 3 and none give 3.
  int64_t color = std::max(signed_member(army_table, "PlayerColor"), signed_member(army_table, "ArmyColor"));
  return Json{
      {"name", json_text_or_empty(army_table, "PlayerName")},
      {"faction", integer_member(army_table, "Faction")},
      {"team", integer_member(army_table, "Team")},
      {"spot", integer_member(army_table, "StartSpot")},
      {"color", color},
      {"human", json_bool(army_table, "Human").value_or(false)},
      {"ai", json_text_or_empty(army_table, "AIPersonality")},
  };
}

Json replay_players(const std::vector<Json>& army_tables) {
  Json players = Json::array();
  for (const Json& table : army_tables) players.push_back(replay_player(table));
  return players;
}

std::vector<Json> lua_array_values(const Json& value) {
  std::vector<Json> values;
  if (!value.is_object()) return values;
  // Lua arrays count from 1, and the first gap ends the list: members "1", "2" and "4" give two
  // values. The member count is bound enough, as an unbroken run can't be longer.
  for (size_t i = 1; i <= value.size(); ++i) {
    const Json* member = json_member(value, std::to_string(i));
    if (member == nullptr) break;
    values.push_back(*member);
  }
  return values;
}

Json replay_mods(const std::vector<Json>& entries) {
  Json mods = Json::array();
  for (const Json& entry : entries) {
    mods.push_back(Json{
        {"uid", member_or_null(entry, "uid")},
        {"name", member_or_null(entry, "name")},
        {"version", member_or_null(entry, "version")},
    });
  }
  return mods;
}

// Takes 600 beats to the minute and rounds to one decimal: 1000 beats are 1.667 minutes, times 10
// rounds to 17, giving 1.7.
double replay_minutes(uint32_t beats) { return std::round(beats / 600.0 * 10.0) / 10.0; }

Result<Json> replay_setup_json(std::string_view bytes) {
  Result<ReplayHeader> header = replay_read_header(bytes);
  if (!header) return Result<Json>::failure(header.error());
  // Can't fail: a recording cut off in its body still gives a set-up, with the beats of its
  // complete records.
  uint32_t beats = replay_tick_sum(bytes, header->body_offset);
  return Json{
      {"map", replay_map_name(header->map_path)},
      {"players", replay_players(header->army_tables)},
      {"options", member_or_null(header->scenario, "Options")},
      {"mods", replay_mods(lua_array_values(header->mods))},
      {"beats", beats},
      {"minutes", replay_minutes(beats)},
  };
}

}  // namespace tarn
