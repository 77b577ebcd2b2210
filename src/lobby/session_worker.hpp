// The session worker: runs one online game of this launcher from the lobby's
// launch (or a player's return into a running battle) until the game program
// has exited and the battle has been reported. It asks the server for the
// relay, opens the relay link, starts the game with "--ulxnet 127.0.0.1:PORT",
// accepts its lobby-protocol connection and then waits on one channel for the
// game's messages, the lobby's events, the lobby's closing and the game's
// exit. Every step is reported as one status line through the caller's sink.
//
// It runs on its caller's thread ("tarn-online-game" or "tarn-online-rejoin")
// and blocks it for the whole game.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "launch/running_games.hpp"
#include "lobby/battle_report.hpp"
#include "lobby/live_upload.hpp"
#include "server/api.hpp"

namespace tarn {

// ---- How a run starts

// This launcher hosts the lobby: the game gets the set-up text (TARNSetup)
// and the map and lobby name (HostGame).
struct SessionHost {
  std::string setup;
  std::string map;
  std::string lobby_name;
};

// A member that joined the lobby.
struct SessionJoin {};

// A player coming back into a running battle: the battle's replay so far is
// followed from the server into REPLAY, and the game catches up from it.
struct SessionRejoin {
  std::filesystem::path replay;
};

using SessionParams = std::variant<SessionHost, SessionJoin, SessionRejoin>;

// How the worker starts the game program: the plan's program, its args, then
// "--ulxnet" and "127.0.0.1:{port}", then its mod switches, in its cwd (when
// not empty). Its replays folder is where the live upload and the
// end-of-battle report look for the battle's replay.
using OnlineGamePlan = OnlinePlan;

// The steps of a run that the caller is told of as they are reached, each
// once. A battle whose game wrote no replay is told so just before the
// game's exit, so nothing says a replay is being sent. After the exit, a
// given result's fate is told as soon as its request is over (in, sent with
// no answer read, or missed), before the replay's upload; the replay's fate
// likewise once its upload is over, before the lobby is left (a leave the
// server may hold for seconds).
enum class SessionStep {
  battle_begun,
  result_given,
  no_replay,
  game_exited,
  result_in,
  result_sent,
  result_missed,
  replay_in,
  replay_sent,
  replay_missed,
};

// Everything the caller gives one run.
struct SessionInputs {
  ApiAgent agent;
  std::string token;                       // the player's bearer token; never shown in a line
  SessionParams params = SessionJoin{};
  Json lobby = Json::object();             // the launched lobby's record (the rejoin answer's on a return)
  std::array<uint8_t, 16> ticket{};        // the relay ticket; never shown in a line
  Json you = Json::object();               // the player's own member record {"id", "name"}
  OnlineGamePlan plan;
  StopFlag stop;                           // OnlineState's game_stop: raised when the player leaves
  StopFlag lobby_threads;                  // the lobby session's threads: stopped before the worker leaves
  std::string build;                       // the installed game build, for saved-game records
  std::optional<ResumedSave> resume;       // the saved game of a resumed lobby (path, SHA-256)
  StatusSink status;                       // receives every status line of the run
  std::function<void(SessionStep)> step;   // told each step as it is reached (may be empty)
  // Told at the run's end the most events that ever waited at once in the
  // worker's channel: how a memory check sees that a flood stayed bounded.
  std::function<void(size_t)> on_channel_peak;
  // Called on the game's reader thread before each message it read goes to
  // the worker: how a test holds the reader back as a busy machine would.
  std::function<void()> before_game_message;
};

// What a run gives back once the game was started and has ended: what of
// its battle reached the server, and how it ended.
struct SessionResult : BattleReported {
  std::optional<std::string> call_off_reason; // the first reason the start was called off
  std::optional<int32_t> exit_code;           // none when the game died by a signal or no exit was seen
  bool battle_begun = false;
  // The game ended mid-battle without saying so (no "Ended"), and neither
  // the player nor the launcher had closed it: it crashed or was killed.
  bool stopped_unexpectedly = false;
};

// The worker's waits. The defaults are the program's; tests shorten them.
struct SessionTimings {
  std::chrono::milliseconds accept{90'000};          // for the game to connect
  std::chrono::milliseconds close_grace{4'000};      // after "Exit", before the process tree is killed
  std::chrono::milliseconds receive{500};            // one wait on the channel
  // After the game's exit, for the end of a link that something the game
  // left behind holds open (a link the game's exit closed is read to its end).
  std::chrono::milliseconds finish_reading{2'000};
  std::chrono::milliseconds counters_every{60'000};  // quiet time before a relay counters line
  std::chrono::milliseconds catch_up{60'000};        // for the battle's replay on a return
  std::chrono::milliseconds catch_up_poll{200};
  uint64_t catch_up_bytes = 4096;                    // enough of the replay to start the game
  std::chrono::milliseconds poll_retry{1'000};       // the events poll's pause after 1 to 3 failures
  std::chrono::milliseconds poll_retry_long{5'000};  // and after more
  std::chrono::milliseconds watch_window{180'000};   // the uploader's quick pace after a return
  LiveUploadPace upload;
};

// Runs one game. An error text when the set-up failed (nothing is left
// running then: the relay link, the follower and a started game are ended).
Result<SessionResult> run_online_session(SessionInputs inputs, const SessionTimings& timings = {});

// The set-up failures, as the caller puts them after a colon.
inline constexpr std::string_view kSessionNoLobby = "the server's answer has no lobby";
inline constexpr std::string_view kSessionNoPlayer = "the server's answer has no player";
inline constexpr std::string_view kSessionNoRelayPort = "the server names no relay port";
inline constexpr std::string_view kSessionNoRelayIpv4 = "the relay has no IPv4 address";
inline constexpr std::string_view kSessionNoReplay = "the battle's replay could not be had from the server";

}  // namespace tarn
