// Following a live battle: the server hands out the growing replay of every
// online battle a few minutes behind; a follower fetches it from an offset
// and appends it to a local replay file until the battle ends or it is
// stopped. Watch mode feeds the replay player; rejoin mode feeds a player
// who comes back into the battle (the session worker starts that one).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/state.hpp"
#include "core/answer.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "server/api.hpp"

namespace tarn {

inline constexpr std::string_view kNotWatchableYet =
    "That game can't be watched yet: it shows a few minutes after it starts. Try again in a minute.";

// The follower's waits, in one place so tests can shorten them.
struct LiveTiming {
  std::chrono::milliseconds watch_wait{5'000};       // between requests when nothing new is known
  std::chrono::milliseconds rejoin_wait{1'000};
  std::chrono::milliseconds step{200};               // waits are cut into steps that look at the stop flag
  std::chrono::milliseconds own_sender_pause{500};   // rejoin: the player's own bytes came back
  unsigned refusal_limit = 13;                       // this many refusals in a row end the follower
};

// "x-live-total": an unsigned decimal, a leading "+" allowed.
std::optional<uint64_t> read_live_total(std::string_view text);
// "x-live-sender": a signed decimal, a leading "+" or "-" allowed. Empty or
// malformed gives none, which matches no player's id.
std::optional<int64_t> read_live_sender(std::string_view text);

// "live-{}.VLDMReplay" with the first 32 ASCII letters and digits of GAME.
std::string live_file_name(std::string_view game);
// "/api/v1/live/{game, percent-encoded}?from={offset}", "&rejoin=1" added in rejoin mode.
std::string live_follow_path(std::string_view game, uint64_t from, bool rejoin);

enum class LiveMode { watch, rejoin };

struct LiveFollow {
  ApiAgent agent;
  std::string token;
  std::string game;
  std::filesystem::path file;
  StopFlag stop;
  LiveMode mode = LiveMode::watch;
  int64_t player_id = 0;  // rejoin mode: the player whose own upload is dropped
  // Receives the offset after every append, and (watch mode) whether the
  // battle has ended.
  std::function<void(uint64_t offset, bool ended)> publish;
  LiveTiming timing;
  // The most the whole file may hold: the replay readers' cap (tests lower it).
  uint64_t file_cap = read_cap::kReplay;
};

// Follows one battle into one file until the stop flag, the battle's end
// (watch mode), the refusal limit, a refusal holding "isn't live", a file
// error, or an answer that would take the file past the replay readers' cap
// (that answer is not appended). Success when it ended on the flag or the battle's end.
Status live_follow(const LiveFollow& follow);

// ---- The watched battle (process-wide)

struct LiveWatchRecord {
  std::string game;
  std::string error;
  StopFlag stop;
  uint64_t bytes = 0;
  bool ended = false;
  uint64_t generation = 0;  // which watch this is: a follower publishes only into its own
};

struct LiveWatchState {
  std::mutex mutex;
  std::optional<LiveWatchRecord> record;
  uint64_t generations = 0;
};

LiveWatchState& live_watch_state();

// The commands' bodies for a given project. TIMING is the follower's.
Outcome online_live_outcome(const std::filesystem::path& project);
Outcome online_live_watch_outcome(const std::filesystem::path& project, std::string_view game,
                                  std::string_view engine, const LiveTiming& timing = {});
Json online_live_state_answer();
Json online_live_stop_answer();

}  // namespace tarn
