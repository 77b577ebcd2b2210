// A lobby record from the server through the saved-game record and the resume
// set-up; the set-up must pass the plain-session check whatever the lobby
// holds (the host's game runs it), as long as it stays within the check's size
// limit, which only a lobby of some thousand seats could pass.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "launch/session_check.hpp"
#include "lobby/saved_game.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tarn::Json> lobby = tarn::parse_json(text);
  if (!lobby) return 0;
  const tarn::Json* members = tarn::json_member(*lobby, "members");
  tarn::member_names_by_id(members != nullptr ? *members : tarn::Json());
  tarn::Json record = tarn::build_saved_game_record(*lobby, *lobby, "save", "build", {1, 2, 3});
  tarn::dump_pretty(record);
  const std::string setup = tarn::write_resume_setup(*lobby, text.substr(0, 64));
  if (setup.size() <= tarn::session_check::kMaxSessionBytes && !tarn::check_plain_session(setup)) __builtin_trap();
  return 0;
}
