/*
 * Turns a server lobby's JSON into two texts: a JSON record written beside a finished save, and
 * the Lua set-up that resumes such a save. Both paths read their input through the small lookup
 * helpers, which hand back null, an empty array or an empty optional in place of a missing value,
 * so the builders need few checks of their own. The record path builds one seat entry per AI or
 * player slot, serializes the result and writes it to disk. The set-up path appends Lua line by
 * line, gathering old-to-new owner pairs while it writes the players and emitting them afterwards.
 */
#include "lobby/saved_game.hpp"

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "core/text.hpp"
#include "launch/session_check.hpp"
#include "platform/clock.hpp"

namespace tarn {
namespace {

// Has static storage because member_or_null returns a reference to it; a local null would dangle.
const Json kNull = nullptr;

// The member's value, or null when absent (or not an object at all).
const Json& member_or_null(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value != nullptr ? *value : kNull;
}

// The elements of an array member; an absent or non-array value has none.
const std::vector<Json>& array_elements(const Json& object, std::string_view key) {
  // Static for the same reason as kNull: callers loop over the returned reference after this
  // function has ended.
  static const std::vector<Json> kNone;
  const Json& value = member_or_null(object, key);
  return value.is_array() ? value.get_ref<const Json::array_t&>() : kNone;
}

std::optional<int64_t> integer_member(const Json& object, std::string_view key) {
  return json_i64(member_or_null(object, key));
}

std::optional<uint64_t> unsigned_member(const Json& object, std::string_view key) {
  return json_u64(member_or_null(object, key));
}

std::optional<std::string> name_of(const std::map<int64_t, std::string>& names, std::optional<int64_t> id) {
  if (!id) return std::nullopt;
  auto it = names.find(*id);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Builds one seat of the record. A seat belongs to "seat_of" when that is present, else to "user":
// with seat_of 3 and user 7, player 7 is sitting in for 3, and the record keeps 3 as the owner.
// Whether the seat has fallen to the AI depends on the sitter, so it is 7, not 3, that is looked
// up in the departed set.
Json seat_entry(const Json& slot, const std::map<int64_t, std::string>& names, const std::set<int64_t>& departed) {
  Json seat = {{"spot", member_or_null(slot, "spot")},
               {"faction", member_or_null(slot, "faction")},
               {"team", member_or_null(slot, "team")},
               {"color", member_or_null(slot, "color")}};
  if (json_text_or_empty(slot, "kind") == "ai") {
    seat["kind"] = "ai";
    seat["ai"] = member_or_null(slot, "ai");
    return seat;
  }
  const std::optional<int64_t> user = integer_member(slot, "user");
  const std::optional<int64_t> seat_of = integer_member(slot, "seat_of");
  const std::optional<int64_t> owner = seat_of ? seat_of : user;
  const bool gone = !user || departed.contains(*user);
  // The slot's own "seat_name" goes first, as the original owner need not be among this lobby's
  // members. An empty name counts as missing.
  std::optional<std::string> owner_name = json_text(slot, "seat_name");
  if (!owner_name || owner_name->empty()) owner_name = name_of(names, owner);
  if (gone) {
    // The project's own AI has taken the army over.
    seat["kind"] = "ai";
    seat["ai"] = "kestrune";
    seat["was"] = owner_name ? Json(*owner_name) : Json(nullptr);
  } else {
    seat["kind"] = "player";
    // The owner has a value here: this branch requires a user, and the owner falls back to it.
    seat["user"] = *owner;
    seat["name"] = owner_name.value_or("Player");
  }
  return seat;
}

// N + 1 in decimal, also for the largest N.
std::string plus_one_text(uint64_t n) {
  // The sum would wrap round to 0, so the one value that overflows is spelled out.
  if (n == UINT64_MAX) return "18446744073709551616";
  return std::to_string(n + 1);
}

// An option's value as Lua: booleans and numbers as they are, text quoted,
// anything else an empty string.
std::string lua_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_string()) return lua_quote(value.get_ref<const std::string&>());
  return "''";
}

}  // namespace

std::map<int64_t, std::string> member_names_by_id(const Json& members) {
  std::map<int64_t, std::string> names;
  if (!members.is_array()) return names;
  for (const Json& member : members) {
    const std::optional<int64_t> id = integer_member(member, "id");
    std::optional<std::string> name = json_text(member, "name");
    // Assignment, not emplace, is what lets a later duplicate replace an earlier one.
    if (id && name) names[*id] = std::move(*name);
  }
  return names;
}

Json build_saved_game_record(const Json& lobby, const Json& member, std::string_view save_name,
                             std::string_view build, const std::set<int64_t>& departed) {
  const Json& setup = member_or_null(lobby, "setup");
  const auto names = member_names_by_id(member_or_null(lobby, "members"));
  Json seats = Json::array();
  for (const Json& slot : array_elements(setup, "slots")) {
    const std::string kind = json_text_or_empty(slot, "kind");
    // Slots of other kinds leave no entry, so an index into "seats" is not a slot index; "spot"
    // tells which place a seat had.
    if (kind != "ai" && kind != "player") continue;
    seats.push_back(seat_entry(slot, names, departed));
  }
  const auto since_epoch = platform::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is stored as 0.
  const int64_t saved = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return Json{{"build", std::string(build)},
              {"format", 1},
              {"game", member_or_null(lobby, "game")},
              {"lobby", member_or_null(lobby, "name")},
              {"map", member_or_null(setup, "map")},
              {"mods", member_or_null(setup, "mods")},
              {"name", std::string(save_name)},
              {"options", member_or_null(setup, "options")},
              {"saved", saved},
              {"saved_by", member_or_null(member, "name")},
              {"seats", std::move(seats)}};
}

