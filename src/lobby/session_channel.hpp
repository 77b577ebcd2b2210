// The session worker's one channel: the game's messages, the lobby's events,
// the lobby's closing, the game's exit and the loss of the game's link all
// arrive here, each sender's events in the order it sent them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "lobby/game_protocol.hpp"

namespace tarn {

struct GameMessageEvent {
  GameMessage message;
};
struct ServerEvent {
  Json event;  // one element of the lobby's "events", as received
};
struct LobbyClosedEvent {};
struct GameExitEvent {
  std::optional<int32_t> code;  // none when waiting failed or a signal ended the game
};
struct LinkLostEvent {};

using SessionEvent = std::variant<GameMessageEvent, ServerEvent, LobbyClosedEvent, GameExitEvent, LinkLostEvent>;

// How many events may wait in the channel before the game's reader waits for
// the worker: a game that floods messages holds at most this many (each at
// most one frame) in memory. The other senders' events never wait for room.
inline constexpr size_t kMaxEventsBeforeGameReaderWaits = 256;

using SessionChannel = Channel<SessionEvent>;
using SessionSender = SessionChannel::Sender;
using SessionReceiver = SessionChannel::Receiver;
using SessionReceived = SessionChannel::Received;

inline std::pair<SessionSender, SessionReceiver> make_session_channel() { return SessionChannel::open(); }

}  // namespace tarn
