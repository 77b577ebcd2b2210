/*
 * Moves the player in and out of the server's ranked queue and turns a match into a lobby session.
 * Both commands use one signed path: a POST whose "join" says enter or leave, and a GET that asks
 * for a match. Polls can report the same match repeatedly, so the session held in the shared
 * online state decides whether there is still one to start.
 */
#include "lobby/ranked_queue.hpp"

#include "base/config.hpp"
#include "game/game_build.hpp"
#include "launch/running_games.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "server/signed.hpp"

namespace tarn {

namespace {

constexpr std::string_view kQueuePath = "/api/v1/queue";

Json answer_of(Result<Json> result) {
  if (!result) return error_answer(result.error());
  return command_answer(Outcome::success(std::move(result).value()));
}

// True when this launcher's session is already in the lobby of ANSWER.
bool already_in(const Online& online, const Json& lobby) {
  // A record without a readable id counts as not joined. The lock covers only this comparison and
  // is released on return, before the poll hands the same online state to start_lobby_session.
  auto id = lobby_record_id(lobby);
  if (!id) return false;
  auto state = online.lock();
  return state->session && state->session->lobby_id == *id;
}

}  // namespace

Json queue_request_body(const Json& config, bool join, const std::string& build) {
  Json faction = 1;
  if (const Json* value = json_member(config, "faction")) {
    // No upper limit is applied: 0 and 9 are both sent as they are, while -1 becomes 1.
    if (auto n = json_u64(*value)) faction = *n;
  }
  return Json{{"faction", faction}, {"join", join}, {"version", build}};
}

namespace commands {

Json online_queue(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  const bool join = call.args.boolean("join");
  const Json& config = call.args.value("config");
  if (join) {
    // Leaving is always allowed: only entering checks that a game could start.
    if (Status free = check_game_not_running(project, call.online); !free) return error_answer(free.error());
    if (auto plan = online_engine_plan(project, online_launch_options(config)); !plan) {
      return error_answer(plan.error());
    }
  }
  return answer_of(
      api_call_signed(project, "POST", kQueuePath, queue_request_body(config, join, installed_game_build(project))));
}

Json online_queue_poll(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto answer = api_call_signed(project, "GET", kQueuePath);
  if (!answer) return error_answer(answer.error());
  // A missing "matched" compares unequal to true, so it is handled like false and the server's
  // answer goes to the page unchanged.
  if (json_bool(*answer, "matched") != true) return command_answer(Outcome::success(std::move(answer).value()));

  const Json* lobby_value = json_member(*answer, "lobby");
  const Json lobby = lobby_value ? *lobby_value : Json(nullptr);
  if (!already_in(call.online, lobby)) {
    auto started = start_lobby_session(project, call.online, *answer, online_launch_options(call.args.value("config")));
    // Returning here skips the leave request below, so a failed start doesn't take the player out
    // of the queue.
    if (!started) return error_answer(started.error());
    // The match is taken: out of the queue, whatever the server says to that.
    (void)api_call_signed(project, "POST", kQueuePath, Json{{"join", false}});
  }
  return command_answer(Outcome::success(Json{{"matched", true}, {"lobby", lobby}}));
}

}  // namespace commands
}  // namespace tarn
