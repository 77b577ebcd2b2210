// The map catalog: every skirmish map of the base game's maps folder and of
// the player's own maps folder, read from its scenario and save scripts, with
// a preview per map, written whole as maps-data.js in the launcher's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state.hpp"
#include "catalog/pattern.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace tarn::catalog {

inline constexpr std::string_view kCatalogFileName = "maps-data.js";
// Beside the catalog: the size and modification time of each previewed .vlmap,
// so the next scan keeps a preview whose map is unchanged.
inline constexpr std::string_view kPreviewStampsFileName = "maps-previews.json";
inline constexpr std::string_view kPreviewFolderName = "maps";
// The player's previews live in their own subfolder so that a player's map
// and a game map whose names differ only in letter case never share a file
// on a file system that ignores case.
inline constexpr std::string_view kPlayerPreviewFolderName = "yours";
inline constexpr std::string_view kCatalogComment =
    "// Written by the Velm 64 launcher (its map catalog, as tools/map_catalog.py) from the player's own install. "
    "Local cache, not shared.\n";
inline constexpr std::string_view kCatalogAssignment = "window.MAP_CATALOG = ";

// The seven fixed patterns of the scan and the four field patterns a map
// needs, compiled once per scan and shared by every map.
class MapPatterns {
 public:
  MapPatterns();
  Pattern loc_tag;
  Pattern ffa_team;
  Pattern quoted_name;
  Pattern army_name;
  Pattern army_block;
  Pattern position;
  Pattern size;
  Pattern name_field;
  Pattern description_field;
  Pattern type_field;
  Pattern save_field;
};

// The pattern of a Lua string field named key: "\b", the key with every byte
// but ASCII letters and digits escaped, then
// "= 'text'" or "= \"text\"".
std::string lua_field_pattern(std::string_view key);

// The cleaned value of the first string field matched by field (quotes
// removed, escapes read as the game's Lua reads them, <LOC …> tags dropped,
// each line break made one blank, white space trimmed); empty when the text
// has no such field. A string the Lua reader won't take stays as written,
// but for its \n escapes (one blank each).
std::string lua_string_field(const MapPatterns& patterns, const Pattern& field, std::string_view text);
// The same for a field that holds a path: one with an escape Lua gives no
// meaning is a Windows path written with single backslashes
// ('\maps\Duel\Duel_save.lua'), kept as written, as a string the reader
// won't take.
std::string lua_path_field(const MapPatterns& patterns, const Pattern& field, std::string_view text);
// The same for any key, compiling its pattern on the spot.
std::string lua_string_field(std::string_view text, std::string_view key);

// The names of a folder's entries, invalid UTF-8 replaced; entries that fail
// to read are skipped, a folder that cannot be listed gives none.
std::vector<std::string> catalog_read_dir(const std::filesystem::path& folder);

// The army names of a scenario text, in the order a map lists its armies.
std::vector<std::string> scenario_army_names(const MapPatterns& patterns, std::string_view text);

// The first position of each army in a save script text: army name to (x, z).
ArmyPositions save_script_positions(const MapPatterns& patterns, std::string_view text);

// The file name of the scenario script that makes the folder FOLDER a map:
// "{FOLDER}_scenario.lua", directly inside it.
std::string scenario_file_name(std::string_view folder);

// The file name of a map's save script, from the scenario's "save" field or,
// without one, from the scenario's own file name.
std::string save_script_name(std::string_view save_field, std::string_view scenario_file_name);

// A map's "name", "description", "type", "size", "players" and "spots";
// nullopt when the scenario cannot be read.
// SAVE_READ, when given, is set to the save script's path it looked for.
std::optional<Json> map_entry_read(const MapPatterns& patterns, const std::filesystem::path& scenario,
                                   std::filesystem::path* save_read = nullptr);

struct ScanCounts {
  uint64_t maps = 0;
  uint64_t yours = 0;
  uint64_t with_previews = 0;
};

// Scans the game's maps folder and the player's (when given and present) into
// the cache folder's catalog file and preview folder. Failure: the player's
// message; the previous catalog file then stays as it was.
Result<ScanCounts> map_catalog_scan(const std::filesystem::path& game_maps, const std::optional<std::filesystem::path>& player_maps,
                            const std::filesystem::path& cache);

// The catalog file's whole text for a catalog array.
std::string catalog_file_text(const Json& catalog);

// Finds the base game and the player's maps folder and rebuilds the catalog
// of the project. Success holds the summary text ("3 maps (1 of yours), 2
// with previews"), which says the player's maps folder that can't be read
// in words for the launcher APP is of, where given; failure the player's
// message.
Result<std::string> rebuild_map_catalog(const std::filesystem::path& project, const App* app);

// The project's cache folder (launcher/cache) and its catalog file.
std::filesystem::path catalog_cache_folder(const std::filesystem::path& project);
std::filesystem::path catalog_file_path(const std::filesystem::path& project);

}  // namespace tarn::catalog
