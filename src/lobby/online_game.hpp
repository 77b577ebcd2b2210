// Starting an online game on this computer: the host's launch request, the
// game start that a lobby's "launch" event makes on every member, coming back
// into a running battle, and the thread that runs the session worker and
// turns its end into the player's notices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "launch/running_games.hpp"
#include "lobby/session_worker.hpp"
#include "server/api.hpp"

namespace tarn {

inline constexpr std::string_view kSetupNotPlain = "The setup isn't a plain game configuration.";
inline constexpr std::string_view kNoSeatForYou =
    "The saved game goes on without you: only its seats play. Take an empty seat before the next launch to play.";
inline constexpr std::string_view kHostHasNoSetup = "The host's launcher had no setup to start with: launch again.";
inline constexpr std::string_view kHostHasNoSave = "the host's launcher has no copy of the saved game";
inline constexpr std::string_view kSaveHasNoSha = "the lobby's saved game has no SHA-256";
inline constexpr std::string_view kSaveShaDiffers = "the saved game fetched isn't the lobby's (its SHA-256 differs)";
inline constexpr std::string_view kClosedBeforeBattle = "The game closed before the battle.";
inline constexpr std::string_view kNoPrivateTempFolder =
    "No private folder could be made for the battle's replay in the temporary folder.";
// How a battle's end is told when the game stopped mid-battle without saying it had ended.
inline constexpr std::string_view kStoppedUnexpectedly = "Your game stopped unexpectedly";
inline constexpr std::string_view kBackIntoBattle = "Back into the battle: your game catches up, then you play on";

// What the game start reaches beyond the online state, so tests can stand in
// for the worker and for the thread start.
struct OnlineGameHooks {
  // Runs the session worker on the calling thread until the game is over.
  std::function<Result<SessionResult>(SessionInputs)> run;
  // Starts a named, detached thread; the system's reason when it cannot.
  std::function<Status(const std::string& name, std::function<void()> body)> start;
};

OnlineGameHooks default_online_game_hooks();

// The game start of a "launch" event (called by the lobby events thread with
// the lobby record of that answer, null when it had none). Reports through
// notices and the lobby's cancel request only.
void launch_online_game(const std::filesystem::path& project, const Online& online, const Json& lobby);
void launch_online_game(const std::filesystem::path& project, const Online& online, const Json& lobby,
                        const OnlineGameHooks& hooks);

// The body of "tarn-online-game": runs the worker, then clears the running
// game and says how it ended.
void online_game_thread(const SessionInputs& job, const Online& online, const OnlineGameHooks& hooks);

// The body of "tarn-online-rejoin": the same for a battle the player came back into.
void rejoin_thread(const SessionInputs& job, const Online& online, const OnlineGameHooks& hooks);

// online_rejoin with its worker and thread start given (the command uses the defaults).
Json online_rejoin_with(const std::filesystem::path& project, const Online& online, uint64_t id, const Json& config,
                        const OnlineGameHooks& hooks);

// ---- Pieces

// Whether MEMBER hosts LOBBY: "host_id" and the member's "id" read as
// unsigned integers are equal (two missing values count as equal).
bool is_lobby_host(const Json& lobby, const Json& member);

// Whether the set-up's "slots" (a non-empty array) hold a slot whose "user"
// is MEMBER's "id", compared as is_lobby_host compares.
bool has_seat(const Json& setup, const Json& member);

// The member's "name" when it is text, else "A player": how cancel reasons name this player.
std::string cancel_name(const Json& member);

// Where a member keeps a resumed lobby's saved game inside FOLDER (the saves
// folder's "Online"): "{safe name} {first 8 of SHA}.VLDMSaveGame".
std::filesystem::path lobby_save_file(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view sha256);

// The resume object's "sha256", lower-cased, when it is 64 hex digits.
std::optional<std::string> resume_sha256(const Json& resume);

// Gets a resumed lobby's saved game onto this computer for a member: kept
// when a file of the right name and SHA-256 is there, else downloaded and
// checked (a file of another SHA-256 is deleted). The record goes beside it.
Result<ResumedSave> fetch_lobby_save(const std::filesystem::path& project, const Json& options, const Json& lobby,
                                     const Json& resume);

// TEXT with everything but ASCII letters and digits removed.
std::string keep_alnum(std::string_view text);

// The rejoin's local replay: "rejoin-{keep_alnum of GAME when text, else "game"}.VLDMReplay" in FOLDER.
std::filesystem::path rejoin_replay_file(const std::filesystem::path& folder, const Json& game);

// "/api/v1/lobbies/{id}/{action}" with the record's "id" as its JSON text
// (percent-encoded, so digits stay digits and nothing else can add to the path).
std::string lobby_record_path(const Json& lobby, std::string_view action);

}  // namespace tarn
