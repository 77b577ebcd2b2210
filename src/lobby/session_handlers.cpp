/*
 * Turns each game message and server event into status lines, commands to the game and requests to
 * the server. handle_game_message and handle_server_event pick a handler, which reads and changes
 * the shared SessionState and acts through SessionEffects. read_session_records has to fill the
 * state first, since the answers use its ids, names and members. The battle_begun flag divides the
 * run: before it a problem, a cancelled start or a closed lobby closes the game, and after it they
 * are ignored.
 */
#include "lobby/session_handlers.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"
#include "lobby/lobby_events.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/saved_game.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  return object.is_object() ? json_text(object, key) : std::nullopt;
}

const Json& member_or_null(const Json& object, std::string_view key) {
  // One static null lets the function return a reference even when nothing is found. A found
  // member is a reference into the object given, so that object must outlive its use.
  static const Json null_value;
  const Json* found = object.is_object() ? json_member(object, key) : nullptr;
  return found != nullptr ? *found : null_value;
}

// The member's local relay address, or none when its socket cannot be had.
std::optional<std::string> relay_address_of(SessionEffects& effects, int64_t id) {
  Result<uint16_t> port = effects.peer_port(id);
  if (!port) return std::nullopt;
  return local_relay_address(*port);
}

// The live upload, when the battle has a game id and the engine a replay folder.
void start_live_upload(SessionState& state, SessionEffects& effects) {
  std::optional<std::string> game = text_of(state.lobby, "game");
  // A missing game id or replay folder is no error here: the battle simply goes on without an
  // upload.
  if (!game || !state.replays) return;
  effects.start_upload(*game, *state.replays, state.battle_start_stamp);
}

// Answers the game's "Idle". A host or joiner is told to create its lobby on the reserved port; a
// rejoining player instead gets the replay to catch up from and the other members' relay addresses
// in a single command.
void answer_idle(SessionState& state, SessionEffects& effects) {
  if (!state.rejoining()) {
    send_game_command(state, effects,
                      new_game_message("CreateLobby", {game_arg_int(1), game_arg_int(state.game_port),
                                                       game_arg_string(state.own_name), game_arg_int(state.own_id),
                                                       game_arg_int(1)}));
    return;
  }
  const auto& rejoin = std::get<SessionRejoin>(state.params);
  // The argument order is fixed: replay path, own id, game port, then one address and id pair for
  // each reachable member. With two such members the list holds 3 + 2 * 2 = 7 arguments.
  std::vector<GameArg> args{game_arg_string(rejoin.replay.string()), game_arg_int(state.own_id),
                            game_arg_int(state.game_port)};
  size_t players = 0;
  for (const auto& [id, name] : state.members) {
    if (id == state.own_id) continue;
    std::optional<std::string> address = relay_address_of(effects, id);
    // A member whose relay socket can't be had is left out of both the arguments and the count, so
    // the status line tells how many players the game was really given.
    if (!address) continue;
    args.push_back(game_arg_string(*address));
    args.push_back(game_arg_int(id));
    ++players;
  }
  effects.status("Back into the battle: catching up, then playing on with " + std::to_string(players) +
                 " player(s)");
  send_game_command(state, effects, new_game_message("KestruneRejoin", std::move(args)));
  // A repeated "Idle" keeps the upload that runs: a second one would leave
  // the first sending until the launcher exits.
  if (!effects.upload_running()) start_live_upload(state, effects);
  // A rejoined battle counts as begun already here, so a later "Launching" does nothing and a
  // cancelled start or closed lobby no longer closes the game.
  state.battle_begun = true;
}

