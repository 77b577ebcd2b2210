// The session worker's one channel: the game's messages, the lobby's events,
// the lobby's closing, the game's exit and the loss of the game's link all
// arrive here, each sender's events in the order it sent them. Unbounded,
// any number of senders, one receiver; a send fails once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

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

namespace detail {
struct SessionQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<SessionEvent> events;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// One sending end; copies are further senders. The last sender gone tells
// the receiver that nothing more can come.
class SessionSender {
 public:
  explicit SessionSender(std::shared_ptr<detail::SessionQueue> queue);
  SessionSender(const SessionSender& other);
  SessionSender& operator=(const SessionSender& other);
  SessionSender(SessionSender&& other) noexcept;
  SessionSender& operator=(SessionSender&& other) noexcept;
  ~SessionSender();

  // False once the receiver is gone (the event is then dropped).
  bool send(SessionEvent event) const;

 private:
  void release();
  std::shared_ptr<detail::SessionQueue> queue_;
};

// What one wait on the channel gives.
struct SessionReceived {
  enum Kind { Event, TimedOut, NoSenders } kind = TimedOut;
  std::optional<SessionEvent> event;
};

// The one receiving end; dropping it makes every later send fail.
class SessionReceiver {
 public:
  explicit SessionReceiver(std::shared_ptr<detail::SessionQueue> queue);
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  SessionReceiver(SessionReceiver&&) noexcept = default;
  ~SessionReceiver();

  // The oldest event, waiting up to WAIT for one; NoSenders when the queue is
  // empty and every sender is gone.
  SessionReceived receive(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<detail::SessionQueue> queue_;
};

std::pair<SessionSender, SessionReceiver> make_session_channel();

}  // namespace tarn
