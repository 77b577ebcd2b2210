// The server's live battles on a FakeServer: the list GET /api/v1/live and
// the follow route GET /api/v1/live/{game}?from=N[&rejoin=1], which answers
// the battle's replay bytes from N with "x-live-total", "x-live-ended" and
// "x-live-sender", or a scripted refusal.
//
//   FakeLive live(server, "tok-ann");
//   live.set_bytes("g1", replay_head);   // what the server holds so far
//   live.refuse("g1", FakeResponse::error(404, "That game isn't live."));
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeLive {
 public:
  // Adds the routes to SERVER; requests without the bearer TOKEN get 401
  // {"error": "Please sign in again."}; an unknown game 404 "That game isn't live.".
  FakeLive(FakeServer& server, std::string token);

  void set_list(Json list);
  void set_bytes(const std::string& game, std::string bytes);
  void append(const std::string& game, std::string_view bytes);
  void set_ended(const std::string& game, bool ended);
  // The "x-live-sender" header's value; none sends no header.
  void set_sender(const std::string& game, std::optional<std::string> sender);
  // At most this many bytes per answer (the rest waits for the next request).
  void set_piece(const std::string& game, size_t bytes);
  // Answers RESPONSE to the next COUNT follow requests for GAME.
  void refuse(const std::string& game, FakeResponse response, size_t count = 1);
  // The "from" offsets of GAME's follow requests so far, and whether each asked "rejoin".
  std::vector<uint64_t> offsets(const std::string& game) const;
  std::vector<bool> rejoins(const std::string& game) const;

 private:
  struct Battle {
    std::string bytes;
    bool ended = false;
    std::optional<std::string> sender;
    size_t piece = static_cast<size_t>(-1);
    std::deque<FakeResponse> refusals;
    std::vector<uint64_t> offsets;
    std::vector<bool> rejoins;
  };
  struct State {
    mutable std::mutex mutex;
    std::string token;
    Json list = Json{{"live", Json::array()}, {"delay", 180}};
    std::map<std::string, Battle> battles;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarn::fakes
