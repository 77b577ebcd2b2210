// Two of the threads that feed the session worker's channel: the game-exit
// watcher (the only one that waits for the game program, so its exit code is
// never taken by anyone else) and the worker's own long poll of the lobby's
// events, which keeps a position of its own beside the lobby events thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/state.hpp"
#include "lobby/session_channel.hpp"
#include "platform/child_process.hpp"
#include "server/api.hpp"

namespace tarn {

// Waits for the game to end, then sends one game-exit event with its exit
// code (none when a signal ended it).
void game_exit_watch(std::shared_ptr<platform::ChildProcess> game, const SessionSender& sender);

struct SessionPollJob {
  SessionSender sender;
  ApiAgent agent;
  std::string token;
  uint64_t lobby_id = 0;
  uint64_t after = 0;  // the highest event position seen; it never goes down
  // Raised by the worker once the game has exited: ends a held request at
  // once, and the poll at the top of its next pass.
  StopFlag stop;
  std::chrono::milliseconds retry{1'000};       // after the first three failures in a row
  std::chrono::milliseconds retry_long{5'000};  // after the fourth and later
};

// The pause after FAILURES failed requests in a row (FAILURES >= 1).
std::chrono::milliseconds session_poll_pause(uint32_t failures, const SessionPollJob& job);

// The poll's body: every event of an answer goes to the channel in order;
// an answer whose "closed" is true ends it with one lobby-closed event after
// its events.
void lobby_events_poll(SessionPollJob job);

}  // namespace tarn
