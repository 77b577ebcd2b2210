/*
 * Bodies of two threads that feed the session channel. One blocks until the game exits and reports
 * its code; the other asks the server for lobby events over and over, moving its position forward
 * with each answer, until the lobby closes or the stop flag is raised.
 */
#include "lobby/session_sources.hpp"

#include <algorithm>
#include <thread>

#include "lobby/lobby_record.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

void sleep_unless_stopped(std::chrono::milliseconds pause, const StopFlag& stop) {
  const auto end = std::chrono::steady_clock::now() + pause;
  while (!stop_raised(stop)) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= 0ms) return;
    // Sleeps in slices of at most 50 ms so a raised flag is soon noticed: a pause of 120 ms is
    // about 50, 50 and 20.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 50ms));
  }
}

}  // namespace

void game_exit_watch(std::shared_ptr<platform::ChildProcess> game, const SessionSender& sender) {
  platform::ChildExit exit = game->wait();
  std::optional<int32_t> code;
  if (exit.code) code = static_cast<int32_t>(*exit.code);
  (void)sender.send(GameExitEvent{code});  // nobody listening any more is no fault here
}

std::chrono::milliseconds session_poll_pause(uint32_t failures, const SessionPollJob& job) {
  return failures < 4 ? job.retry : job.retry_long;
}

void lobby_events_poll(SessionPollJob job) {
  uint32_t failures = 0;
  while (!stop_raised(job.stop)) {
    const auto sent = std::chrono::steady_clock::now();
    ApiOutcome outcome = api_prepare(job.agent, "GET", lobby_events_path(job.lobby_id, job.after), job.token)
                             .stop_on(job.stop)
                             .send();
    Result<Json> answer = api_error_text(outcome);
    if (!answer) {
      // The cap keeps the counter from ever wrapping to 0, which would bring back the short pause;
      // from 4 upwards the pause is the same.
      failures = std::min<uint32_t>(failures + 1, 1000);
      sleep_unless_stopped(session_poll_pause(failures, job), job.stop);
      continue;
    }
    const LobbyEventsAnswer read = read_lobby_events_answer(*answer);
    for (size_t i = 0; i < read.events.size(); ++i) {
      // An event without a position is still passed on but doesn't move the next request's
      // starting point.
      if (read.events[i].seq) job.after = std::max(job.after, *read.events[i].seq);
      (void)job.sender.send(ServerEvent{read.raw_events[i]});
    }
    if (read.closed) {
      (void)job.sender.send(LobbyClosedEvent{});
      return;
    }
    failures = 0;
    if (read.events.empty()) sleep_unless_stopped(empty_poll_pause(sent), job.stop);
  }
}

}  // namespace tarn
