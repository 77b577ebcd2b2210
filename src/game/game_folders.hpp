// The player's own game folders under Documents: the game's user folder
// (My Games/Ulverkin/Velmora Durnmarch) with its maps and mods folders. Only
// paths are built here; nothing is created or checked on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"

namespace tarn {

// The answer of a command that needs the Documents folder and has none.
inline constexpr std::string_view kNoDocuments = "Your Documents folder wasn't found.";

// The player's Documents folder; none when the system names none.
std::optional<std::filesystem::path> documents_folder();

// DOCUMENTS/My Games/Ulverkin/Velmora Durnmarch.
std::filesystem::path game_user_folder(const std::filesystem::path& documents);

// The game user folder's "maps" and "mods"; none without a Documents folder.
std::optional<std::filesystem::path> user_maps_folder();
std::optional<std::filesystem::path> user_mods_folder();

// Why the player can't read FOLDER, a folder of their own: "{F}: you can't
// open it" for a folder on the way they can't enter, "{FOLDER}: you can't read it" when they can't list it,
// "{F}: it isn't there" when F is HOME or a folder above it, else F with the
// system's error text. None when it can be read, or when it (or a folder on
// the way below HOME) simply isn't there yet: no maps or mods of theirs to
// miss.
std::optional<std::string> player_folder_refusal(const std::filesystem::path& folder,
                                                 const std::optional<std::filesystem::path>& home);

// The same reason as a clause of a sentence that names FOLDER already: the
// folder is named only when it is another one, on the way ("you can't read
// it", but "{F}: you can't open it").
std::optional<std::string> unlisted_reason(const std::filesystem::path& folder,
                                           const std::optional<std::filesystem::path>& home);

// The home folder that must be there for the player's folders to be, where
// root started the launcher again as them (APP.works_for); none for a user
// who started it themselves, whose missing home or Documents folder simply
// holds nothing of theirs.
std::optional<std::filesystem::path> player_home(const App& app);

// The sentence for the player when their own maps can't be listed: their
// maps folder can't be read (player_folder_refusal), or there is no
// Documents folder for the player root started the launcher again as. None
// when nothing of theirs is missed.
std::optional<std::string> unlisted_maps_text(const App& app);
// The sentence for the maps folder MAPS, with HOME as for player_folder_refusal.
std::optional<std::string> unlisted_maps_text(const std::filesystem::path& maps,
                                              const std::optional<std::filesystem::path>& home);

// True when NAME, joined to a folder, names exactly one folder directly inside
// it: 1 to 255 bytes; not beginning with "." (so never the folder itself, its
// parent or a hidden folder); without "..", "/", "\", ":", NUL or any other
// control character. A name from a peer or the server passes this before
// anything is made of it.
bool is_one_folder_name(std::string_view name);

// Where a map (KIND exactly "map") or mod (any other kind) passed between lobby
// members is kept; none when NAME is not one folder name, or there is no
// Documents folder.
std::optional<std::filesystem::path> lobby_file_folder(std::string_view kind, std::string_view name);

}  // namespace tarn
