// Saved online games: the JSON record kept beside a save the game made during
// an online battle (who sat where, who had left to the AI, the lobby's map,
// options and mods, the game build), which makes it resumable; and the Lua
// set-up the host's game gets when such a save is resumed in a new lobby.
// Everything read here is the server's lobby JSON: a missing or mistyped
// value becomes null (record) or its default (set-up), never a failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn {

// Member id to name, from a lobby's "members" array: members whose "id" is a
// signed 64-bit integer and whose "name" is text; a later duplicate id wins.
std::map<int64_t, std::string> member_names_by_id(const Json& members);

// The record of a save: LOBBY is the lobby record the battle was started
// with, MEMBER the player's own member record, DEPARTED the member ids of
// players who left the battle and did not come back. Stamped with the clock.
Json build_saved_game_record(const Json& lobby, const Json& member, std::string_view save_name,
                             std::string_view build, const std::set<int64_t>& departed);

// The record's file: the saved file's path as the game sent it, plus ".tarn.json".
std::string saved_game_record_path(std::string_view saved_path);

// Keeps the record beside a save the game reported (SAVED_PATH, SAVE_NAME):
// nothing when the path does not end in ".vldmsavegame" (ASCII case ignored);
// else the record is written and the status line for the player is given,
// on success and on failure alike.
std::optional<std::string> write_saved_game_record(std::string_view saved_path, std::string_view save_name,
                                                   const Json& lobby, const Json& member, std::string_view build,
                                                   const std::set<int64_t>& departed);

// The Lua session text of a resumed online game from the lobby record and the
// saved game's path. It always passes the plain-session check: option keys
// that could not stand as Lua names there are left out.
std::string write_resume_setup(const Json& lobby, std::string_view saved_path);

// TEXT as a single-quoted Lua string on one line: "\" and "'" escaped, line
// breaks and every other control byte turned into a space.
std::string lua_quote(std::string_view text);

}  // namespace tarn
