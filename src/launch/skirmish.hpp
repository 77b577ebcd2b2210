// The skirmish step of a launch plan: checks the map and the armies, puts the
// battle's variables (map, map_scenario, victory, fog, unit_cap, armies,
// player, player_spot, teams_layout) and lists (ai_slots, mods) into the
// launch context, and notes wherever the engine cannot honour the set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "game/placeholders.hpp"

namespace tarn {

struct SkirmishInput {
  const Json& config;         // the page's launch configuration
  const Json& entry;          // the engine's "skirmish" launch entry
  const std::string& name;    // the engine's name, for the notes
  const std::vector<Json>& mods;  // the player's mods (the mods list's entries)
};

// What a launch on a map the player lacks answers; the page says the same.
inline constexpr std::string_view kNoMap = "You don't have this map.";

// Adds to CONTEXT and NOTES, or gives the message that stops the launch.
Status apply_skirmish_setup(const SkirmishInput& input, LaunchContext& context, std::vector<std::string>& notes);

// True when MAP's folder, with its scenario, stands in the base game's maps
// folder or in the player's own. The catalog keeps listing a map whose folder
// was removed until the maps are read again, so a launch looks on disk.
bool skirmish_map_present(const LaunchPaths& paths, std::string_view map);

// What a launch with a switched-on mod the player no longer has answers,
// worded as the map's refusal: "You don't have the mod {name}.".
std::string no_mod_text(std::string_view name);

// The refusal of a launch whose configuration names mods ("mods": [{uid,
// info}], the ones the session file will name) that MODS, the mods list read
// now, lacks: one no_mod_text per such mod (once, however often it is named),
// by its info's name (else its uid); none when every mod is there. A mod folder removed while the page
// kept listing it would otherwise be written into the session.
std::optional<std::string> skirmish_mods_missing(const Json& config, const std::vector<Json>& mods);

// The member's text when it is a string, its compact JSON text when it is any
// other value (1500, true, null), else FALLBACK (also when VALUE is no object).
std::string json_text_or(const Json& value, std::string_view key, std::string_view fallback);

// The AI's name from the configuration's "aiNames", else the key itself.
std::string ai_display_name(const Json& config, std::string_view key);

}  // namespace tarn
