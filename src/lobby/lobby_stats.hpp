// The lobby statistics ("tarn-lobby-stats"): this member's CPU score and round
// trip to the relay, posted once each time the launcher enters a lobby.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarn {

// Starts the statistics thread for LOBBY_ID and does not wait for it; false
// when the thread could not be started.
bool start_lobby_stats(const std::filesystem::path& project, uint64_t lobby_id);

}  // namespace tarn