std::string saved_game_record_path(std::string_view saved_path) { return std::string(saved_path) + ".tarn.json"; }

std::optional<std::string> write_saved_game_record(std::string_view saved_path, std::string_view save_name,
                                                   const Json& lobby, const Json& member, std::string_view build,
                                                   const std::set<int64_t>& departed) {
  // Only the comparison uses the lowered copy; the record's path keeps the case the game sent.
  if (!ascii_lower(saved_path).ends_with(".vldmsavegame")) return std::nullopt;
  const Json record = build_saved_game_record(lobby, member, save_name, build, departed);
  std::string text;
  try {
    text = dump_pretty(record);
  } catch (const Json::exception&) {
    text.clear();  // the file then gets empty content
  }
  const Status written =
      write_file_whole(std::filesystem::path(saved_game_record_path(saved_path)), text, Durability::durable);
  // The game's own save already exists at this point, so a failed write is reported as a partial
  // success.
  if (!written) return "The game was saved, but who sat where couldn't be kept beside it: " + written.error();
  return "The game was saved: " + std::string(save_name) + " (resume it from the launcher)";
}

std::string lua_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20,
    // turning UTF-8 letters into spaces.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Line breaks would end the string; NUL and the other control bytes are
      // refused by the plain-session check.
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Unlike the record, this lists only human players, and each under the name and id of whoever sits
// there now. The former owner appears only in the Seats table at the end.
std::string write_resume_setup(const Json& lobby, std::string_view saved_path) {
  const Json& setup = member_or_null(lobby, "setup");
  const std::string map = json_text_or_empty(setup, "map");
  const auto names = member_names_by_id(member_or_null(lobby, "members"));

  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("-- Written by the Velm 64 launcher: a saved online game resumed.");
  line("GameConfig = {");
  line("  GameMods = {");
  for (const Json& mod : array_elements(setup, "mods")) {
    if (const std::optional<std::string> uid = json_text(mod, "uid")) line("    { uid = " + lua_quote(*uid) + " },");
  }
  line("  },");
  line("  GameOptions = {");
  // The map name fills both places, so "dunes" gives '/maps/dunes/dunes_scenario.lua'. Quoting
  // comes after filling, so a quote mark in the name is escaped too.
  line("    ScenarioFile = " + lua_quote(fill("/maps/{}/{}_scenario.lua", {map, map})) + ",");
  if (const Json& options = member_or_null(setup, "options"); options.is_object()) {
    for (const auto& [key, value] : options.items()) {  // keys come in ascending byte order
      // ScenarioFile was already written from the map and must not appear twice. Other keys are
      // written bare, without quotes, hence the name check.
      if (key == "ScenarioFile" || !session_check::is_plain_name(key)) continue;
      line("    " + key + " = " + lua_value(value) + ",");
    }
  }
  line("  },");
  line("  Observers = {");
  line("  },");
  line("  PlayerOptions = {");
  std::vector<std::pair<int64_t, int64_t>> seat_pairs;
  for (const Json& slot : array_elements(setup, "slots")) {
    const std::optional<uint64_t> spot = unsigned_member(slot, "spot");
    const std::optional<int64_t> user = integer_member(slot, "user");
    // The spot becomes the table key and the user the OwnerID, so a slot lacking either can't be
    // written.
    if (!spot || !user || json_text_or_empty(slot, "kind") != "player") continue;
    const std::string color = std::to_string(unsigned_member(slot, "color").value_or(1));
    const std::string faction = std::to_string(unsigned_member(slot, "faction").value_or(0));
    const std::optional<uint64_t> team = unsigned_member(slot, "team");
    const std::string spot_text = std::to_string(*spot);
    // Teams are shifted up by one: team 0 becomes 1 and team 1 becomes 2. A slot without a team
    // also gets 1. The one color value serves as both ArmyColor and PlayerColor.
    line(fill("    [{}] = { AIPersonality = '', ArmyColor = {}, Civilian = false, Faction = {}, Human = true, "
              "OwnerID = {}, PlayerColor = {}, PlayerName = {}, Ready = true, StartSpot = {}, Team = {} },",
              {spot_text, color, faction, lua_quote(std::to_string(*user)), color,
               lua_quote(name_of(names, user).value_or("Player")), spot_text, team ? plus_one_text(*team) : "1"}));
    // Pairs the seat's former owner with its present player: seat_of 3 and user 7 later give ['3']
    // = '7'. Without "seat_of" the player maps to himself.
    seat_pairs.emplace_back(integer_member(slot, "seat_of").value_or(*user), *user);
  }
  line("  },");
  line("  TARNResume = { File = " + lua_quote(saved_path) + ", Seats = {");
  for (const auto& [was, now] : seat_pairs) {
    // Both ids are written as quoted strings, the same form as OwnerID above; bare numbers would
    // be different keys in Lua.
    line("    [" + lua_quote(std::to_string(was)) + "] = " + lua_quote(std::to_string(now)) + ",");
  }
  line("  } },");
  line("}");
  return out;
}

}  // namespace tarn
