// The session worker's handlers fed whatever the game's link decodes: the
// first byte picks the mode and which players have a loopback socket, the
// rest is a stream of lobby-protocol frames. A frame whose command is "event"
// carries a lobby event as JSON text in its first argument. Saved-game
// messages are left out: they write beside a path the game names.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/json.hpp"
#include "lobby/session_handlers.hpp"
#include "support/recording_session_effects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  tarn::SessionState state;
  if (mode % 3 == 0) state.params = tarn::SessionHost{"GameConfig = {}\n", "Map", "Lobby"};
  if (mode % 3 == 2) state.params = tarn::SessionRejoin{"/nonexistent/rejoin.VLDMReplay"};
  state.replays = std::filesystem::path("/nonexistent/replays");
  const tarn::Json lobby{{"id", 41}, {"host_id", 1}, {"game", "g"},
                         {"members", tarn::Json::array({tarn::Json{{"id", 1}, {"name", "A"}},
                                                        tarn::Json{{"id", 2}, {"name", "B"}},
                                                        tarn::Json{{"id", 3}, {"name", "C"}}})}};
  if (!tarn::read_session_records(state, lobby, tarn::Json{{"id", 1 + (mode >> 6)}, {"name", "A"}})) __builtin_trap();

  tarn::testing::RecordingSessionEffects effects;
  for (int64_t id = 1; id <= 3; ++id) {
    if (mode & (1u << (2 + id))) effects.ports[id] = static_cast<uint16_t>(40000 + id);
  }
  effects.link_up = (mode & 0x20) == 0;

  size_t at = 0;
  tarn::GameByteSource source = [&](char* buffer, size_t want) -> tarn::Result<size_t> {
    const size_t n = std::min(want, rest.size() - at);
    std::memcpy(buffer, rest.data() + at, n);
    at += n;
    return n;
  };
  for (int messages = 0; messages < 64 && at < rest.size(); ++messages) {
    tarn::Result<tarn::GameMessage> message = tarn::read_game_message(source);
    if (!message) break;
    if (message->command == "TARNSaved") continue;
    if (message->command == "event") {
      if (auto event = tarn::parse_json(tarn::game_arg_text(*message, 0))) {
        tarn::handle_server_event(state, effects, *event);
      } else {
        tarn::handle_lobby_closed(state, effects);
      }
      continue;
    }
    tarn::handle_game_message(state, effects, *message);
  }

  // What holds whatever came: Exit goes out at most once, a held reason
  // never changes, and at most one upload is ever started.
  size_t exits = 0;
  for (const auto& sent : effects.sent) exits += sent.command == "Exit";
  if (exits > 1 || effects.uploads_started > 1) __builtin_trap();
  if (state.call_off_reason && !state.kill_deadline) __builtin_trap();
  for (const auto& result : state.results) {
    if (result["army"].get<int64_t>() < 1) __builtin_trap();
  }
  return 0;
}
