// A chat world for the fake project server: accounts by token, the global
// room 0 and private rooms with their members, lines numbered by one rising
// sequence, read marks, blocks, and the events long poll held on a condition
// variable (up to a cap the test sets). A test says lines as other players
// and reads what was said.
//
//   FakeServer server;
//   FakeChat chat(server);
//   chat.add_account("token-a", 1, "Ardent");
//   chat.say(0, 2, "Brisk", "hello");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeChat {
 public:
  // Adds the chat routes to SERVER; the routes keep the world alive.
  explicit FakeChat(FakeServer& server);
  ~FakeChat();
  FakeChat(const FakeChat&) = delete;
  FakeChat& operator=(const FakeChat&) = delete;

  // A player the server knows by TOKEN, listed online or not. Other tokens
  // get 401 "sign in again".
  void add_account(std::string token, int64_t id, std::string name, bool online = true);
  // The longest an events poll is held before it answers with no lines. Default 300 ms.
  void set_poll_cap(std::chrono::milliseconds cap);
  // A line said in ROOM by the player ID named NAME (an account or not); its id.
  int64_t say(int64_t room, int64_t id, const std::string& name, const std::string& text);
  // Every line of ROOM, oldest first.
  std::vector<Json> lines(int64_t room) const;

  struct World;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace tarn::fakes
