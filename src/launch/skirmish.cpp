/*
 * Turns the page's battle configuration into the variables, lists and notes a launch works from,
 * and answers beforehand whether the map and the mods are there. The set-up drops open slots and
 * sorts the remaining armies by spot, and that one order then gives the player's number, the team
 * layout and the AI indexes. What the engine's entry says it cannot do leads to a note for the
 * player, while a missing map name, fewer than two armies or an impossible spectator stops the
 * launch. Values go into the context as they are worked out, so a failure can leave it partly
 * filled.
 */
#include "launch/skirmish.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "catalog/mod_list.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "game/game_folders.hpp"

namespace tarn {
namespace {

const Json kEmptyObject = Json::object();

// A slot's "spot": a non-negative integer, else 0.
uint64_t slot_spot(const Json& slot) {
  const Json* spot = json_member(slot, "spot");
  if (spot == nullptr) return 0;
  return json_u64(*spot).value_or(0);
}

// A slot's "team": an integer in the signed 64-bit range, else 0 (no team).
int64_t slot_team(const Json& slot) {
  const Json* team = json_member(slot, "team");
  if (team == nullptr) return 0;
  return json_i64(*team).value_or(0);
}

// The string test comes first because get_ref needs a value that really holds a string; a slot
// with no "kind", or one of another type, matches nothing.
bool is_kind(const Json& slot, std::string_view kind) {
  const Json* value = json_member(slot, "kind");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == kind;
}

bool has_text(const Json* list, std::string_view text) {
  if (list == nullptr || !list->is_array()) return false;
  for (const Json& item : *list) {
    if (item.is_string() && item.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// "ffa" when nobody has a team; "odd-even" when everyone has one, odd spots
// share one team, even spots another, and both kinds of spot are taken.
std::string teams_layout(const std::vector<std::pair<uint64_t, int64_t>>& armies) {
  // Team 0 means no team, so this settles "ffa" before the loop, where a single 0 among real teams
  // makes the layout "custom".
  bool any_team = std::any_of(armies.begin(), armies.end(), [](const auto& a) { return a.second != 0; });
  if (!any_team) return "ffa";
  std::optional<int64_t> odd_team;
  std::optional<int64_t> even_team;
  for (const auto& [spot, team] : armies) {
    if (team == 0) return "custom";
    // A reference, so the assignment below records the team for that side. Spots 1 to 4 with teams
    // 1, 2, 1, 2 give "odd-even"; with teams 1, 1, 2, 2, spot 3 brings team 2 to the odd side,
    // which already holds 1, and the answer is "custom".
    auto& side = spot % 2 == 1 ? odd_team : even_team;
    if (side && *side != team) return "custom";
    side = team;
  }
  if (!odd_team || !even_team || *odd_team == *even_team) return "custom";
  return "odd-even";
}

}  // namespace

bool skirmish_map_present(const LaunchPaths& paths, std::string_view map) {
  std::vector<std::filesystem::path> folders;
  if (paths.game_dir) folders.push_back(*paths.game_dir / "maps");
  if (paths.documents) folders.push_back(game_user_folder(*paths.documents) / "maps");
  const std::string name(map);
  std::error_code ec;
  return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& maps) {
    // With an error code passed in, a folder that can't be read counts as no map instead of
    // throwing. With neither folder known the list is empty and the answer is false.
    return std::filesystem::is_regular_file(maps / name / (name + "_scenario.lua"), ec);
  });
}

std::string no_mod_text(std::string_view name) { return "You don't have the mod " + std::string(name) + "."; }

std::optional<std::string> skirmish_mods_missing(const Json& config, const std::vector<Json>& mods) {
  const Json* wanted = json_member(config, "mods");
  if (wanted == nullptr || !wanted->is_array()) return std::nullopt;
  std::string message;
  std::set<std::string> told;  // a mod the configuration names twice is named once
  for (const Json& mod : *wanted) {
    std::string uid = json_text_or_empty(mod, "uid");
    // The insert stands last so that only missing mods are remembered: it fails for a uid already
    // told, which skips the repeat.
    if (uid.empty() || find_mod(mods, uid) != nullptr || !told.insert(uid).second) continue;
    const Json* info = json_member(mod, "info");
    std::string name = info != nullptr ? json_text_or_empty(*info, "name") : std::string();
    if (!message.empty()) message += ' ';
    message += no_mod_text(name.empty() ? uid : name);
  }
  if (message.empty()) return std::nullopt;
  return message;
}

std::string json_text_or(const Json& value, std::string_view key, std::string_view fallback) {
  const Json* member = json_member(value, key);
  if (member == nullptr) return std::string(fallback);
  // A string is returned as it is, since its JSON text would carry quotes into the launch
  // variable.
  if (member->is_string()) return member->get<std::string>();
  return dump_compact(*member);
}

// Looked up by key: an AI key from the page never reaches a nested value.
std::string ai_display_name(const Json& config, std::string_view key) {
  const Json* names = json_member(config, "aiNames");
  if (names != nullptr) {
    if (std::optional<std::string> name = json_text(*names, key)) return *name;
  }
  return std::string(key);
}

Status apply_skirmish_setup(const SkirmishInput& input, LaunchContext& context, std::vector<std::string>& notes) {
  const Json& config = input.config;
  const std::string& name = input.name;
  const Json* players_member = json_member(input.entry, "players");
  const Json& players = players_member != nullptr && players_member->is_object() ? *players_member : kEmptyObject;

  std::optional<std::string> map = json_text(config, "map");
  // The name becomes both a folder and a file name in the path below, so separators, a colon and
  // ".." are refused before anything is set.
  if (!map || map->empty() || map->find_first_of("/\\:") != std::string::npos || map->find("..") != std::string::npos) {
    return Status::failure("No map chosen.");
  }
  context.set_var("map", *map);
  context.set_var("map_scenario", "/maps/" + *map + "/" + *map + "_scenario.lua");

  static const Json kNull;
  const Json* options_member = json_member(config, "options");
  const Json& options = options_member != nullptr ? *options_member : kNull;
  context.set_var("victory", json_text_or(options, "Victory", "demoralization"));
  context.set_var("fog", json_text_or(options, "FogOfWar", "explored"));
  context.set_var("unit_cap", json_text_or(options, "UnitCap", "1000"));

  std::vector<Json> armies;
  if (const Json* slots = json_member(config, "slots"); slots != nullptr && slots->is_array()) {
    for (const Json& slot : *slots) {
      if (!is_kind(slot, "open")) armies.push_back(slot);
    }
  }
  if (armies.size() < 2) return Status::failure("A battle needs at least two armies.");
  // Everything below counts by position in this order. Being stable, the sort leaves slots that
  // compare equal in the table's order.
  std::stable_sort(armies.begin(), armies.end(), slots_by_spot);
  const size_t n = armies.size();
  context.set_var("armies", std::to_string(n));

  bool open_slots = json_bool(players, "open_slots").value_or(true);
  if (!open_slots) {
    bool in_order = true;
    // Spots 1, 2, 4 fail at the third army (4 against 3) and bring the note; spots 1, 2, 3 pass
    // silently.
    for (size_t i = 0; i < n; ++i) in_order = in_order && slot_spot(armies[i]) == i + 1;
    if (!in_order) {
      notes.push_back(fill("{} fills the first start spots, so the armies start at spots 1 to {}, in the table's order.",
                           {name, std::to_string(n)}));
    }
  }

  auto human = std::find_if(armies.begin(), armies.end(), [](const Json& slot) { return is_kind(slot, "human"); });
  if (human != armies.end()) {
    // The number is the army's place after the sort, counted from 1, which leaves 0 free to mean a
    // spectator below.
    context.set_var("player", std::to_string(human - armies.begin() + 1));
    context.set_var("player_spot", std::to_string(slot_spot(*human)));
  } else if (json_bool(players, "spectate").value_or(false)) {
    context.set_var("player", "0");
    context.set_var("player_spot", "0");
  } else {
    return Status::failure(fill("{} can't start you as a spectator: pick yourself in one of the slots.", {name}));
  }

  std::vector<std::pair<uint64_t, int64_t>> spots_and_teams;
  for (size_t i = 0; i < n; ++i) {
    // Teams are judged by the spots the armies will really take. Two armies at spots 1 and 3 with
    // teams 1 and 2 are "custom" where spots are kept, as both are odd, but "odd-even" once they
    // close up to 1 and 2.
    uint64_t spot = open_slots ? slot_spot(armies[i]) : i + 1;
    spots_and_teams.emplace_back(spot, slot_team(armies[i]));
  }
  std::string layout = teams_layout(spots_and_teams);
  context.set_var("teams_layout", layout);

  // An entry without a "teams" list brings no note. The variable keeps the layout asked for even
  // when the note says another is played.
  if (const Json* teams = json_member(players, "teams"); teams != nullptr && teams->is_array()) {
    if (!has_text(teams, layout)) {
      std::string_view plays = has_text(teams, "odd-even") ? "odd start spots against even" : "everyone for themselves";
      notes.push_back(fill("{} can't make these teams, so it plays {}.", {name, plays}));
    }
  }

  bool factions = json_bool(players, "factions").value_or(true);
  bool colors = json_bool(players, "colors").value_or(true);
  if (!factions || !colors) {
    std::string_view what = !factions && !colors ? "the factions and colours" : !factions ? "the factions" : "the colours";
    notes.push_back(fill("{} picks {} itself.", {name, what}));
  }

  std::string fallback = "kestrune";
  // Left unset, every AI key is accepted; an empty list instead accepts none, so every AI slot
  // gets the fallback.
  std::optional<std::vector<std::string>> keys;
  if (const Json* ai = json_member(players, "ai"); ai != nullptr && ai->is_object()) {
    if (std::optional<std::string> text = json_text(*ai, "fallback")) fallback = *text;
    if (const Json* key_list = json_member(*ai, "keys"); key_list != nullptr && key_list->is_array()) {
      keys.emplace();
      for (const Json& item : *key_list) {
        if (item.is_string()) keys->push_back(item.get<std::string>());
      }
    }
  }
  std::vector<LaunchRecord> ai_slots;
  std::set<std::string, std::less<>> noted;
  for (size_t i = 0; i < n; ++i) {
    if (!is_kind(armies[i], "ai")) continue;
    std::string key = json_text_or_empty(armies[i], "ai");
    if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) {
      // Two slots with the same unknown key give one note, yet both are replaced. The note is made
      // before the key is overwritten, as it names the AI that was asked for.
      if (noted.insert(key).second) {
        notes.push_back(fill("{} has no {}, so {} plays in its place.",
                             {name, ai_display_name(config, key), ai_display_name(config, fallback)}));
      }
      key = fallback;
    }
    // The index counts all armies, not just AIs, so it agrees with "player": a human followed by
    // two AIs gives player 1 and indexes 2 and 3.
    ai_slots.push_back({{"index", std::to_string(i + 1)}, {"spot", std::to_string(slot_spot(armies[i]))}, {"ai", key}});
  }
  context.lists["ai_slots"] = std::move(ai_slots);

  std::vector<Json> kept = enabled_sim_mods(input.mods);
  bool takes_mods = json_bool(players, "mods").value_or(false);
  std::vector<LaunchRecord> mod_records;
  if (!kept.empty() && !takes_mods) {
    std::string names;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) names += ", ";
      names += json_text_or_empty(kept[i], "name");
    }
    notes.push_back(fill("{} doesn't take mods from the launcher, so it plays without {}.", {name, names}));
  }
  if (takes_mods) {
    for (const Json& mod : kept) {
      mod_records.push_back({{"uid", json_text_or_empty(mod, "uid")}, {"name", json_text_or_empty(mod, "name")}});
    }
  }
  // Set even when empty, so the list holds no mods when the engine doesn't take them.
  context.lists["mods"] = std::move(mod_records);
  return Status::success();
}

}  // namespace tarn
