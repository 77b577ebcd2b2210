// After a battle: the session worker finds the replay the game wrote, posts
// the battle's result, puts the replay into the server's vault and leaves the
// lobby. Each step stands alone; each failure is one status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/state.hpp"
#include "core/json.hpp"
#include "lobby/game_result.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/live_upload.hpp"
#include "server/api.hpp"

namespace tarn {

// How long the result's request goes on once the player has left: a server
// that answers in a few seconds still gets it, and the run ends soon after.
inline constexpr std::chrono::milliseconds kResultAfterLeave{10'000};
// How long the lobby's leave after a battle goes on: as every leave, it
// cannot keep the run (and so any new game) waiting.
inline constexpr std::chrono::milliseconds kLeaveAfterBattle = kLeaveWithin;

// What of the battle reached the server.
struct BattleReported {
  std::optional<int64_t> vault_replay;  // the replay's number in the vault, when the vault gave one
  bool result_in = false;               // the server took the result (it answered the post)
  bool replay_in = false;               // the vault took the replay (it answered the upload, refusing nothing)
  // The whole result (or replay) went out but no answer that could be read
  // came: the server may well hold it.
  bool result_unanswered = false;
  bool replay_unanswered = false;
  // Of those, one whose answer came but couldn't be read (not JSON).
  bool result_unreadable = false;
  bool replay_unreadable = false;
  bool no_result = false;  // the game gave no result: there was none to send
  bool no_replay = false;  // no replay of the battle was found: there was none to send
};

struct BattleReport {
  const ApiAgent& agent;
  const std::string& token;
  const Json& lobby;       // the lobby record: "game", "name", "map", "setup" "map"
  uint64_t lobby_id = 0;
  const std::string& own_name;
  const std::optional<std::filesystem::path>& replays;  // the engine's replay folder
  FileStamp battle_start;
  const GameResults& results;
  const StatusSink& status;
  // Raised when the player leaves: the vault upload in flight ends at once,
  // nothing starts after it (leaving tells the server itself), and the lines
  // say so. The result is posted all the same, within kResultAfterLeave.
  StopFlag stop = nullptr;
  // The lobby threads' flag of the player's lobby session (none on a return
  // into a running battle): raised just before the worker's own leave. Found
  // raised already, the session ended during the battle (the server forgot
  // the lobby, or removed the player): there is no lobby left to leave.
  StopFlag lobby_threads = nullptr;
  // How long the result's request goes on once the player has left (tests shorten it).
  std::chrono::milliseconds result_after_leave = kResultAfterLeave;
  // The whole bound of the leave after the battle (tests shorten it).
  std::chrono::milliseconds leave_within = kLeaveAfterBattle;
  // Told once the result's step is over (its answer, or its failure), when
  // the game gave a result: what became of it shows while the replay goes on.
  std::function<void(const BattleReported&)> result_told = nullptr;
  // Told once the replay's step is over (the vault's answer, or its
  // failure), when there was a replay to send, before the lobby is left:
  // the leave may take a while, and the replay is no longer being sent.
  std::function<void(const BattleReported&)> replay_told = nullptr;
};

// "/api/v1/replays?game=&title=&map=&players=" with the four values encoded.
std::string vault_upload_path(const Json& lobby, const std::string& own_name);

// "its replay is #{} in the vault", "its replay is in the vault" when the
// vault took it without giving its number, or nothing when it isn't there.
std::string replay_in_vault_text(const BattleReported& reported);

// What of the battle reached the server, as a clause for a game that
// stopped mid-battle: "its result reached the server, and its replay is #7 in
// the vault", "neither its result nor its replay reached the server", "it
// gave no result; its replay is #7 in the vault", "it gave no result, and no
// replay of it was found", ...
std::string what_reached_the_server(const BattleReported& reported);

// The replay the game wrote in this battle, from the report's replay
// folder; none when it wrote none (or there is no folder).
std::optional<std::filesystem::path> battle_replay(const BattleReport& report);

// Reports the battle with REPLAY, its replay as found before (none: there is
// no replay to send). Each request is bounded as a whole (the upload by a
// floor on its pace), so a server that trickles cannot hold the worker.
BattleReported report_battle(const BattleReport& report, const std::optional<std::filesystem::path>& replay);
// The same with the replay looked for first.
BattleReported report_battle(const BattleReport& report);

// The words of the report lines for a server that can't be reached (no
// connection could be made), said once for both requests when both failed so.
inline constexpr std::string_view kReportUnreachable = "the server can't be reached";
inline constexpr std::string_view kResultAndReplayUnreachable =
    "The result and the replay couldn't be sent: the server can't be reached";

}  // namespace tarn
