// Resuming a saved online game: a new lobby opened from the save's record,
// the saved file sent to the server, and the save kept in the session so the
// host's launch writes the resumed set-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn {

inline constexpr std::string_view kNotOurSave = "That isn't one of this copy's saved games.";
inline constexpr std::string_view kNotAnOnlineSave =
    "That saved game isn't an online game's: continue it from Replays instead.";
inline constexpr std::string_view kSaveUnreadable = "The saved game couldn't be read.";

// The lobby's name: CONFIG's "name" trimmed when not empty, else
// "{record's "lobby"} (resumed)" (when it is text), else "Online game (resumed)".
std::string resume_lobby_name(const Json& config, const Json& record);

// The lobby request: RECORD (an object) goes as "resume" with "sha256" and
// "bytes" set; "max_players" counts its seats (2 without an array).
Json resume_request_body(const Json& config, const Json& record, const std::string& sha256, uint64_t bytes,
                         const std::string& build);

}  // namespace tarn
