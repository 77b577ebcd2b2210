// Finding the base game's lobbies on the local network: the three-byte query
// to the game's discovery port, the answers' header and tagged description,
// one record per game and the merge of answers that describe the same game.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarn::desktop {

inline constexpr std::string_view kLanQuery{"\x6E\x03\x00", 3};
inline constexpr int kLanDepthLimit = 32;
// Any host can answer with as many games as it likes: the list keeps the first ones.
inline constexpr size_t kLanGamesCap = 256;

// One tagged value of BYTES at POS, which moves past it; nullopt on a failure
// (POS is then unspecified). Recursion is bounded by the depth limit.
std::optional<Json> lan_value_parse(std::string_view bytes, size_t& pos, int depth);

// The header of an accepted answer: its effective length L and its fields.
struct LanAnswer {
  size_t length = 0;  // L: the length field, capped at the bytes received
  uint8_t protocol = 0;
  uint16_t port = 0;
};
// The acceptance test; nullopt drops the datagram.
std::optional<LanAnswer> lan_accept(std::string_view datagram);

// The game's description: null when absent or undecodable.
Json lan_description(std::string_view datagram, const LanAnswer& answer);

// The record of one accepted answer from SENDER (a LanGame).
Json lan_game_record(const Ipv4& sender, const LanAnswer& answer, const Json& description);

// Scenario text to map folder: leading "/maps/" removed, then up to the first "/".
std::string lan_map_of_scenario(std::string_view scenario);

// Merges RECORD into GAMES (same name, host and port: one game; a network
// answer replaces a loopback one). A new game past the cap is dropped.
void lan_merge(std::vector<Json>& games, Json record);

// One whole datagram through the steps above (the scan's per-answer work).
void lan_take_datagram(std::vector<Json>& games, const Ipv4& sender, std::string_view datagram);

// One scan lasting DURATION: the games heard, or the system's error text.
Result<std::vector<Json>> lan_scan_body(std::chrono::milliseconds duration);

}  // namespace tarn::desktop
