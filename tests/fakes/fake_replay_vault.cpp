/*
 * Serves stored replay bytes by id through a route on a FakeServer. The handler shares ownership
 * of the state with the vault object, and one mutex guards it between the test's thread and the
 * server's workers.
 */
#include "fakes/fake_replay_vault.hpp"

namespace tarn::fakes {

FakeReplayVault::FakeReplayVault(FakeServer& server, std::string token) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  std::shared_ptr<State> state = state_;
  server.on_match("GET", "/api/v1/replays/(-?[0-9]+)/file", [state](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    // Checked first, so a refused request does not use up a response set by answer_once().
    if (request.bearer() != state->token) return FakeResponse::error(401, "Please sign in again.");
    int64_t id = std::stoll(request.captures.at(0));
    // A one-time response wins over the stored file and needs no file to exist.
    if (auto once = state->once.find(id); once != state->once.end()) {
      FakeResponse response = std::move(once->second);
      state->once.erase(once);
      return response;
    }
    auto file = state->files.find(id);
    if (file == state->files.end()) return FakeResponse::error(404, "no such replay");
    return FakeResponse::bytes(file->second);
  });
}

void FakeReplayVault::put(int64_t id, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->files[id] = std::move(bytes);
}

void FakeReplayVault::answer_once(int64_t id, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->once[id] = std::move(response);
}

}  // namespace tarn::fakes
