/*
 * Serves stored replay bytes over two GET routes and notes how clients asked for them. The
 * handlers and the test's setters share one State under its mutex, so a test may change a battle
 * while requests run, and the handlers' own shared_ptr keeps that State alive after the FakeLive
 * is gone. A battle comes into being when a setter first names it. From then on a follow request
 * is first noted, then answered with a queued refusal if there is one, else with the next slice of
 * bytes.
 */
#include "fakes/fake_live.hpp"

#include <algorithm>

namespace tarn::fakes {
namespace {

std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign is decoded only when two hex digits follow, so "100%" and "%zz" pass through
    // unchanged; "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

FakeLive::FakeLive(FakeServer& server, std::string token) : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  std::shared_ptr<State> state = state_;
  server.on("GET", "/api/v1/live", [state](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (request.bearer() != state->token) return FakeResponse::error(401, "Please sign in again.");
    return FakeResponse::json(state->list);
  });
  server.on_match("GET", "/api/v1/live/(.+)", [state](const FakeRequest& request) {
    std::lock_guard lock(state->mutex);
    if (request.bearer() != state->token) return FakeResponse::error(401, "Please sign in again.");
    auto found = state->battles.find(percent_decoded(request.captures.at(0)));
    if (found == state->battles.end()) return FakeResponse::error(404, "That game isn't live.");
    Battle& battle = found->second;
    uint64_t from = std::stoull(request.param("from").value_or("0"));
    // Noted before the refusal check, so offsets() and rejoins() also cover refused requests and
    // keep equal lengths; a wrong token or an unknown game leaves no note.
    battle.offsets.push_back(from);
    battle.rejoins.push_back(request.param("rejoin") == "1");
    if (!battle.refusals.empty()) {
      FakeResponse response = std::move(battle.refusals.front());
      battle.refusals.pop_front();
      return response;
    }
    // The clamp keeps substr from throwing when a client asks past the end. With 10 bytes held,
    // from=8 and a piece of 5, the body has 2 bytes and the total still says 10.
    size_t start = static_cast<size_t>(std::min<uint64_t>(from, battle.bytes.size()));
    FakeResponse response = FakeResponse::bytes(battle.bytes.substr(start, battle.piece));
    response.headers.emplace_back("x-live-total", std::to_string(battle.bytes.size()));
    response.headers.emplace_back("x-live-ended", battle.ended ? "1" : "0");
    if (battle.sender) response.headers.emplace_back("x-live-sender", *battle.sender);
    return response;
  });
}

void FakeLive::set_list(Json list) {
  std::lock_guard lock(state_->mutex);
  state_->list = std::move(list);
}

void FakeLive::set_bytes(const std::string& game, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->battles[game].bytes = std::move(bytes);
}

void FakeLive::append(const std::string& game, std::string_view bytes) {
  std::lock_guard lock(state_->mutex);
  state_->battles[game].bytes.append(bytes);
}

void FakeLive::set_ended(const std::string& game, bool ended) {
  std::lock_guard lock(state_->mutex);
  state_->battles[game].ended = ended;
}

void FakeLive::set_sender(const std::string& game, std::optional<std::string> sender) {
  std::lock_guard lock(state_->mutex);
  state_->battles[game].sender = std::move(sender);
}

void FakeLive::set_piece(const std::string& game, size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->battles[game].piece = bytes;
}

void FakeLive::refuse(const std::string& game, FakeResponse response, size_t count) {
  std::lock_guard lock(state_->mutex);
  for (size_t i = 0; i < count; ++i) state_->battles[game].refusals.push_back(response);
}

std::vector<uint64_t> FakeLive::offsets(const std::string& game) const {
  std::lock_guard lock(state_->mutex);
  // find() instead of operator[], because creating the entry here would turn an unknown game's 404
  // into an empty answer.
  auto found = state_->battles.find(game);
  return found == state_->battles.end() ? std::vector<uint64_t>() : found->second.offsets;
}

std::vector<bool> FakeLive::rejoins(const std::string& game) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->battles.find(game);
  return found == state_->battles.end() ? std::vector<bool>() : found->second.rejoins;
}

}  // namespace tarn::fakes
