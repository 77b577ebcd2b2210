// The "chat" world of the fake server program: the chat of FakeChat with its
// script operations.
//   {"op": "world", "name": "chat", "poll_cap_ms": N}
//   {"op": "chat.account", "token", "id", "name", "online": bool}
//   {"op": "chat.say", "room", "id", "name", "text"}   a line said by another player
//   {"op": "chat.lines", "room"}                        every line of the room
#include "fakes/fake_chat.hpp"
#include "worlds.hpp"

namespace tarn::fakes::cli {

World chat_world(FakeServer& server, const Json& options) {
  auto chat = std::make_shared<FakeChat>(server);
  if (auto cap = options.find("poll_cap_ms"); cap != options.end() && cap->is_number_integer()) {
    chat->set_poll_cap(std::chrono::milliseconds(cap->get<int64_t>()));
  }
  World out{chat, {}};
  out.ops["account"] = [chat](const Json& line) {
    chat->add_account(line.value("token", std::string()), line.value("id", int64_t{1}), line.value("name", std::string()),
                      line.value("online", true));
    return Json{{"ok", true}};
  };
  out.ops["say"] = [chat](const Json& line) {
    int64_t id = chat->say(line.value("room", int64_t{0}), line.value("id", int64_t{0}), line.value("name", std::string()),
                           line.value("text", std::string()));
    return Json{{"ok", true}, {"id", id}};
  };
  out.ops["lines"] = [chat](const Json& line) {
    Json lines = Json::array();
    for (const auto& l : chat->lines(line.value("room", int64_t{0}))) lines.push_back(l);
    return Json{{"ok", true}, {"lines", lines}};
  };
  return out;
}

}  // namespace tarn::fakes::cli
