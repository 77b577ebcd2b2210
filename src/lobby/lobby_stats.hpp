// The lobby statistics ("tarn-lobby-stats"): this member's CPU score and round
// trip to the relay, posted once each time the launcher enters a lobby.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/state.hpp"
#include "core/json.hpp"
#include "lobby/net_test.hpp"

namespace tarn {

// What a stats pass measured: {"cpu"} and, when the relay answered, "ping".
// RESOLVE finds the relay (the system's resolver in the program). A raised
// STOP ends the relay's request and skips the probe.
Json measure_lobby_stats(const std::filesystem::path& project,
                         const HostResolver& resolve = platform::resolve_host, const StopFlag& stop = nullptr);

// One pass of the thread: the measurement, posted as {"stats": ...} to
// "/api/v1/lobbies/{LOBBY_ID}/me". Outcome dropped: the page only misses a
// figure. STOP (the lobby's) ends it within a second or so: after it nothing
// more is sent, and a request in flight ends.
void lobby_stats_thread(const std::filesystem::path& project, uint64_t lobby_id, const StopFlag& stop = nullptr);

// Starts the statistics thread for LOBBY_ID, owned by ONLINE (it ends on STOP,
// the lobby's flag), and does not wait for it; false when the thread could not
// be started.
bool start_lobby_stats(const Online& online, const std::filesystem::path& project, uint64_t lobby_id,
                       const StopFlag& stop);

}  // namespace tarn
