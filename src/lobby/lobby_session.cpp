/*
 * Turns the server's answer about a lobby into the running session. The answer is checked first,
 * then the session and the events job are built around one stop flag, the session is swapped into
 * the online state under its lock, and the events and stats threads start last. The remaining
 * functions leave a lobby, read the current lobby's id, replace the stored record and name the
 * cache folder.
 */
#include "lobby/lobby_session.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "lobby/lobby_files.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_stats.hpp"
#include "server/api.hpp"
#include "server/signed.hpp"

namespace tarn {

LobbyThreads default_lobby_threads(const Online& online) {
  LobbyThreads threads;
  threads.events = [online](LobbyEventsJob job) {
    // Copied out before the job moves into the thread's body: the order in which arguments are
    // evaluated is not fixed, so reading job.stop in the call itself could find it already moved
    // from.
    StopFlag stop = job.stop;
    return online
        .start_thread("tarn-online-lobby", std::move(stop),
                      [job = std::move(job)]() mutable { lobby_events_thread(std::move(job), default_lobby_events_hooks()); })
        .ok();
  };
  threads.stats = [online](const std::filesystem::path& project, uint64_t lobby_id, const StopFlag& stop) {
    return start_lobby_stats(online, project, lobby_id, stop);
  };
  return threads;
}

Result<Json> start_lobby_session(const std::filesystem::path& project, const Online& online, const Json& answer,
                                 const Json& launch_options) {
  return start_lobby_session(project, online, answer, launch_options, default_lobby_threads(online));
}

// Every failure returns before the online state is locked, so a refused answer leaves an earlier
// session, its chat and its notices as they were.
Result<Json> start_lobby_session(const std::filesystem::path& project, const Online& online, const Json& answer,
                                 const Json& launch_options, const LobbyThreads& threads) {
  auto ticket = hex_decode(json_text_or_empty(answer, "ticket"));
  // 32 hex digits make the 16 bytes wanted. The std::copy into session.ticket below has no bound
  // of its own and relies on this test.
  if (!ticket || ticket->size() != 16) return Result<Json>::failure(std::string(kNoRelayTicket));

  const Json* lobby_value = json_member(answer, "lobby");
  const Json lobby = lobby_value ? *lobby_value : Json(nullptr);
  auto lobby_id = lobby_record_id(lobby);
  if (!lobby_id) return Result<Json>::failure(std::string(kNoLobbyInAnswer));

  // Tested after the id, because the leave needs it. The leave's result is dropped: the caller
  // gets the same failure either way.
  if (!lobby_record_has_setup(lobby)) {
    // An older server's lobby cannot be played from here: do not stay in it.
    leave_lobby(project, *lobby_id);
    return Result<Json>::failure(std::string(kServerTooOld));
  }

  LobbySession session;
  session.lobby_id = *lobby_id;
  std::copy(ticket->begin(), ticket->end(), session.ticket.begin());
  if (const Json* you = json_member(answer, "you")) session.member = *you;
  session.options = launch_options;
  // The session, its file jobs, the events job and the stats thread all get this same flag, so
  // raising it once reaches all of them.
  session.stop = make_stop_flag();
  session.files = std::make_shared<LobbyFileJobs>(project, *lobby_id, session.stop);

  LobbyEventsJob job;
  job.project = project;
  job.online = online;
  job.stop = session.stop;
  job.files = session.files;
  job.lobby_id = *lobby_id;
  // A record with "seq" 42 makes the events start after 42, so what the record already covers is
  // not asked for again; without one they start after 0.
  job.after = lobby_record_seq(lobby).value_or(0);
  job.own_id = account_id_of(session.member);

  // A host who kept the name field's placeholder made a lobby with no name.
  std::string name = json_text(lobby, "name").value_or("");
  // A name of spaces alone counts as none too, and gets the notice without a name.
  const bool unnamed = trim_white_space(name).empty();

  Json lobby_copy = lobby;
  // A server's text may echo the player's secrets back; no notice shows them.
  std::string token;
  if (auto account = require_account(project)) token = account->token;
  std::string ticket_hex = hex_lower(std::span<const uint8_t>(*ticket));
  {
    auto state = online.lock();
    // Both secrets are made known to the state before the first notice is pushed below, as the
    // lobby's name in it is the server's text.
    state->hide(std::move(token));
    state->hide(std::move(ticket_hex));
    // Raised before the old session is overwritten: afterwards the state no longer holds that
    // flag, and the old lobby's threads would not be told to end.
    if (state->session) state->session->stop->store(true);
    state->session = std::move(session);
    state->lobby = std::move(lobby_copy);
    state->chat.clear();
    state->notice.clear();
    state->lines.clear();
    if (unnamed) state->push_notice("info", "", "You're in the lobby.");
    else state->push_named_notice("info", "You're in ", std::move(name), ".");
  }

  // Neither thread is waited for here (the online state owns them); one that
  // cannot start leaves the lobby usable.
  const StopFlag stop = job.stop;
  (void)threads.events(std::move(job));
  (void)threads.stats(project, *lobby_id, stop);
  // The state was given its own copy, so this record is still whole for the caller.
  return Json{{"lobby", lobby}};
}

void leave_lobby(const std::filesystem::path& project, uint64_t lobby_id) {
  (void)api_call_signed_within(project, "POST", lobby_path(lobby_id, "leave"), kLeaveWithin);
}

// The id is copied out under the lock, which is released on return: the session may have ended or
// changed by the time the caller uses it.
Result<uint64_t> current_lobby_id(const Online& online) {
  auto state = online.lock();
  if (!state->session) return Result<uint64_t>::failure(std::string(kNotInLobby));
  return state->session->lobby_id;
}

// An answer without a lobby object leaves the last record standing. The copy is made before the
// lock is taken, which keeps the time under it short.
void keep_lobby_record(const Online& online, const Json& answer) {
  const Json* lobby = json_member(answer, "lobby");
  if (lobby == nullptr || !lobby->is_object()) return;
  Json copy = *lobby;
  online.lock()->lobby = std::move(copy);
}

// Only names the folder, which all lobbies of a project share; share_lobby_file creates it before
// writing its zip.
std::filesystem::path lobby_cache_dir(const std::filesystem::path& project) {
  return project / "launcher" / "cache" / "lobby";
}

}  // namespace tarn
