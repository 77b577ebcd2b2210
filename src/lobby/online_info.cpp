// online_info: the one view of the online state that the page polls (every
// second on the Multiplayer view, more often while an update downloads).
#include "base/config.hpp"
#include "base/version.hpp"
#include "game/game_build.hpp"
#include "lobby/commands.hpp"

namespace tarn::commands {

Json online_info(const CommandCall& call) {
  if (!call.app.project) return error_answer_str("no project folder");
  const auto& project = *call.app.project;

  // Files are read before the lock is taken: a download's progress reports
  // never wait on the disk.
  const std::string server = read_online_config(project).server;
  const auto account = read_account(project);
  const bool dev = is_dev_copy(project);
  const std::string game = installed_game_build(project);

  Json answer = {
      {"configured", !server.empty()},
      {"server", server},
      {"user", account ? Json(account->name) : Json(nullptr)},
      {"dev", dev},
      {"game", game},
      {"launcher", kLauncherVersion},
  };
  {
    auto state = call.online.lock();
    answer["lobby"] = state->lobby ? *state->lobby : Json(nullptr);
    answer["lines"] = state->lines;
    answer["running"] = state->running;
    // The player has left the running game: it is being closed and its battle reported.
    answer["left"] = state->running && stop_raised(state->game_stop);
    answer["progress"] = state->progress;
    answer["member"] = state->session.has_value();
    Json me = nullptr;
    if (state->session) {
      if (const Json* id = json_member(state->session->member, "id")) me = *id;
    }
    answer["me"] = std::move(me);
    Json chat = Json::array();
    for (const Notice& notice : state->chat) chat.push_back(notice.to_json());
    answer["chat"] = std::move(chat);
    answer["notice"] = state->notice;
    answer["fetched"] = state->fetched;
    // The game that runs, or ran last: how far it came, so the page words
    // its end from these rather than from the status lines' sentences.
    const GameProgress& game = state->game;
    answer["battle"] = Json{{"begun", game.battle_begun}, {"exited", game.exited}, {"no_replay", game.no_replay},
                            {"result", game.result.empty() ? Json(nullptr) : Json(game.result)},
                            {"replay", game.replay.empty() ? Json(nullptr) : Json(game.replay)}};
  }
  return command_answer(Outcome::success(std::move(answer)));
}

}  // namespace tarn::commands
