// This launcher's place in an online lobby: the lobby start that every command
// entering a lobby ends with, and the small accessors of the other lobby
// commands. The session lives in OnlineState under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "lobby/lobby_events.hpp"

namespace tarn {

inline constexpr std::string_view kNoRelayTicket = "The server's answer has no relay ticket.";
inline constexpr std::string_view kNoLobbyInAnswer = "The server's answer has no lobby.";
inline constexpr std::string_view kServerTooOld =
    "The game's server is older than this launcher: it needs its update before lobbies work from here.";
inline constexpr std::string_view kNotInLobby = "You aren't in a lobby.";

// How the lobby start starts its two threads; each answers false when its
// thread could not be started (the lobby start goes on all the same).
struct LobbyThreads {
  std::function<bool(LobbyEventsJob)> events;
  std::function<bool(const std::filesystem::path&, uint64_t lobby_id, const StopFlag& stop)> stats;
};

// "tarn-online-lobby" with the real long poll, and the statistics thread;
// ONLINE owns both (each ends on the session's stop flag).
LobbyThreads default_lobby_threads(const Online& online);

// The lobby start: checks ANSWER (host, join, resume or queue match), replaces
// any previous session (raising its stop flag; the old lobby is not left),
// resets the lobby's lists with the notice "You're in {name}.", and starts the
// two lobby threads. Success: {"lobby": the answer's "lobby"}. An answer whose
// lobby has no set-up object is from an older server: that lobby is left again.
Result<Json> start_lobby_session(const std::filesystem::path& project, const Online& online, const Json& answer,
                                 const Json& launch_options, const LobbyThreads& threads);
// The same with the real threads.
Result<Json> start_lobby_session(const std::filesystem::path& project, const Online& online, const Json& answer,
                                 const Json& launch_options);

// Tells the server the player leaves lobby LOBBY_ID, within kLeaveWithin
// (leaving here goes on whatever the server makes of it): what the
// player's Leave sends, and each command that enters a lobby and can't
// stay in it.
void leave_lobby(const std::filesystem::path& project, uint64_t lobby_id);

// The current session's lobby id, or "You aren't in a lobby.".
Result<uint64_t> current_lobby_id(const Online& online);

// When ANSWER's "lobby" is an object, it becomes the last lobby record seen.
void keep_lobby_record(const Online& online, const Json& answer);

// PROJECT/launcher/cache/lobby, where lobby file passing keeps its zips.
std::filesystem::path lobby_cache_dir(const std::filesystem::path& project);

}  // namespace tarn
