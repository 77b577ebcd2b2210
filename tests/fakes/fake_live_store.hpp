// The server's store of live replays on a FakeServer: the upload route
// POST /api/v1/live/{game}?offset=N[&end=1] that a launcher streams a running
// battle's replay to. One stored replay per game: bytes at an offset the store
// already holds replace what follows it; an offset past the end is refused
// with "send from {held}"; every answer is {"have": bytes held}.
//
//   FakeServer server;
//   FakeLiveStore live(server, "tok-ann");
//   live.answer_once("g7", FakeResponse::error(409, "send from 1000"));
//   ... live.game("g7").bytes == replay && live.game("g7").ended
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeLiveStore {
 public:
  struct Upload {
    uint64_t offset = 0;
    size_t size = 0;
    bool end = false;
  };
  struct Game {
    std::string bytes;
    bool ended = false;            // a request with "end=1" was taken
    std::vector<Upload> uploads;   // every request that reached this game, answered or scripted
  };

  // Adds the route to SERVER: a request without the bearer TOKEN gets 401
  // {"error": "Please sign in again."}. The store outlives SERVER's use of it.
  FakeLiveStore(FakeServer& server, std::string token);

  // Answers RESPONSE to the next request for GAME (the game id as sent,
  // percent-decoded) instead of storing it; queued answers go in order.
  void answer_once(const std::string& game, FakeResponse response);
  Game game(const std::string& game) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::string token;
    std::map<std::string, Game> games;
    std::map<std::string, std::deque<FakeResponse>> once;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarn::fakes
