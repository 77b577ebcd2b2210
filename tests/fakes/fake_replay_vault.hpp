// The server's replay vault on a FakeServer: the file route
// GET /api/v1/replays/{id}/file that a vault replay is downloaded from.
//
//   FakeServer server(FakeServer::Https);
//   FakeReplayVault vault(server, "tok-ann");
//   vault.put(42, replay_bytes);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeReplayVault {
 public:
  // Adds the route to SERVER: a request with the bearer TOKEN gets the stored
  // replay's bytes (or 404 {"error": "no such replay"}); any other gets 401
  // {"error": "Please sign in again."}. The vault outlives SERVER's use of it.
  FakeReplayVault(FakeServer& server, std::string token);

  void put(int64_t id, std::string bytes);
  // Answers this response to the next request for ID instead of its bytes.
  void answer_once(int64_t id, FakeResponse response);

 private:
  struct State {
    std::mutex mutex;
    std::string token;
    std::map<int64_t, std::string> files;
    std::map<int64_t, FakeResponse> once;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarn::fakes
