// The online game launch that a lobby's "launch" event starts on every member.
#pragma once

#include <filesystem>

#include "base/state.hpp"
#include "core/json.hpp"

namespace tarn {

// Decides whether this launcher takes part in the battle the host launched
// and starts its game; LOBBY is the lobby record that came with the "launch"
// event (null when the answer had none). Reports through notices only.
void launch_online_game(const std::filesystem::path& project, const Online& online, const Json& lobby);

}  // namespace tarn
