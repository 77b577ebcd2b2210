/*
 * Takes replay uploads piece by piece and keeps, per game, the bytes so far and a log of the
 * requests. The route and the test's accessors share one State under its mutex; a queued answer is
 * used up before the store looks at the offset, and leaves the bytes as they were.
 */
#include "fakes/fake_live_store.hpp"

#include <cstdlib>

namespace tarn::fakes {
namespace {

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

FakeLiveStore::FakeLiveStore(FakeServer& server, std::string token) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  std::shared_ptr<State> state = state_;
  server.on_match("POST", "/api/v1/live/([^/]+)", [state](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (request.bearer() != state->token) return FakeResponse::error(401, "Please sign in again.");
    const std::string id = percent_decoded(request.captures.at(0));
    const uint64_t offset = std::strtoull(request.param("offset").value_or("0").c_str(), nullptr, 10);
    const bool end = request.param("end") == "1";
    Game& game = state->games[id];
    // Logged ahead of every outcome below, so a test also sees uploads that met a scripted answer
    // or a 409.
    game.uploads.push_back({offset, request.body.size(), end});
    if (auto once = state->once.find(id); once != state->once.end() && !once->second.empty()) {
      FakeResponse response = std::move(once->second.front());
      once->second.pop_front();
      return response;
    }
    if (offset > game.bytes.size()) {
      return FakeResponse::error(409, "send from " + std::to_string(game.bytes.size()));
    }
    // Cutting back to the offset makes a resend overwrite the old tail: with 10 bytes held, 3
    // bytes sent at offset 6 leave 9.
    game.bytes.resize(offset);
    game.bytes += request.body;
    if (end) game.ended = true;
    return FakeResponse::json({{"have", game.bytes.size()}});
  });
}

void FakeLiveStore::answer_once(const std::string& game, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->once[game].push_back(std::move(response));
}

// Returns a copy taken under the lock, so later uploads don't change it; an unknown game reads as
// an empty one.
FakeLiveStore::Game FakeLiveStore::game(const std::string& game) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->games.find(game);
  return it == state_->games.end() ? Game{} : it->second;
}

}  // namespace tarn::fakes