void answer_lobby(SessionState& state, SessionEffects& effects) {
  if (state.lobby_answered) return;
  // Set before any work, so a repeated "Lobby" can't send the join, host or resume commands twice,
  // even when the first answer ended early.
  state.lobby_answered = true;
  // The resumed save is announced ahead of JoinGame or HostGame, and for joiners and hosts alike.
  if (state.resume) {
    send_game_command(state, effects,
                      new_game_message("TARNResumeFile", {game_arg_string(state.resume->path),
                                                          game_arg_string(state.resume->sha256)}));
  }
  if (state.joining()) {
    const int64_t host = state.host_id.value_or(-1);
    Result<uint16_t> port = effects.peer_port(host);
    if (!port) {
      effects.status("The link to the host could not be made: " + port.error());
      // Without a link to the host there is no game to join, so the process is killed at once
      // rather than asked to exit; the run then ends through the game's exit event.
      effects.kill_game();
      return;
    }
    effects.status("Connecting to " + state.host_name + "'s game");
    send_game_command(state, effects,
                      new_game_message("JoinGame", {game_arg_string(local_relay_address(*port)),
                                                    game_arg_string(state.host_name), game_arg_int(host)}));
    for (const auto& [id, name] : state.members) {
      // The host is skipped because JoinGame has already named it, and the player's own id because
      // a game needs no link to itself. Other members that can't be reached are passed over and
      // the rest still connect.
      if (id == state.own_id || id == host) continue;
      std::optional<std::string> address = relay_address_of(effects, id);
      if (!address) continue;
      send_game_command(state, effects,
                        new_game_message("ConnectToPeer", {game_arg_string(*address), game_arg_string(name),
                                                           game_arg_int(id)}));
    }
  } else if (state.hosting()) {
    const auto& host = std::get<SessionHost>(state.params);
    effects.status("Waiting for every player's game to connect");
    // The setup goes to the game before HostGame, which names the map and the lobby.
    send_game_command(state, effects, new_game_message("TARNSetup", {game_arg_string(host.setup)}));
    send_game_command(state, effects,
                      new_game_message("HostGame", {game_arg_string(host.map), game_arg_string(host.lobby_name)}));
  }
}

void answer_launching(SessionState& state, SessionEffects& effects) {
  if (state.battle_begun) return;
  effects.status("The battle has begun");
  // Only the host reports the launch, so the server hears of it once and not from every player.
  // The outcome is dropped: a failed report doesn't hold up the battle.
  if (state.hosting()) (void)effects.post(lobby_path(state.lobby_id, "launched"), std::nullopt);
  start_live_upload(state, effects);
  state.battle_begun = true;
}

void handle_game_state(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  if (message.args.empty()) return;
  const std::string game_state = game_arg_text(message, 0);
  if (game_state == "Idle") {
    answer_idle(state, effects);
  } else if (game_state == "Lobby") {
    answer_lobby(state, effects);
  } else if (game_state == "Launching") {
    answer_launching(state, effects);
  } else if (game_state == "Ended") {
    // Kept for the end of the run: a battle whose game exits without having said "Ended", and
    // which the launcher didn't close, is reported as stopped unexpectedly.
    state.game_said_ended = true;
    effects.status("The game has ended");
  }
}

void handle_problem(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  if (state.battle_begun) return;
  const std::string reason = game_arg_text(message, 0);
  effects.status("The game can't start: " + reason);
  // The server is told before the game is closed, so the lobby learns the reason the game itself
  // gave.
  effects.post_cancel(reason);
  close_game(state, effects, reason, "Closing the game: back to the lobby");
}

// Shows the same text in the launcher and inside the game, so the player who typed the request
// sees the outcome in both.
void answer_game(SessionState& state, SessionEffects& effects, const std::string& text) {
  effects.status(text);
  send_game_command(state, effects, new_game_message("KestruneAnswer", {game_arg_string(text)}));
}

void handle_ban(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  const std::string name = game_arg_text(message, 0);
  // The days are clamped before use, so the request and the answer name the same number: a request
  // for 9999 days is sent and shown as 3650.
  const int64_t days = ban_days(game_arg_text(message, 1));
  const std::string reason = game_arg_text(message, 2);
  Result<Json> answer =
      effects.post("/api/v1/admin/ban", Json{{"days", days}, {"name", name}, {"reason", reason}});
  answer_game(state, effects,
              answer ? name + " is banned for " + std::to_string(days) + " day" + (days == 1 ? "" : "s")
                     : "The ban on " + name + " was refused: " + answer.error());
}

