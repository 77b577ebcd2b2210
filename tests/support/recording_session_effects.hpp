// A SessionEffects that records what the handlers asked of the world and
// answers from a script: the session handlers' tests and fuzz target use it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lobby/session_handlers.hpp"

namespace tarn::testing {

class RecordingSessionEffects : public SessionEffects {
 public:
  struct Post {
    std::string path;
    std::optional<Json> body;
  };

  std::vector<std::string> lines;
  std::vector<GameMessage> sent;
  std::vector<std::string> cancels;
  std::vector<Post> posts;
  int kills = 0;
  int uploads_started = 0;
  std::vector<std::chrono::milliseconds> watches;

  // Scripted answers.
  bool link_up = true;                            // false: every send fails
  std::map<int64_t, uint16_t> ports;              // players with a loopback socket
  std::optional<std::string> post_error;          // every post fails with this text

  void status(const std::string& line) override { lines.push_back(line); }
  Status send_to_game(const GameMessage& message) override {
    if (!link_up) return Status::failure("Broken pipe");
    sent.push_back(message);
    return Status::success();
  }
  void post_cancel(const std::string& why) override { cancels.push_back(why); }
  Result<Json> post(const std::string& path, const std::optional<Json>& body) override {
    posts.push_back({path, body});
    if (post_error) return Result<Json>::failure(*post_error);
    return Json::object();
  }
  void kill_game() override { ++kills; }
  Result<uint16_t> peer_port(int64_t player_id) override {
    auto it = ports.find(player_id);
    if (it == ports.end()) return Result<uint16_t>::failure("no socket for that player");
    return it->second;
  }
  void start_upload(const std::string&, const std::filesystem::path&, FileStamp) override { ++uploads_started; }
  bool upload_running() const override { return uploads_started > 0; }
  void watch_upload(std::chrono::milliseconds duration) override { watches.push_back(duration); }

  std::vector<std::string> sent_commands() const {
    std::vector<std::string> out;
    for (const auto& message : sent) out.push_back(message.command);
    return out;
  }
};

}  // namespace tarn::testing
