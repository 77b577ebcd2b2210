// The battle's result as the game announced it: one entry per army from the
// game's GameResult messages, posted once after the battle with the battle's
// length in ticks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "server/api.hpp"

namespace tarn {

// {"army", "name", "result", "seq"} objects in the order in which each army's
// first valid report arrived. Owned by the session worker's thread.
using GameResults = std::vector<Json>;

// Adds at most one entry for one GameResult message (its three arguments as
// texts, a missing one empty): the army must be a whole number of at least 1,
// the result's first word "victory", "defeat" or "draw" (ASCII case ignored),
// and the army not reported yet. Anything else adds nothing.
void game_result_lines(GameResults& results, std::string_view army, std::string_view result, std::string_view name);

// POST "/api/v1/games/{game}/result" with {"beats", "results"}: the server's
// JSON answer or the error text of the server client, and how far the post
// got. A raised STOP ends it once it has stayed raised for STOP_GRACE.
ApiAnswer game_result_post(const ApiAgent& agent, std::string_view token, std::string_view game_id,
                              const GameResults& results, uint32_t beats, const StopFlag& stop = nullptr,
                              std::chrono::milliseconds stop_grace = std::chrono::milliseconds(0));

// TEXT, trimmed of white space, as a signed decimal integer (a leading "+" or
// "-" allowed, nothing else); none otherwise or out of range.
std::optional<int64_t> parse_signed_decimal(std::string_view text);

}  // namespace tarn