void handle_report(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  const std::string name = game_arg_text(message, 0);
  std::string reason(trim_white_space(game_arg_text(message, 1)));
  // Tested after trimming, so a reason made only of white space gets the placeholder too.
  if (reason.empty()) reason = "(no reason given)";
  Result<Json> answer =
      effects.post("/api/v1/reports", Json{{"name", name}, {"reason", "From the game's chat: " + reason}});
  answer_game(state, effects,
              answer ? "The report on " + name + " reached the admins"
                     : "The report on " + name + " couldn't be sent: " + answer.error());
}

void handle_saved(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  std::optional<std::string> line =
      write_saved_game_record(game_arg_text(message, 0), game_arg_text(message, 1), state.lobby, state.you,
                              state.build, state.departed);
  if (line) effects.status(*line);
}

// Brings a returning player back into a running battle: records the member, gets a relay port,
// gives the game the new address and has a running upload pass more often for a while.
void handle_rejoin_event(SessionState& state, SessionEffects& effects, const LobbyEvent& event, const Json& raw) {
  if (!state.battle_begun) return;
  const std::optional<int64_t> id = event.user_id;
  std::optional<std::string> name = text_of(member_or_null(raw, "user"), "name");
  const std::string shown = name.value_or("A player");
  if (!id || *id < 0 || *id == state.own_id) return;
  // Recorded before the port is asked for, so the player counts as a member who is present even
  // when the link then fails.
  state.members[*id] = shown;
  state.departed.erase(*id);
  Result<uint16_t> port = effects.peer_port(*id);
  if (!port) {
    effects.status(shown + " can't be connected to: " + port.error());
    return;
  }
  const auto since = std::chrono::system_clock::now() - state.battle_start;
  // The wall clock can be set back during a battle, which would make the difference negative; the
  // shown time then stays at 0.
  const int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  effects.status(shown + " is coming back into the battle (" + std::to_string(seconds) + " s after the game started)");
  send_game_command(state, effects,
                    new_game_message("KestruneRejoinPeer", {game_arg_string(local_relay_address(*port)),
                                                            game_arg_string(shown), game_arg_int(*id)}));
  // The returning player catches up from the battle's replay, so a running upload is sped up for
  // the watch window, 180 seconds by default.
  if (effects.upload_running()) effects.watch_upload(state.watch_window);
}

}  // namespace

std::string local_relay_address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

int64_t ban_days(std::string_view text) {
  // "30" gives 30, "0" and "-5" give 1, "9999" gives 3650, and text that is no number gives 1.
  std::optional<int64_t> days = parse_signed_decimal(text);
  return std::clamp<int64_t>(days.value_or(1), 1, 3650);
}

Status read_session_records(SessionState& state, const Json& lobby, const Json& you) {
  std::optional<uint64_t> lobby_id = lobby_record_id(lobby);
  if (!lobby_id) return Status::failure(std::string(kSessionNoLobby));
  std::optional<int64_t> own_id = you.is_object() ? account_id_of(you) : std::nullopt;
  // Both ids are checked before the state is written, so a failure leaves it as it was.
  if (!own_id) return Status::failure(std::string(kSessionNoPlayer));
  state.lobby = lobby;
  state.you = you;
  state.lobby_id = *lobby_id;
  state.own_id = *own_id;
  state.own_name = text_of(you, "name").value_or("Player");
  state.host_id = json_i64(member_or_null(lobby, "host_id"));
  state.members.clear();
  const Json& members = member_or_null(lobby, "members");
  if (members.is_array()) {
    for (const Json& member : members) {
      std::optional<int64_t> id = member.is_object() ? account_id_of(member) : std::nullopt;
      std::optional<std::string> name = text_of(member, "name");
      // Entries without an id or a name are skipped, and of two with the same id the later name
      // wins.
      if (id && name) state.members[*id] = *name;
    }
  }
  auto host = state.host_id ? state.members.find(*state.host_id) : state.members.end();
  // The name in the member list comes first, then the lobby's own "host" text, then plain "Host".
  state.host_name = host != state.members.end() ? host->second : text_of(lobby, "host").value_or("Host");
  return Status::success();
}

