// The community map vault on the project's server: searching it, keeping a
// vault map's preview in the cache folder, getting a map into the player's
// own maps folder, and sharing one of the player's maps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/answer.hpp"
#include "core/json.hpp"

namespace tarn {

inline constexpr std::string_view kNotAMapFolderName = "That isn't a map folder's name.";
inline constexpr std::string_view kVaultFolderUnusable = "The vault's entry for that map names no usable folder.";

// What the vault's preview cache keeps: each preview at most kPreviewCap,
// and all of them together at most kPreviewCacheCap (the oldest go first; a
// preview that went is fetched again when next shown).
inline constexpr uint64_t kPreviewCap = uint64_t{8} << 20;
inline constexpr uint64_t kPreviewCacheCap = uint64_t{64} << 20;

// launcher/cache/vault of the project.
std::filesystem::path vault_folder(const std::filesystem::path& project);

// The address under which the page shows the preview of vault map ID.
std::string vault_preview_address(int64_t id);

// The first element of LIST's "maps" whose "id" is an integer equal to ID (a
// number with a fraction or beyond the signed 64-bit range never matches).
std::optional<Json> find_vault_map(const Json& list, int64_t id);

// The share's folder argument: not empty, not ".", no "/", ":", "\", NUL or "..".
bool is_shareable_folder_name(std::string_view name);

// The upload path of a share, its values in this order: folder, name,
// author, players, size, permission, note, description. ENTRY is the map's
// catalog entry, null when it has none.
std::string vault_share_query(std::string_view folder, const Json& entry, std::string_view author,
                              std::string_view permission, std::string_view note, std::string_view description);

Outcome vault_maps_outcome(const std::filesystem::path& project, std::string_view search);
// Always "ok": any failure gives a null "url".
Json vault_map_preview_answer(const std::filesystem::path& project, int64_t id);
Outcome vault_map_get_outcome(const std::filesystem::path& project, int64_t id, const App& app);

struct VaultShare {
  std::string folder;
  std::string author;
  std::string permission;
  std::string note;
  std::string description;
};
Outcome vault_map_share_outcome(const std::filesystem::path& project, const VaultShare& share);

}  // namespace tarn
