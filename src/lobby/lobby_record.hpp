// The server's lobby JSON (the lobby record) and its event stream, read in
// one place: the lobby start, the lobby commands, the lobby events thread and
// the game session all take their keys from here. Everything read is outside
// input: a missing or mistyped value reads as "none", never as a fault.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tarn {

// ---- The lobby record

// The record's "id" when it is a non-negative integer.
std::optional<uint64_t> lobby_record_id(const Json& lobby);
// The record's "seq" when it is a non-negative integer.
std::optional<uint64_t> lobby_record_seq(const Json& lobby);
// The record's "name", "version" and "host" texts ("" when missing or not text).
std::string lobby_record_name(const Json& lobby);
std::string lobby_record_version(const Json& lobby);
// Whether the record's "setup" is a JSON object.
bool lobby_record_has_setup(const Json& lobby);
// Whether "members" is an array holding a member whose "id" (a signed 64-bit
// integer) equals ID.
bool lobby_record_lists(const Json& lobby, int64_t id);

// A member's or a user's "id" read as a signed 64-bit integer; none when it
// is missing or not an integer in range (such an id matches nobody).
std::optional<int64_t> account_id_of(const Json& record);

// ---- Events

enum class LobbyEventKind { Joined, Kicked, Left, Chat, Notice, Launch, Closed, Cancelled, Want, File, Rejoin, Other };

// "joined", "kicked", ... compared as whole case-sensitive texts; anything else
// (or a value that is not text) is Other, which every reader passes over.
LobbyEventKind lobby_event_kind(const Json& kind);

struct LobbyEvent {
  std::optional<uint64_t> seq;     // none: the position stays where it is
  LobbyEventKind kind = LobbyEventKind::Other;
  std::optional<int64_t> user_id;  // none matches nobody
  std::string user_name;           // "" when missing or not text
  std::string text;                // "" when missing or not text
};

LobbyEvent read_lobby_event(const Json& event);

// One answer of the lobby's events long poll.
struct LobbyEventsAnswer {
  std::vector<LobbyEvent> events;  // in the answer's order; a non-array "events" gives none
  Json raw_events = Json::array(); // the same elements as received (the session worker passes them on)
  bool closed = false;             // "closed" is the boolean true
  Json lobby = nullptr;            // the answer's "lobby", null when absent
};

LobbyEventsAnswer read_lobby_events_answer(const Json& answer);

// A "want" or "file" event's text: {"kind", "name"} when it is a JSON text at
// all (each "" when missing or not text); none when it does not parse.
struct LobbyFileRef {
  std::string kind;
  std::string name;
};
std::optional<Json> parse_lobby_file_text(const std::string& text);
LobbyFileRef lobby_file_ref(const Json& value);

// The events path: "/api/v1/lobbies/{id}/events?after={after}&wait=20".
std::string lobby_events_path(uint64_t lobby_id, uint64_t after);

// A long poll that brought nothing is not asked again sooner than this after
// it was sent: a server that answers at once instead of holding the request
// must not be asked in a tight loop. Answers with events are followed at once.
inline constexpr std::chrono::milliseconds kEmptyPollFloor{250};
// The pause after a request sent at SENT whose answer held no events.
std::chrono::milliseconds empty_poll_pause(std::chrono::steady_clock::time_point sent);
// "/api/v1/lobbies/{id}/{action}" for leave, kick, chat, me, setup, want ...
std::string lobby_path(uint64_t lobby_id, std::string_view action);

// The whole bound of a lobby's leave: it only tells the server, which
// forgets a silent member's lobby anyway, so a server that holds its answer
// cannot keep the player (or a new game) waiting.
inline constexpr std::chrono::milliseconds kLeaveWithin{10'000};

}  // namespace tarn
