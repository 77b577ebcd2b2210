// The lobby commands: list, host, join and leave lobbies; kick, chat and
// change within the current one; ask the other members for a map or mod.
#include <string>
#include <memory>

#include "base/config.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_build.hpp"
#include "launch/running_games.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_commands.hpp"
#include "lobby/lobby_files.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "server/services.hpp"
#include "server/signed.hpp"

namespace tarn {

namespace {

// A config member when it is a non-negative integer, else FALLBACK.
Json count_or(const Json& config, std::string_view key, uint64_t fallback) {
  const Json* value = json_member(config, key);
  if (value != nullptr) {
    // A 0 is a valid count and is returned as it is; a negative number or a text ends at the
    // fallback.
    if (auto n = json_u64(*value)) return *n;
  }
  return fallback;
}

Json answer_of(Result<Json> result) {
  if (!result) return command_answer(Outcome::failure(result.error()));
  return command_answer(Outcome::success(std::move(result).value()));
}

// What hosting and joining check before any request: no game runs here and
// an engine can play the lobby's game.
Status check_can_enter_lobby(const std::filesystem::path& project, const Online& online, const Json& options) {
  // The running game is checked first, so its error is the one shown when both checks would fail.
  if (Status free = check_game_not_running(project, online); !free) return free;
  if (auto plan = online_engine_plan(project, options); !plan) return Status::failure(plan.error());
  return Status::success();
}

// One signed request about the current lobby; KEEP stores the answer's lobby.
Json current_lobby_request(const CommandCall& call, std::string_view action, const Json& body, bool keep) {
  const auto project = project_folder_or_reject(call.app);
  auto lobby_id = current_lobby_id(call.online);
  if (!lobby_id) return error_answer(lobby_id.error());
  auto answer = api_call_signed(project, "POST", lobby_path(*lobby_id, action), body);
  // Only a successful answer may replace the stored record; after a refusal the page keeps the
  // lobby it had.
  if (answer && keep) keep_lobby_record(call.online, *answer);
  return answer_of(std::move(answer));
}

}  // namespace

// The ".." test applies anywhere in the name, not just to whole path parts: "a..b" is refused,
// while "map.v2" passes.
bool is_lobby_map_name(std::string_view map) {
  return !map.empty() && map.find_first_of("/:\\") == std::string_view::npos &&
         map.find("..") == std::string_view::npos;
}

// Missing or unusable members get defaults instead of an error: 8 for "max_players" (read from
// "spots"), 1 for the faction, false for "locked". A missing setup is sent as an explicit null, so
// the key is present in every request.
Json host_request_body(const Json& config, const std::string& build) {
  const Json* setup = json_member(config, "setup");
  return Json{{"name", json_text_or_empty(config, "name")},
              {"map", json_text_or_empty(config, "map")},
              {"locked", json_bool(config, "locked").value_or(false)},
              {"max_players", count_or(config, "spots", 8)},
              {"version", build},
              {"mode", 2},
              {"setup", setup ? *setup : Json(nullptr)},
              {"faction", count_or(config, "faction", 1)}};
}

Json join_request_body(const Json& config, const std::string& build) {
  Json body = {{"client", 2}, {"version", build}, {"faction", count_or(config, "faction", 1)}};
  std::string code(trim_white_space(json_text_or_empty(config, "code")));
  // A code wins over an id, and only one of them is sent. The code was trimmed first, so one of
  // blanks alone counts as missing and the id is used.
  if (!code.empty()) {
    body["code"] = code;
  } else {
    const Json* id = json_member(config, "id");
    body["id"] = id ? *id : Json(nullptr);
  }
  return body;
}

// Versions are compared as plain texts, with no notion of older or newer: "1.1" and "1.10" differ.
// An empty text on either side means unknown and lets the join go on.
std::optional<std::string> version_mismatch(const Json& lobby, const std::string& build) {
  std::string version = lobby_record_version(lobby);
  if (version.empty() || build.empty() || version == build) return std::nullopt;
  return "That lobby plays game version " + version + ", and you have " + build +
         ". Both players need the same version: update first.";
}

namespace commands {

Json online_lobbies(const CommandCall& call) { return signed_command_answer(call, "GET", "/api/v1/lobbies"); }

// Every local check comes before the request, so a refusal here leaves no lobby behind on the
// server. The same options serve the engine check and the session, which therefore starts with the
// settings that were checked.
Json online_host(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  const Json& config = call.args.value("config");
  Json options = online_launch_options(config);
  if (Status ready = check_can_enter_lobby(project, call.online, options); !ready) return error_answer(ready.error());
  if (!is_lobby_map_name(json_text_or_empty(config, "map"))) return error_answer("Pick a map first.");
  auto answer = api_call_signed(project, "POST", "/api/v1/lobbies", host_request_body(config, installed_game_build(project)));
  if (!answer) return error_answer(answer.error());
  return answer_of(start_lobby_session(project, call.online, *answer, options));
}

Json online_join(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  const Json& config = call.args.value("config");
  Json options = online_launch_options(config);
  if (Status ready = check_can_enter_lobby(project, call.online, options); !ready) return error_answer(ready.error());
  // Read once, so the version sent to the server is the one the lobby is compared with below.
  const std::string build = installed_game_build(project);
  auto answer = api_call_signed(project, "POST", "/api/v1/lobbies/join", join_request_body(config, build));
  if (!answer) return error_answer(answer.error());
  const Json* lobby = json_member(*answer, "lobby");
  if (auto mismatch = version_mismatch(lobby ? *lobby : Json(nullptr), build)) {
    // The server has let the player in: leave again before saying no.
    if (auto id = lobby ? lobby_record_id(*lobby) : std::nullopt) {
      // The outcome of leaving is ignored: the page is told about the version mismatch either way,
      // and no session has been started yet that would need ending.
      leave_lobby(project, *id);
    }
    return error_answer(*mismatch);
  }
  return answer_of(start_lobby_session(project, call.online, *answer, options));
}

// Takes the session out of the shared state under the lock, then does the slow work without it. A
// second leave finds no session and sends nothing, and leaving without a lobby still answers with
// success.
Json online_leave(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  std::optional<LobbySession> session;
  StopFlag game_stop;
  {
    auto state = call.online.lock();
    session = std::move(state->session);
    // Moving from an optional leaves it engaged with a moved-from session, so it has to be reset
    // for others to see that there is none.
    state->session.reset();
    // While a game runs the record stays, so the battle's lobby can still be shown.
    if (!state->running) state->lobby.reset();
    game_stop = state->game_stop;
  }
  // Raised even when there is no session, because a game's flag can outlive the lobby it came
  // from.
  if (game_stop) game_stop->store(true);
  if (session) {
    // The flag goes up before the leave request, so the events thread drops a poll answer that
    // arrives while the request is still out.
    session->stop->store(true);
    if (session->files) session->files->remove_kept_zip();
    leave_lobby(project, session->lobby_id);
  }
  return command_answer(Outcome::success(Json::object()));
}

Json online_kick(const CommandCall& call) {
  return current_lobby_request(call, "kick", Json{{"user", call.args.i64("user")}}, true);
}

Json online_chat(const CommandCall& call) {
  // The chat answer is not kept as the lobby record, unlike those of kick and change.
  return current_lobby_request(call, "chat", Json{{"text", call.args.text("text")}}, false);
}

Json online_change(const CommandCall& call) {
  // The page's "op" is passed on unchanged as the body; "mine" only picks the endpoint, the
  // player's own entry or the lobby's setup.
  return current_lobby_request(call, call.args.boolean("mine") ? "me" : "setup", call.args.value("op"), true);
}

Json online_want(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto lobby_id = current_lobby_id(call.online);
  if (!lobby_id) return error_answer(lobby_id.error());
  // The same object is the request body and later the description of the file to fetch, so both
  // name the same map or mod.
  Json want = {{"kind", call.args.text("kind")}, {"name", call.args.text("name")}};
  auto answer = api_call_signed(project, "POST", lobby_path(*lobby_id, "want"), want);
  // The fetch starts right away only when the server says the file is there; a missing or
  // non-boolean "there" counts as no.
  if (answer && json_bool(*answer, "there").value_or(false)) {
    // A shared pointer copied under the lock keeps the file jobs alive if the session is replaced
    // before the fetch is added, which happens after the lock is released.
    std::shared_ptr<LobbyFileJobs> files;
    {
      auto state = call.online.lock();
      // The fetch belongs to the lobby asked: one left meanwhile fetches nothing.
      if (state->session && state->session->lobby_id == *lobby_id) files = state->session->files;
    }
    (void)spawn_lobby_fetch(files, call.online, want);
  }
  // The page gets the server's answer to the request itself; whether a fetch could be started does
  // not change it.
  return answer_of(std::move(answer));
}

}  // namespace commands
}  // namespace tarn