void send_game_command(SessionState&, SessionEffects& effects, const GameMessage& message) {
  // A failed write is only told to the player. Callers get no result and carry on, so a command
  // after this one is still tried.
  if (!effects.send_to_game(message)) effects.status(std::string(kGameLinkGone));
}

void close_game(SessionState& state, SessionEffects& effects, const std::string& reason, const std::string& line) {
  // The deadline doubles as the mark that closing has started. Later calls send no second "Exit"
  // and don't push the deadline back, so a game that ignores "Exit" is killed once the first
  // grace, 4 seconds by default, has run out.
  if (!state.kill_deadline) {
    effects.status(line);
    send_game_command(state, effects, new_game_message("Exit"));
    state.kill_deadline = std::chrono::steady_clock::now() + state.close_grace;
  }
  // Held apart from the deadline: the end of the run posts its own cancel only when no reason is
  // set and the battle never began.
  if (!state.call_off_reason) state.call_off_reason = reason;
}

void handle_game_message(SessionState& state, SessionEffects& effects, const GameMessage& message) {
  const std::string& command = message.command;
  if (command == "GameState") {
    handle_game_state(state, effects, message);
  } else if (command == "GameResult") {
    // Results are gathered in the state as they come, whether or not the battle is marked as
    // begun, and go into the report after the game has exited.
    game_result_lines(state.results, game_arg_text(message, 0), game_arg_text(message, 1), game_arg_text(message, 2));
  } else if (command == "TARNProblem") {
    handle_problem(state, effects, message);
  } else if (command == "KestruneBan") {
    handle_ban(state, effects, message);
  } else if (command == "KestruneReport") {
    handle_report(state, effects, message);
  } else if (command == "TARNSaved") {
    handle_saved(state, effects, message);
  }
}

void handle_server_event(SessionState& state, SessionEffects& effects, const Json& raw) {
  if (!raw.is_object()) return;
  const LobbyEvent event = read_lobby_event(raw);
  switch (event.kind) {
    case LobbyEventKind::Left:
    case LobbyEventKind::Kicked: {
      std::optional<std::string> name = text_of(member_or_null(raw, "user"), "name");
      // The departed set is passed on when a saved game is recorded, and a rejoin takes the player
      // out again. The status line is shown even when the event carries no id.
      if (event.user_id) state.departed.insert(*event.user_id);
      effects.status(name.value_or("A player") + " left");
      break;
    }
    case LobbyEventKind::Cancelled: {
      if (state.battle_begun) break;
      const std::string text = text_of(raw, "text").value_or("The start was called off.");
      close_game(state, effects, text, "The start was called off: " + text);
      break;
    }
    case LobbyEventKind::Notice: {
      const std::string text = text_of(raw, "text").value_or("");
      effects.status("Server notice: " + text);
      // An empty notice still gives a status line, but nothing is sent to the game.
      if (!text.empty()) send_game_command(state, effects, new_game_message("KestruneNotice", {game_arg_string(text)}));
      break;
    }
    case LobbyEventKind::Rejoin:
      handle_rejoin_event(state, effects, event, raw);
      break;
    default:
      break;
  }
}

void handle_lobby_closed(SessionState& state, SessionEffects& effects) {
  if (state.battle_begun) return;
  close_game(state, effects, std::string(kHostClosedLobby), "The host closed the lobby");
}

}  // namespace tarn
