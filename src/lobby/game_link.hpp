// The launcher's end of the game's lobby-protocol connection: a listener on
// 127.0.0.1, the accept wait, the writer that never blocks its caller, and the
// reader thread "tarn-ulxnet-in" that hands each message to the session worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/state.hpp"
#include "core/result.hpp"
#include "core/socket_address.hpp"
#include "lobby/game_protocol.hpp"
#include "platform/tcp_stream.hpp"
#include "platform/thread.hpp"

namespace tarn {

inline constexpr std::string_view kGameDidNotConnect = "the game didn't connect";
inline constexpr std::string_view kAcceptStopped = "the wait for the game was stopped";
inline constexpr std::string_view kGameStoppedReading = "the game stopped reading";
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

// How much a game that does not read may hold up: frames the connection has
// not taken wait in a queue of at most QUEUE_BYTES (a frame always fits an
// empty queue). A game is judged by its progress, not by how full the queue
// is: it has stopped reading when it took no byte for STALL while bytes were
// waiting, and the link then counts as lost. A slow reader, or one paused for
// a moment by a busy machine, keeps its link; STALL is below the 4 s a closing
// game is given before it is killed.
struct GameLinkLimits {
  size_t queue_bytes = 1024 * 1024;
  std::chrono::milliseconds stall{3000};
};

class GameLink {
 public:
  GameLink(platform::TcpStream stream, platform::JoinableThread reader, GameLinkLimits limits = {},
           StopFlag stop = nullptr);
  // Ends the connection (the reader then sees it end) and waits for the reader
  // and the writer.
  ~GameLink();
  GameLink(const GameLink&) = delete;
  GameLink& operator=(const GameLink&) = delete;

  // Starts the thread "tarn-ulxnet-out" that writes what the connection could
  // not take at once. Failure: the system's error text.
  Status start_writer();
  // Writes the frame, whole and never interleaved with another: what the
  // connection does not take at once is queued for the writer thread. With
  // the queue full it waits for room while the game reads on, and not past a
  // raised stop flag. Failure: the stream's error, or "the game stopped
  // reading"; the link is then lost (both directions end) and every later
  // post fails at once.
  Status post(const GameMessage& message);
  // Ends both directions without waiting (the reader reports the link lost).
  void shut();
  // Nothing more can come from the game: every process holding its end has
  // closed it. What it wrote before may still wait for the reader.
  bool game_end_closed() const { return stream_.peer_closed(); }

 private:
  void write_queued();
  void lose(std::string why);  // under lock_
  bool stalled() const;        // under lock_: bytes wait and none was taken for the stall time

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;  // bytes not yet written: the queue's and the writer's own frame
  // When the game last took a byte, or when bytes began to wait after none did.
  std::chrono::steady_clock::time_point progress_ = std::chrono::steady_clock::now();
  StopFlag stop_;
  std::optional<std::string> lost_;
  bool closing_ = false;
  GameLinkLimits limits_;
  platform::TcpStream stream_;
  platform::JoinableThread reader_;
  platform::JoinableThread writer_;
};

// Waits up to WAIT for a loopback connection of this user, polling the
// listener every 20 ms; others are closed and the wait goes on. A raised STOP
// ends the wait at once with "the wait for the game was stopped". Then starts
// the reader and writer threads. Failure: "the game didn't connect", or the
// socket or thread error.
Result<std::shared_ptr<GameLink>> accept_game(platform::TcpListener& listener, std::chrono::milliseconds wait,
                                              GameSink sink, const StopFlag& stop = nullptr,
                                              GameLinkLimits limits = {});

// The link's writer (GameLink::post).
Status post_game_message(GameLink& link, const GameMessage& message);

}  // namespace tarn
