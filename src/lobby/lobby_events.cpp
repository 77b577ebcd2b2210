#include "lobby/lobby_events.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "lobby/lobby_files.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/online_game.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// An answer is applied only by the thread of the session that is current: a
// thread whose session was left or replaced while its request was out must
// not end or overwrite the session that came after it.
bool owns_session(OnlineState& state, const StopFlag& stop) {
  return state.session && state.session->stop == stop && !stop_raised(stop);
}

// The session ends; the last lobby record stays while a game runs, so the
// page keeps showing the battle's lobby. Its flag is raised as a leave raises
// it: the statistics thread posts nothing for a lobby the player is out of.
void clear_lobby_state(OnlineState& state) {
  if (state.session) state.session->stop->store(true);
  state.session.reset();
  if (!state.running) state.lobby.reset();
}

// A lobby the server no longer has (404: it ended, or the server restarted
// without it) has ended for this player too: polling it again would only
// ever get the same answer. Being out of a lobby that still exists, and a
// sign-in the server no longer takes, are told by the server's text.
bool is_out_of_lobby(const ApiAnswer& answer) {
  if (answer.status == 404) return true;
  const std::string& error = answer.result.error();
  return error.find("aren't in that lobby") != std::string::npos || error.find(kSignInAgain) != std::string::npos;
}

void interruptible_sleep(std::chrono::milliseconds pause, const StopFlag& stop) {
  auto end = std::chrono::steady_clock::now() + pause;
  while (!stop_raised(stop)) {
    auto left = end - std::chrono::steady_clock::now();
    if (left <= 0ms) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 50ms));
  }
}

// A member's "want" or "file": its job is added once the lock is released,
// since adding one may start a thread.
struct FileRequest {
  bool want = false;
  Json value;
};

// One event's reaction, under the lock; a file job goes to REQUESTS. Answers
// true for a "launch".
bool react(OnlineState& state, const LobbyEvent& event, const LobbyEventsJob& job, std::vector<FileRequest>& requests) {
  switch (event.kind) {
    case LobbyEventKind::Joined:
      state.push_named_notice("info", "", event.user_name, " joined");
      break;
    case LobbyEventKind::Kicked:
      state.push_named_notice("info", "", event.user_name, " was removed by the host");
      break;
    case LobbyEventKind::Left:
      state.push_named_notice("info", "", event.user_name, " left");
      break;
    case LobbyEventKind::Chat:
      state.push_notice("chat", event.user_name, event.text);
      break;
    case LobbyEventKind::Notice:
      state.push_notice("warn", "", "Server notice: " + event.text);
      break;
    case LobbyEventKind::Launch:
      state.push_notice("info", "", std::string(kHostLaunched));
      return true;
    case LobbyEventKind::Closed:
      state.push_notice("warn", "", std::string(kLobbyClosed));
      break;
    case LobbyEventKind::Cancelled:
      state.push_notice("warn", "", "The start was called off: " + event.text);
      state.set_notice(event.text);
      break;
    case LobbyEventKind::Want:
    case LobbyEventKind::File: {
      auto value = parse_lobby_file_text(event.text);
      if (!value) break;
      // A member never serves or fetches its own request or upload.
      if (event.user_id && job.own_id && *event.user_id == *job.own_id) break;
      requests.push_back(FileRequest{event.kind == LobbyEventKind::Want, std::move(*value)});
      break;
    }
    case LobbyEventKind::Rejoin:  // the running battle's session worker reacts to it
    case LobbyEventKind::Other:
      break;
  }
  return false;
}

}  // namespace

LobbyEventsHooks default_lobby_events_hooks() {
  LobbyEventsHooks hooks;
  hooks.poll = [](const std::filesystem::path& project, const std::string& path, const StopFlag& stop) {
    return api_call_signed_answer(project, "GET", path, std::nullopt, stop);
  };
  hooks.sleep = interruptible_sleep;
  hooks.launch = [](const std::filesystem::path& project, const Online& online, const Json& lobby) {
    launch_online_game(project, online, lobby);
  };
  hooks.share = [](const LobbyEventsJob& job, const Json& want) { (void)spawn_lobby_share(job.files, job.online, want); };
  hooks.fetch = [](const LobbyEventsJob& job, const Json& file) { (void)spawn_lobby_fetch(job.files, job.online, file); };
  return hooks;
}

std::chrono::milliseconds lobby_events_backoff(uint32_t failures) { return failures <= 3 ? 1000ms : 5000ms; }

void lobby_events_thread(LobbyEventsJob job, const LobbyEventsHooks& hooks) {
  uint32_t failures = 0;
  for (;;) {
    if (stop_raised(job.stop)) return;
    const auto sent = std::chrono::steady_clock::now();
    ApiAnswer polled = hooks.poll(job.project, lobby_events_path(job.lobby_id, job.after), job.stop);
    if (stop_raised(job.stop)) return;
    const Result<Json>& result = polled.result;

    if (!result) {
      if (is_out_of_lobby(polled)) {
        auto state = job.online.lock();
        if (!owns_session(*state, job.stop)) return;
        clear_lobby_state(*state);
        state->push_notice("warn", "", std::string(kNoLongerInLobby));
        return;
      }
      failures = std::min<uint32_t>(failures + 1, 1000);
      hooks.sleep(lobby_events_backoff(failures), job.stop);
      continue;
    }

    // Read outside the lock: only the notices and the record change under it.
    LobbyEventsAnswer answer = read_lobby_events_answer(*result);
    bool launch = false;
    std::vector<FileRequest> requests;
    {
      auto state = job.online.lock();
      if (!owns_session(*state, job.stop)) return;
      for (const LobbyEvent& event : answer.events) {
        if (event.seq) job.after = std::max(job.after, *event.seq);
        launch = react(*state, event, job, requests) || launch;
      }
      if (answer.closed) {
        clear_lobby_state(*state);
        return;
      }
      if (!answer.lobby.is_null()) {
        // Without a known own id the membership cannot be told: the record is kept.
        if (job.own_id && !lobby_record_lists(answer.lobby, *job.own_id)) {
          state->push_notice("warn", "", std::string(kRemovedByHost));
          clear_lobby_state(*state);
          return;
        }
        state->lobby = answer.lobby;
      }
    }
    // Outside the lock: a job added may start or join a worker thread, and
    // the page's poll of the state must not wait behind that.
    for (const FileRequest& request : requests) {
      if (request.want) {
        hooks.share(job, request.value);
      } else {
        hooks.fetch(job, request.value);
      }
    }
    if (launch) hooks.launch(job.project, job.online, answer.lobby);
    failures = 0;
    if (answer.events.empty()) {
      if (auto pause = empty_poll_pause(sent); pause.count() > 0) hooks.sleep(pause, job.stop);
    }
  }
}

}  // namespace tarn
