// The session worker's conversation with the game and the lobby: what it
// does with each lobby-protocol message the game sends (its state, the
// battle's result, a problem, ban, report and saved-game requests) and with
// each lobby event the server reports while the game runs. The handlers work
// on the worker's state and reach the world only through SessionEffects, so
// each can be tried without sockets, processes or a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "lobby/game_protocol.hpp"
#include "lobby/game_result.hpp"
#include "lobby/session_worker.hpp"

namespace tarn {

// What the handlers need from the world.
class SessionEffects {
 public:
  virtual ~SessionEffects() = default;
  // One status line for the player.
  virtual void status(const std::string& line) = 0;
  // Writes one message to the game; the stream's error when it failed.
  virtual Status send_to_game(const GameMessage& message) = 0;
  // POST "/api/v1/lobbies/{id}/cancel" {"why": WHY}; its outcome is ignored.
  virtual void post_cancel(const std::string& why) = 0;
  // A signed POST whose answer is only looked at for success (launched, ban, report).
  virtual Result<Json> post(const std::string& path, const std::optional<Json>& body) = 0;
  // Kills the game's process tree.
  virtual void kill_game() = 0;
  // The local port of a player's loopback relay socket, opened on first use.
  virtual Result<uint16_t> peer_port(int64_t player_id) = 0;
  // Starts the live upload of GAME_ID's replay from FOLDER (files written at
  // or after START); one already running is kept.
  virtual void start_upload(const std::string& game_id, const std::filesystem::path& folder, FileStamp start) = 0;
  virtual bool upload_running() const = 0;
  // The uploader passes more often until DURATION from now.
  virtual void watch_upload(std::chrono::milliseconds duration) = 0;
};

// The worker's working state for one run (its thread's alone).
struct SessionState {
  SessionParams params = SessionJoin{};
  Json lobby = Json::object();
  Json you = Json::object();
  std::string build;
  std::optional<ResumedSave> resume;
  std::optional<std::filesystem::path> replays;  // the plan's replay folder

  uint64_t lobby_id = 0;
  int64_t own_id = 0;
  std::string own_name;
  std::optional<int64_t> host_id;
  std::string host_name;
  std::map<int64_t, std::string> members;
  std::set<int64_t> departed;
  uint16_t game_port = 0;

  std::chrono::system_clock::time_point battle_start;  // the wall clock just before the game started
  FileStamp battle_start_stamp;                        // the same, in file time stamps

  std::optional<std::string> call_off_reason;
  std::optional<std::chrono::steady_clock::time_point> kill_deadline;
  std::chrono::milliseconds close_grace{4'000};
  std::chrono::milliseconds watch_window{180'000};
  bool killed = false;
  bool battle_begun = false;
  bool game_said_ended = false;  // the game's closing words: its state "Ended"
  bool lobby_answered = false;
  GameResults results;

  bool rejoining() const { return std::holds_alternative<SessionRejoin>(params); }
  bool hosting() const { return std::holds_alternative<SessionHost>(params); }
  bool joining() const { return std::holds_alternative<SessionJoin>(params); }
};

// Reads the lobby record and the player's own record into STATE (set-up
// steps 1 to 6). Failure: "the server's answer has no lobby" or "... no player".
Status read_session_records(SessionState& state, const Json& lobby, const Json& you);

// Writes one message to the game; a failed write gives "The game's link is gone".
void send_game_command(SessionState& state, SessionEffects& effects, const GameMessage& message);

// Calls the start off: the first call sends LINE, then "Exit", and sets the
// kill deadline; the first REASON is the one held.
void close_game(SessionState& state, SessionEffects& effects, const std::string& reason, const std::string& line);

// One message of the game; commands the worker does not know are dropped.
void handle_game_message(SessionState& state, SessionEffects& effects, const GameMessage& message);

// One lobby event from the server.
void handle_server_event(SessionState& state, SessionEffects& effects, const Json& event);

// The server said the lobby closed.
void handle_lobby_closed(SessionState& state, SessionEffects& effects);

// "127.0.0.1:{port}": a member's local relay address.
std::string local_relay_address(uint16_t port);

// Days of a ban request: the trimmed text as a signed decimal, clamped to
// 1..3650; 1 when it is not one.
int64_t ban_days(std::string_view text);

inline constexpr std::string_view kGameLinkGone = "The game's link is gone";
inline constexpr std::string_view kHostClosedLobby = "The host closed the lobby.";

}  // namespace tarn
