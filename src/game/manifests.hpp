// Engine and content manifests (format 1): JSON files in the launcher folder's
// "engines" and "content" folders. This is the one reader of both folders and
// the one place that knows their keys. Nothing here is cached: every caller
// reads the folder again, so an edited manifest counts from the next read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn {

// One *.json file of a manifests folder: its document when it passed the
// format-1 test, else the reason it was refused.
struct ManifestEntry {
  std::filesystem::path path;
  std::optional<Json> document;
  std::string error;  // set exactly when document is absent
  // The id of a manifest refused because someone other than root could
  // change it, where root works for itself (error says who).
  std::string refused_id;

  bool accepted() const { return document.has_value(); }
};

using ManifestList = std::vector<ManifestEntry>;

inline constexpr std::string_view kNotFormat1 = "not a format-1 manifest";
inline constexpr std::string_view kNoId = "no id";

// launcher/engines and launcher/content of a project folder.
std::filesystem::path engine_manifests_folder(const std::filesystem::path& project);
std::filesystem::path content_manifests_folder(const std::filesystem::path& project);

// Every file whose extension is "json" (ASCII case ignored; ".json" alone has
// none), refused ones included, in file-name byte order. Never fails: a
// missing or unreadable folder gives an empty list.
ManifestList read_manifests(const std::filesystem::path& folder);
ManifestList read_engine_manifests(const std::filesystem::path& project);
ManifestList read_content_manifests(const std::filesystem::path& project);

// The format-1 test on text already read: the document, or "not a
// format-1 manifest" / "no id" / the parser's reason in ERROR.
std::optional<Json> parse_manifest(std::string_view text, std::string& error);

// The document of the first accepted entry whose "id" equals ID exactly.
// Every lookup of a manifest by id goes through this rule.
std::optional<Json> find_manifest_item_by_id(const ManifestList& list, std::string_view id);
// Why no manifest of LIST answers to ID: the refusal of one that names ID
// but that root's work won't rely on, else MISSING.
std::string manifest_missing_text(const ManifestList& list, std::string_view id, std::string missing);
// A content pack by id among the content manifests, by that same rule.
std::optional<Json> find_content_by_id(const ManifestList& packs, std::string_view id);

// ---- Keys of both kinds. A key of another type than expected reads as absent.

std::string manifest_id(const Json& manifest);
std::string manifest_name(const Json& manifest);   // "" when absent
// The "source" object (download description), or null when absent or not an object.
const Json* manifest_source(const Json& manifest);

// ---- Engine manifests.

std::string engine_version(const Json& engine);
// Name and version joined by one blank, white space trimmed at both ends.
std::string engine_full_name(const Json& engine);
std::string engine_exe_text(const Json& engine);    // placeholder text; "" when absent
std::string engine_process(const Json& engine);     // image name of its running program
// The launch entry for a kind, looked up by key (a kind from the page can
// never reach a nested value); null when the engine has no such way to start.
// A present entry may be any JSON value, null included.
const Json* launch_entry(const Json& engine, std::string_view kind);
std::vector<std::string> launch_kinds(const Json& engine);  // keys of "launch", byte order
bool can_play_online(const Json& engine);                    // has launch entry "online"
bool engine_game_args(const Json& engine);
bool engine_is_default(const Json& engine);
Json engine_bits(const Json& engine);                        // any value; 0 when absent
std::string engine_build(const Json& engine);
bool engine_build_from_hash(const Json& engine);
bool engine_version_from_exe(const Json& engine);
std::string engine_update_of(const Json& engine);
std::string engine_license(const Json& engine);
std::string engine_note(const Json& engine);
// The text items of needs.content, in order (other items are passed over).
std::vector<std::string> needed_content_ids(const Json& engine);

// "replays" or "saves": where the game writes them and their extension.
struct GameFileFolder {
  std::string dir;  // placeholder text
  std::string ext;  // without the dot; compared ignoring ASCII case
};
std::optional<GameFileFolder> engine_replays(const Json& engine);
std::optional<GameFileFolder> engine_saves(const Json& engine);

// "logs": how a game's end shows in its log.
struct LogRules {
  std::vector<std::string> crash;  // text items only
  std::string ended_well;
};
LogRules engine_log_rules(const Json& engine);

// ---- Content manifests.

std::string content_kind(const Json& pack);
std::string content_path_text(const Json& pack);  // placeholder text
std::vector<std::string> content_files(const Json& pack);    // text items only
std::vector<std::string> content_folders(const Json& pack);  // text items only
std::string content_repair(const Json& pack);
std::string content_license_note(const Json& pack);
std::string content_archive_text(const Json& pack);  // placeholder text
std::string content_inside(const Json& pack);        // "/" at both ends removed

struct PlaceItem {
  std::string from;  // inside the unpacked folder
  std::string to;    // inside the project folder
};
// Every item of "place", in order; a missing or non-text "from" or "to" reads
// as "", and an item that is not an object as both "".
std::vector<PlaceItem> content_place(const Json& pack);

// Text items of a list member of OBJECT (nothing when absent or not a list).
std::vector<std::string> json_text_items(const Json& object, std::string_view key);

}  // namespace tarn
