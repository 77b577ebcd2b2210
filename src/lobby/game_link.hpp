// The launcher's end of the game's lobby-protocol connection: a listener on
// 127.0.0.1, the accept wait, the locked writer and the reader thread
// "tarn-ulxnet-in" that hands each message to the session worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/socket_address.hpp"
#include "lobby/game_protocol.hpp"
#include "platform/tcp_stream.hpp"
#include "platform/thread.hpp"

namespace tarn {

inline constexpr std::string_view kGameDidNotConnect = "the game didn't connect";
inline constexpr std::chrono::milliseconds kAcceptPoll{20};

// Where the reader thread hands what it reads. MESSAGE gives false once nobody
// listens any more (the worker's channel is closed); the reader then stops.
// LOST is called exactly once when reading fails (end of stream, a socket
// error, a malformed frame), with the reason; the reader then stops.
struct GameSink {
  std::function<bool(GameMessage)> message;
  std::function<void(const std::string& reason)> lost;
};

// A TCP listener on 127.0.0.1 with a port the system picks.
Result<platform::TcpListener> bind_game_listener();
// The listener's local port, 0 when it cannot be read.
uint16_t socket_local_port(const platform::TcpListener& listener);

// Whether a connection from PEER may pose as the game: a loopback address,
// and a socket that belongs to this user (OWNER_UID is the uid the system
// gives for the peer's socket, absent when it could not be found).
bool game_peer_accepted(const SocketAddress& peer, std::optional<uint32_t> owner_uid, uint32_t own_uid);

class GameLink {
 public:
  GameLink(platform::TcpStream stream, platform::JoinableThread reader);
  // Ends the connection (the reader then sees it end) and waits for the reader.
  ~GameLink();
  GameLink(const GameLink&) = delete;
  GameLink& operator=(const GameLink&) = delete;

  // Writes the whole frame under the link's lock, so frames never interleave.
  Status post(const GameMessage& message);
  // Ends both directions without waiting (the reader reports the link lost).
  void shut();

 private:
  std::mutex write_lock_;
  platform::TcpStream stream_;
  platform::JoinableThread reader_;
};

// Waits up to WAIT for a loopback connection of this user, polling the
// listener every 20 ms; others are closed and the wait goes on. Then starts
// the reader thread over a duplicate of the stream. Failure: "the game didn't
// connect", or the socket or thread error.
Result<std::shared_ptr<GameLink>> accept_game(platform::TcpListener& listener, std::chrono::milliseconds wait,
                                              GameSink sink);

// The link's writer: takes its lock, writes the frame, gives the stream's error.
Status post_game_message(GameLink& link, const GameMessage& message);

}  // namespace tarn
