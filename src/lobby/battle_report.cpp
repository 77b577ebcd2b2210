#include "lobby/battle_report.hpp"

#include "base/files.hpp"
#include "core/text.hpp"
#include "lobby/lobby_record.hpp"

namespace tarn {
namespace {

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  return object.is_object() ? json_text(object, key) : std::nullopt;
}

// The result line, from the server's answer to the result request.
std::string result_line(const Json& answer) {
  if (text_of(answer, "status") != "done") {
    return "The result is in; the server waits for the other players' games to say the same";
  }
  if (answer.is_object() && json_bool(answer, "rated") == true) return "The result is in: a rated game";
  return "The result is in (not rated: " + text_of(answer, "why").value_or("") + ")";
}

// The line for a step that did not go through: WHAT, and why, in the
// player's own terms when they left first (ERROR is then only the stop).
std::string not_done_line(std::string_view what, const StopFlag& stop, std::string_view error = {}) {
  return std::string(what) + (stop_raised(stop) ? std::string(": you left before it reached the server")
                                                : ": " + std::string(error));
}

// Sent whether or not the player has left: the server waits for every
// player's result. After a leave it has a short bound of its own, so a
// server that holds the answer cannot keep a player who left waiting.
void post_result(const BattleReport& report, const std::optional<std::filesystem::path>& replay) {
  std::optional<std::string> game = text_of(report.lobby, "game");
  if (!game || report.results.empty()) return;
  const uint32_t ticks = replay ? replay_ticks(*replay) : 0;
  Result<Json> answer =
      game_result_post(report.agent, report.token, *game, report.results, ticks, report.stop, kResultAfterLeave);
  if (answer) return report.status(result_line(*answer));
  // Only a request the leave ended is told as the leave; a refusal keeps its own words.
  if (stop_raised(report.stop) && answer.error().ends_with(kRequestStopped)) {
    return report.status(not_done_line("The result couldn't be reported", report.stop));
  }
  report.status("The result couldn't be reported: " + answer.error());
}

std::optional<int64_t> send_to_vault(const BattleReport& report, const std::optional<std::filesystem::path>& replay) {
  if (!replay) {
    report.status("No replay of this game was found for the vault");
    return std::nullopt;
  }
  Result<std::string> bytes = read_file_bounded(*replay, read_cap::kReplay);
  if (!bytes) {
    report.status("The replay could not be read: " + bytes.error());
    return std::nullopt;
  }
  constexpr std::string_view kNotInVault = "The replay could not go to the vault";
  if (stop_raised(report.stop)) {
    report.status(not_done_line(kNotInVault, report.stop));
    return std::nullopt;
  }
  Result<Json> answer =
      api_upload(report.agent, vault_upload_path(report.lobby, report.own_name), report.token, *bytes, report.stop);
  if (!answer) {
    report.status(not_done_line(kNotInVault, report.stop, answer.error()));
    return std::nullopt;
  }
  const Json* id_value = answer->is_object() ? json_member(*answer, "id") : nullptr;
  std::optional<int64_t> id = id_value ? json_i64(*id_value) : std::nullopt;
  const bool fresh = answer->is_object() && json_bool(*answer, "new") == true;
  report.status("The replay is in the vault (#" + std::to_string(id.value_or(0)) +
                (fresh ? "" : ", another player's copy kept") + ")");
  return id;
}

}  // namespace

std::string vault_upload_path(const Json& lobby, const std::string& own_name) {
  const Json* setup = lobby.is_object() ? json_member(lobby, "setup") : nullptr;
  std::optional<std::string> map = setup ? text_of(*setup, "map") : std::nullopt;
  if (!map) map = text_of(lobby, "map");
  return "/api/v1/replays?game=" + url_encode(text_of(lobby, "game").value_or("")) +
         "&title=" + url_encode(text_of(lobby, "name").value_or("Online game")) +
         "&map=" + url_encode(map.value_or("")) + "&players=" + url_encode(own_name);
}

std::optional<int64_t> report_battle(const BattleReport& report) {
  std::optional<std::filesystem::path> replay;
  if (report.replays) replay = find_new_replay(*report.replays, report.battle_start);
  post_result(report, replay);
  std::optional<int64_t> vault = send_to_vault(report, replay);
  // A player who left has told the server already. Otherwise the lobby
  // threads stop first, so the events thread never reads this leave as the
  // host removing the player.
  if (!stop_raised(report.stop)) {
    if (report.lobby_threads) report.lobby_threads->store(true);
    (void)api_request(report.agent, "POST", lobby_path(report.lobby_id, "leave"), report.token, std::nullopt,
                      report.stop);
  }
  return vault;
}

}  // namespace tarn
