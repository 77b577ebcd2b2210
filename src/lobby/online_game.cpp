// The online game launch: the host's launch request, and the game start that
// every member's lobby events thread makes when the host has launched.
#include "lobby/online_game.hpp"

#include <algorithm>
#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_build.hpp"
#include "launch/session_check.hpp"
#include "lobby/battle_report.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "lobby/saved_game.hpp"
#include "platform/temp_folder.hpp"
#include "platform/thread.hpp"
#include "server/services.hpp"
#include "server/signed.hpp"

namespace tarn {

namespace fs = std::filesystem;

namespace {

// A JSON value read as an unsigned integer; none for anything else.
std::optional<uint64_t> u64_of(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value ? json_u64(*value) : std::nullopt;
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json null_value = nullptr;
  const Json* value = json_member(object, key);
  return value ? *value : null_value;
}

// Tells the lobby why this launcher's start was called off; the outcome is not awaited further.
void post_cancel(const fs::path& project, const Json& lobby, const std::string& why) {
  (void)api_call_signed(project, "POST", lobby_record_path(lobby, "cancel"), Json{{"why", why}});
}

void warn(const Online& online, std::string text) { online.lock()->push_notice("warn", "", std::move(text)); }

// The suffix of the closing notices: ": its replay is #{} in the vault" (or
// without its number when the vault gave none), or nothing.
std::string vault_suffix(const SessionResult& result) {
  std::string text = replay_in_vault_text(result);
  return text.empty() ? text : ": " + text;
}

// The end of a played battle: over as the game said, or stopped without its
// closing words, with what of it reached the server.
void tell_battle_end(OnlineState& state, const SessionResult& result, std::string_view over) {
  if (!result.stopped_unexpectedly) {
    state.push_notice("info", "", std::string(over) + vault_suffix(result));
    return;
  }
  std::string text = std::string(kStoppedUnexpectedly) + ": " + what_reached_the_server(result);
  state.set_notice(text);
  state.push_notice("warn", "", std::move(text));
}

// What step 1 of the game start copies out of the online state in one hold.
struct SessionCopy {
  std::array<uint8_t, 16> ticket{};
  Json member = nullptr;
  Json options = Json::object();
  std::optional<std::string> setup;
  std::optional<ResumedSave> resumed;
  std::optional<Json> last_lobby;
  StopFlag lobby_threads;
};

std::optional<SessionCopy> copy_session(const Online& online) {
  auto state = online.lock();
  if (!state->session || state->running) return std::nullopt;
  const LobbySession& session = *state->session;
  return SessionCopy{session.ticket, session.member, session.options, session.setup,
                     session.resumed, state->lobby, session.stop};
}

// The agent and the player's token for a game's requests.
struct Credentials {
  ApiAgent agent;
  std::string token;
};

Result<Credentials> credentials(const fs::path& project) {
  auto agent = server_agent(project);
  if (!agent) return Result<Credentials>::failure(agent.error());
  auto account = require_account(project);
  if (!account) return Result<Credentials>::failure(account.error());
  return Credentials{*agent, account->token};
}

// Marks a game as running in one hold of the lock (testing the flag again,
// since the caller's earlier test was a hold of its own), then starts its
// thread. False when a game already runs or the thread could not start; the
// flags are then as they were.
Status start_game_thread(const Online& online, const SessionInputs& job, const std::string& thread_name,
                         const std::string& notice, const OnlineGameHooks& hooks,
                         void (*body)(const SessionInputs&, const Online&, const OnlineGameHooks&)) {
  {
    auto state = online.lock();
    if (state->running) return Status::failure(std::string(kOnlineGameRunning));
    state->lines.clear();
    state->notice.clear();
    state->game = GameProgress{};
    state->hide(job.token);
    state->hide(hex_lower(std::span<const uint8_t>(job.ticket)));
    state->running = true;
    state->game_stop = job.stop;
    if (!notice.empty()) state->push_notice("info", "", notice);
  }
  Status started = hooks.start(thread_name, [job, online, hooks, body] { body(job, online, hooks); });
  if (!started) {
    auto state = online.lock();
    state->running = false;
    state->game_stop.reset();
  }
  return started;
}

struct GameOver {
  Result<SessionResult> outcome;
  Online::Locked state;
};

// Runs the worker with its status lines going to the online state, then
// takes the lock and clears the running game's flags, whatever the outcome;
// the caller words the end under that same hold.
GameOver run_to_the_end(const SessionInputs& job, const Online& online, const OnlineGameHooks& hooks) {
  SessionInputs inputs = job;
  inputs.status = status_line_sink(online);
  inputs.step = [online](SessionStep step) {
    auto state = online.lock();
    GameProgress& game = state->game;
    if (step == SessionStep::battle_begun) game.battle_begun = true;
    if (step == SessionStep::result_given) game.result = "given";
    if (step == SessionStep::no_replay) game.no_replay = true;
    if (step == SessionStep::game_exited) game.exited = true;
    // Told as soon as the result's request is over, while the replay may still go.
    if (step == SessionStep::result_in) game.result = "in";
    if (step == SessionStep::result_sent) game.result = "sent";
    if (step == SessionStep::result_missed) game.result = "missed";
    // Told as soon as the replay's upload is over, while the lobby's leave may still go.
    if (step == SessionStep::replay_in) game.replay = "in";
    if (step == SessionStep::replay_sent) game.replay = "sent";
    if (step == SessionStep::replay_missed) game.replay = "missed";
  };
  Result<SessionResult> outcome = hooks.run(std::move(inputs));
  Online::Locked state = online.lock();
  state->running = false;
  state->game_stop.reset();
  // A given result whose fate the run didn't tell (it ended before its report).
  if (state->game.result == "given") {
    const bool in = outcome && outcome->result_in;
    state->game.result = in ? "in" : outcome && outcome->result_unanswered ? "sent" : "missed";
  }
  return GameOver{std::move(outcome), std::move(state)};
}

}  // namespace

OnlineGameHooks default_online_game_hooks() {
  OnlineGameHooks hooks;
  hooks.run = [](SessionInputs inputs) { return run_online_session(std::move(inputs)); };
  hooks.start = [](const std::string& name, std::function<void()> body) {
    return platform::start_named(name, std::move(body));
  };
  return hooks;
}

// ---- Pieces

bool is_lobby_host(const Json& lobby, const Json& member) {
  return u64_of(lobby, "host_id") == u64_of(member, "id");
}

bool has_seat(const Json& setup, const Json& member) {
  const Json* slots = json_member(setup, "slots");
  if (slots == nullptr || !slots->is_array()) return false;
  const auto own = u64_of(member, "id");
  for (const Json& slot : *slots) {
    if (u64_of(slot, "user") == own) return true;
  }
  return false;
}

std::string cancel_name(const Json& member) { return json_text(member, "name").value_or("A player"); }

fs::path lobby_save_file(const fs::path& folder, std::string_view name, std::string_view sha256) {
  std::string safe(trim_white_space(safe_file_name(name, 60)));
  return folder / (safe + " " + std::string(sha256.substr(0, 8)) + ".VLDMSaveGame");
}

std::optional<std::string> resume_sha256(const Json& resume) {
  // The digest names the file: only hex digits may reach the path.
  std::string sha = ascii_lower(json_text_or_empty(resume, "sha256"));
  if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return sha;
}

Result<ResumedSave> fetch_lobby_save(const fs::path& project, const Json& options, const Json& lobby,
                                     const Json& resume) {
  auto sha = resume_sha256(resume);
  if (!sha) return Result<ResumedSave>::failure(std::string(kSaveHasNoSha));
  auto saves = engine_saves_dir(project, options);
  if (!saves) return Result<ResumedSave>::failure(saves.error());
  const fs::path folder = *saves / "Online";
  if (Status made = make_folders(folder); !made) return Result<ResumedSave>::failure(made.error());

  const fs::path file = lobby_save_file(folder, json_text(resume, "name").value_or("Online game"), *sha);
  if (file_sha256(file) != *sha) {
    auto login = credentials(project);
    if (!login) return Result<ResumedSave>::failure(login.error());
    // A saved game is read by the replay readers: nothing they would refuse is taken.
    auto fetched = api_download(login->agent, lobby_record_path(lobby, "save"), login->token, file,
                                [](uint64_t, std::optional<uint64_t>) {}, DownloadCap{read_cap::kReplay});
    if (!fetched) return Result<ResumedSave>::failure(fetched.error());
    if (hex_lower(*fetched) != *sha) {
      return Result<ResumedSave>::failure(remove_file_pass_error(file, std::string(kSaveShaDiffers)));
    }
  }
  // The record makes the save resumable from here too; without it the game still plays.
  (void)write_file_whole(fs::path(saved_game_record_path(path_text(file))), dump_pretty(resume));
  return ResumedSave{path_text(file), *sha};
}

std::string keep_alnum(std::string_view text) { return alnum_only(text, std::string_view::npos); }

fs::path rejoin_replay_file(const fs::path& folder, const Json& game) {
  std::string name = game.is_string() ? keep_alnum(game.get<std::string>()) : "game";
  return folder / ("rejoin-" + name + ".VLDMReplay");
}

std::string lobby_record_path(const Json& lobby, std::string_view action) {
  return "/api/v1/lobbies/" + url_encode(dump_compact(member_or_null(lobby, "id"))) + "/" + std::string(action);
}

// ---- The game start

void launch_online_game(const fs::path& project, const Online& online, const Json& lobby) {
  launch_online_game(project, online, lobby, default_online_game_hooks());
}

void launch_online_game(const fs::path& project, const Online& online, const Json& lobby_given,
                        const OnlineGameHooks& hooks) {
  auto copy = copy_session(online);
  if (!copy) return;
  // An answer without its lobby: the last record the events thread kept stands in.
  const Json lobby = lobby_given.is_object() || !copy->last_lobby ? lobby_given : *copy->last_lobby;
  const bool host = is_lobby_host(lobby, copy->member);
  const std::string build = installed_game_build(project);
  const std::string player = cancel_name(copy->member);

  std::optional<ResumedSave> resume;
  const Json& setup = member_or_null(lobby, "setup");
  if (const Json* resumed = json_member(setup, "resume"); resumed != nullptr && resumed->is_object()) {
    if (!has_seat(setup, copy->member)) {
      online.lock()->push_notice("info", "", std::string(kNoSeatForYou));
      return;
    }
    Result<ResumedSave> save = Result<ResumedSave>::failure(std::string(kHostHasNoSave));
    if (!host) {
      save = fetch_lobby_save(project, copy->options, lobby, *resumed);
    } else if (copy->resumed) {
      save = *copy->resumed;
    }
    if (!save) {
      post_cancel(project, lobby, player + "'s launcher couldn't get the saved game: " + save.error());
      warn(online, "The saved game couldn't be fetched: " + save.error());
      return;
    }
    resume = *save;
  }

  SessionParams params = SessionJoin{};
  if (host) {
    if (!copy->setup) {
      post_cancel(project, lobby, std::string(kHostHasNoSetup));
      return;
    }
    params = SessionHost{*copy->setup, json_text_or_empty(setup, "map"), json_text(lobby, "name").value_or("Online game")};
  }

  auto cannot_start = [&](const std::string& why) {
    post_cancel(project, lobby, player + "'s game couldn't start: " + why);
    warn(online, "Your game couldn't start: " + why);
  };
  auto plan = online_engine_plan(project, copy->options);
  if (!plan) return cannot_start(plan.error());
  auto login = credentials(project);
  if (!login) return cannot_start(login.error());

  SessionInputs job;
  job.agent = login->agent;
  job.token = login->token;
  job.params = std::move(params);
  job.lobby = lobby;
  job.ticket = copy->ticket;
  job.you = copy->member;
  job.plan = *plan;
  job.stop = make_stop_flag();
  job.lobby_threads = copy->lobby_threads;
  job.build = build;
  job.resume = resume;
  Status started = start_game_thread(online, job, "tarn-online-game", "", hooks, &online_game_thread);
  // A second launch that raced this one leaves the running game alone.
  if (!started && started.error() != kOnlineGameRunning) cannot_start(started.error());
}

void online_game_thread(const SessionInputs& job, const Online& online, const OnlineGameHooks& hooks) {
  auto [outcome, state] = run_to_the_end(job, online, hooks);
  if (!outcome) {
    state->set_notice(outcome.error());
    state->push_notice("warn", "", "The online game ended: " + outcome.error());
  } else if (outcome->battle_begun) {
    if (state->session) state->session->stop->store(true);
    state->session.reset();
    state->lobby.reset();
    tell_battle_end(*state, *outcome, "The game is over");
  } else {
    std::string reason = outcome->call_off_reason.value_or(std::string(kClosedBeforeBattle));
    state->set_notice(reason);
    state->push_notice("warn", "", "Back in the lobby: " + reason);
    if (state->session) state->session->setup.reset();
  }
}

// ---- Coming back into a running battle

void rejoin_thread(const SessionInputs& job, const Online& online, const OnlineGameHooks& hooks) {
  auto [outcome, state] = run_to_the_end(job, online, hooks);
  if (!outcome) {
    state->set_notice(outcome.error());
    state->push_notice("warn", "", "Coming back into the battle failed: " + outcome.error());
  } else {
    tell_battle_end(*state, *outcome, "The battle is over for you");
  }
}

Json online_rejoin_with(const fs::path& project, const Online& online, uint64_t id, const Json& config,
                        const OnlineGameHooks& hooks) {
  if (Status free = check_game_not_running(project, online); !free) return error_answer(free.error());
  const Json options = online_launch_options(config);
  auto plan = online_engine_plan(project, options);
  if (!plan) return error_answer(plan.error());
  auto login = credentials(project);
  if (!login) return error_answer(login.error());

  auto answer = api_call_signed(project, "POST", lobby_path(id, "rejoin"),
                                Json{{"version", installed_game_build(project)}});
  if (!answer) return error_answer(answer.error());
  auto ticket = hex_decode(json_text_or_empty(*answer, "ticket"));
  if (!ticket || ticket->size() != 16) return error_answer_str(kNoRelayTicket);
  Json lobby = member_or_null(*answer, "lobby");
  if (lobby.is_null()) lobby = Json::object();
  if (!lobby.is_object()) return error_answer_str(kNoLobbyInAnswer);
  const Json& game = member_or_null(*answer, "game");
  lobby["game"] = game;

  // The catch-up's replay: beside the engine's replays, else in a folder of
  // our own inside the shared temporary folder, where no one else can put a
  // link of that name first.
  std::optional<fs::path> folder = plan->replays;
  if (folder) {
    (void)create_folders(*folder);  // the catch-up meets any problem with it
  } else {
    folder = platform::make_private_temp_folder("tarn-rejoin-");
    if (!folder) return error_answer_str(kNoPrivateTempFolder);
  }

  SessionInputs job;
  job.agent = login->agent;
  job.token = login->token;
  job.params = SessionRejoin{rejoin_replay_file(*folder, game)};
  job.lobby = std::move(lobby);
  std::copy(ticket->begin(), ticket->end(), job.ticket.begin());
  job.you = member_or_null(*answer, "you");
  job.plan = *plan;
  job.stop = make_stop_flag();
  job.build = installed_game_build(project);
  Status started =
      start_game_thread(online, job, "tarn-online-rejoin", std::string(kBackIntoBattle), hooks, &rejoin_thread);
  if (!started) {
    if (started.error() != kOnlineGameRunning) warn(online, "Coming back into the battle failed: " + started.error());
    return error_answer(started.error());
  }
  return command_answer(Outcome::success(Json::object()));
}

// ---- Commands

namespace commands {

Json online_launch(const CommandCall& call) {
  const fs::path project = project_folder_or_reject(call.app);
  auto lobby_id = current_lobby_id(call.online);
  if (!lobby_id) return error_answer(lobby_id.error());

  // A lobby opened from a saved game starts from the save's own set-up, not the page's.
  std::optional<ResumedSave> resumed;
  Json last_lobby;
  {
    auto state = call.online.lock();
    if (state->session && state->session->resumed && state->lobby) {
      resumed = state->session->resumed;
      last_lobby = *state->lobby;
    }
  }
  std::string setup = call.args.text("session");
  if (const Json* resume = json_member(member_or_null(last_lobby, "setup"), "resume");
      resumed && resume != nullptr && resume->is_object()) {
    setup = write_resume_setup(last_lobby, resumed->path);
  }
  if (!check_plain_session(setup)) return error_answer_str(kSetupNotPlain);
  if (Status free = check_game_not_running(project, call.online); !free) return error_answer(free.error());
  {
    auto state = call.online.lock();
    if (state->session) state->session->setup = setup;
  }

  auto answer = api_call_signed(project, "POST", lobby_path(*lobby_id, "launch"), Json{{"rev", call.args.u64("rev")}});
  if (!answer) {
    auto state = call.online.lock();
    if (state->session) state->session->setup.reset();
    return error_answer(answer.error());
  }
  keep_lobby_record(call.online, *answer);
  return command_answer(Outcome::success(std::move(answer).value()));
}

Json online_rejoin(const CommandCall& call) {
  const fs::path project = project_folder_or_reject(call.app);
  return online_rejoin_with(project, call.online, call.args.u64("id"), call.args.value("config"),
                            default_online_game_hooks());
}

Json online_rejoinable(const CommandCall& call) { return signed_command_answer(call, "GET", "/api/v1/rejoin"); }

}  // namespace commands
}  // namespace tarn
