// The lobby events thread "tarn-online-lobby": follows the lobby's event
// stream on the server by long polling, turns the events into notices, keeps
// the last lobby record current, passes maps and mods between members, starts
// the game when the host launches, and ends the session when the player is
// out of the lobby or the lobby closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "server/api.hpp"

namespace tarn {

inline constexpr std::string_view kNoLongerInLobby = "You're no longer in the lobby.";
inline constexpr std::string_view kRemovedByHost = "The host removed you from the lobby.";
inline constexpr std::string_view kLobbyClosed = "The lobby closed.";
inline constexpr std::string_view kHostLaunched = "The host launched the game: starting it\u2026";

// What the thread owns, handed over by the lobby start.
struct LobbyEventsJob {
  std::filesystem::path project;
  Online online;
  StopFlag stop;                   // this session's lobby-threads flag
  uint64_t lobby_id = 0;
  uint64_t after = 0;              // the highest event position handled so far
  std::optional<int64_t> own_id;   // none when the lobby start knew no own id
  std::shared_ptr<class LobbyFileJobs> files;  // the session's file jobs
};

// Everything the thread reaches outside OnlineState, so tests can script it.
struct LobbyEventsHooks {
  // One events request (the signed long poll) with its answer's status; a
  // raised STOP may end it early.
  std::function<ApiAnswer(const std::filesystem::path& project, const std::string& path, const StopFlag& stop)> poll;
  // The pause after a failed request; it may end early once STOP is raised.
  std::function<void(std::chrono::milliseconds pause, const StopFlag& stop)> sleep;
  std::function<void(const std::filesystem::path&, const Online&, const Json& lobby)> launch;
  // A member's "want" and "file", with the parsed event text; called once
  // the state's lock is released, as starting a job may start a thread.
  std::function<void(const LobbyEventsJob&, const Json& want)> share;
  std::function<void(const LobbyEventsJob&, const Json& file)> fetch;
};

LobbyEventsHooks default_lobby_events_hooks();

// The pause before the next request after FAILURES consecutive failures.
std::chrono::milliseconds lobby_events_backoff(uint32_t failures);

// The thread's body: returns when the session ends for any reason.
void lobby_events_thread(LobbyEventsJob job, const LobbyEventsHooks& hooks);

}  // namespace tarn
