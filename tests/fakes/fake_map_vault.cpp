/*
 * Answers a map vault's routes on a FakeServer from state held in memory. The constructor
 * registers handlers that share ownership of that state, so it outlives the vault object while a
 * route still holds it. The setters and the handlers take the same mutex, so a test may change the
 * answers while requests are being served.
 */
#include "fakes/fake_map_vault.hpp"

namespace tarn::fakes {

FakeMapVault::FakeMapVault(FakeServer& server, std::string token) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  std::shared_ptr<State> state = state_;
  auto signed_in = [state](const FakeRequest& request) { return request.bearer() == state->token; };
  server.on("GET", "/api/v1/maps", [state, signed_in](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (!signed_in(request)) return FakeResponse::error(401, "Please sign in again.");
    return FakeResponse::json({{"maps", state->maps}, {"admin", false}});
  });
  // Builds the handler for one of the two id-to-bytes maps. The member pointer picks the map, so
  // zips and previews share the sign-in check and the 404 for an unknown id.
  auto stored = [state, signed_in](std::map<int64_t, std::string> State::*files) {
    return [state, signed_in, files](const FakeRequest& request) {
      std::lock_guard lock(state->mutex);
      if (!signed_in(request)) return FakeResponse::error(401, "Please sign in again.");
      auto found = ((*state).*files).find(std::stoll(request.captures.at(0)));
      if (found == ((*state).*files).end()) return FakeResponse::error(404, "no such map");
      return FakeResponse::bytes(found->second);
    };
  };
  server.on_match("GET", "/api/v1/maps/(-?[0-9]+)/file", stored(&State::files));
  server.on_match("GET", "/api/v1/maps/(-?[0-9]+)/preview", stored(&State::previews));
  // Nothing of the upload is kept: the list and files stay as they were. The answer is copied out,
  // so it stays in force until set_upload_answer replaces it.
  server.on("POST", "/api/v1/maps", [state, signed_in](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (!signed_in(request)) return FakeResponse::error(401, "Please sign in again.");
    return state->upload;
  });
  server.on_match("POST", "/api/v1/maps/(-?[0-9]+)/preview", [state, signed_in](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (!signed_in(request)) return FakeResponse::error(401, "Please sign in again.");
    return FakeResponse::json({{"ok", true}});
  });
}

void FakeMapVault::put(const Json& entry, std::string zip) {
  std::lock_guard lock(state_->mutex);
  state_->maps.push_back(entry);
  state_->files[entry.at("id").get<int64_t>()] = std::move(zip);
}

void FakeMapVault::list_raw(Json element) {
  std::lock_guard lock(state_->mutex);
  state_->maps.push_back(std::move(element));
}

// Leaves the list alone, so an id can have a file without being listed.
void FakeMapVault::put_file(int64_t id, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->files[id] = std::move(bytes);
}

void FakeMapVault::put_preview(int64_t id, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->previews[id] = std::move(bytes);
}

void FakeMapVault::set_upload_answer(FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->upload = std::move(response);
}

}  // namespace tarn::fakes
