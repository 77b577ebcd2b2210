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

constexpr std::string_view kResultNotReported = "The result couldn't be reported";
constexpr std::string_view kResultSent = "The result was sent";
constexpr std::string_view kNotInVault = "The replay could not go to the vault";
constexpr std::string_view kReplaySent = "The replay was sent to the vault";
// A battle whose game wrote no replay, as a clause of the end's words.
constexpr std::string_view kNoReplayFound = "no replay of it was found";

// What one step of the report comes to: its line, whether it failed only
// because no connection to the server could be made, whether all of its
// request went out with no answer coming back, and whether one came that
// couldn't be read.
struct StepLine {
  std::optional<std::string> line;
  bool unreachable = false;
  bool unanswered = false;
  bool unreadable = false;
};

// SENT's line when an answer came but couldn't be read: not JSON, or JSON
// that isn't an object (a list, a bare word), which says nothing of what
// the server did with the request.
StepLine unreadable_after(std::string_view sent) {
  return {std::string(sent) + ", but the server's answer couldn't be read", false, true, true};
}

// WHAT's line when the leave came before the request reached the server.
StepLine left_before(std::string_view what) { return {std::string(what) + ": you left before it reached the server"}; }

// The line of a request that did not go through (WHAT, or SENT once all of
// it went out). A request that went out whole is with the server, whatever
// then became of its answer (the player's leave, a silent server, a closed
// connection, a body cut short, a page that isn't JSON): it is told as sent,
// never as not reported. One that the leave ended before it all went out
// never reached the server. A server that took no connection is told in the
// launcher's words alone, so the lines can say it once for both requests.
StepLine missed(std::string_view what, std::string_view sent, const StopFlag& stop, const ApiAnswer& answer) {
  const bool left = stop_raised(stop) && answer.result.error().ends_with(kRequestStopped);
  if (answer.reach == RequestReach::sent) {
    const std::string was_sent(sent);
    if (left) return {was_sent + ", but the server's answer didn't come before your leave ended the wait", false, true};
    if (auto why = answer.no_answer ? answer.no_answer : answer.answer_broke) {
      return {was_sent + ", but the server's answer didn't come (" + *why + ")", false, true};
    }
    if (answer.answer_unreadable) return unreadable_after(sent);
  }
  if (left) return left_before(what);
  if (answer.reach == RequestReach::not_connected) return {std::string(what) + ": " + std::string(kReportUnreachable), true};
  return {std::string(what) + ": " + answer.result.error()};
}

// Sent whether or not the player has left: the server waits for every
// player's result. After a leave it has a short bound of its own, so a
// server that holds the answer cannot keep a player who left waiting.
StepLine post_result(const BattleReport& report, const std::optional<std::filesystem::path>& replay,
                     BattleReported& reported) {
  std::optional<std::string> game = text_of(report.lobby, "game");
  if (!game || report.results.empty()) return {};
  const uint32_t ticks = replay ? replay_ticks(*replay) : 0;
  ApiAnswer answer = game_result_post(report.agent, report.token, *game, report.results, ticks, report.stop,
                                      report.result_after_leave);
  if (answer.result && answer.result->is_object()) {
    reported.result_in = true;
    return {result_line(*answer.result)};
  }
  StepLine line = answer.result ? unreadable_after(kResultSent) : missed(kResultNotReported, kResultSent, report.stop, answer);
  reported.result_unanswered = line.unanswered;
  reported.result_unreadable = line.unreadable;
  return line;
}

StepLine send_to_vault(const BattleReport& report, const std::optional<std::filesystem::path>& replay,
                       BattleReported& reported) {
  if (!replay) return {"No replay of this game was found for the vault"};
  Result<std::string> bytes = read_file_bounded(*replay, read_cap::kReplay);
  if (!bytes) return {"The replay could not be read: " + bytes.error()};
  if (stop_raised(report.stop)) return left_before(kNotInVault);
  ApiAnswer answer = api_upload_answer(report.agent, vault_upload_path(report.lobby, report.own_name), report.token,
                                       *bytes, report.stop);
  if (!answer.result || !answer.result->is_object()) {
    StepLine line = answer.result ? unreadable_after(kReplaySent) : missed(kNotInVault, kReplaySent, report.stop, answer);
    reported.replay_unanswered = line.unanswered;
    reported.replay_unreadable = line.unreadable;
    return line;
  }
  const Json& taken = *answer.result;
  const Json* id_value = json_member(taken, "id");
  const std::optional<int64_t> number = id_value ? json_i64(*id_value) : std::nullopt;
  // A 200 that names no replay but an error is the vault's refusal: the
  // replay isn't there, and the server's reason is the line's.
  const Json* error = json_member(taken, "error");
  if (!number && error != nullptr && !error->is_null()) {
    const std::string why = error->is_string() ? error->get<std::string>() : "";
    return {std::string(kNotInVault) + ": " + (why.empty() ? "the server gave no reason" : why)};
  }
  reported.replay_in = true;
  reported.vault_replay = number;
  // Only an answer that says the copy isn't new tells of another player's
  // copy; one that says nothing of it (an empty object) claims none.
  const bool kept_other = json_bool(taken, "new") == false;
  // Without a number the replay is in the vault all the same, but there is
  // no number to name (none that could be fetched).
  if (!number) return {"The replay is in the vault" + std::string(kept_other ? " (another player's copy kept)" : "")};
  return {"The replay is in the vault (#" + std::to_string(*number) + (kept_other ? ", another player's copy kept" : "") +
          ")"};
}

// What became of the answer (or both answers) to what went out whole.
std::string answer_missing(bool unreadable, bool both = false) {
  return std::string("but the server's ") + (both ? "answers " : "answer ") +
         (unreadable ? "couldn't be read" : "didn't come");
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

std::string replay_in_vault_text(const BattleReported& reported) {
  if (reported.vault_replay) return "its replay is #" + std::to_string(*reported.vault_replay) + " in the vault";
  return reported.replay_in ? "its replay is in the vault" : "";
}

std::string what_reached_the_server(const BattleReported& reported) {
  const std::string replay = replay_in_vault_text(reported);
  // A request that went out whole is with the server, though its answer is
  // missing: it didn't come, or it came and couldn't be read.
  const std::string replay_sent = "its replay was sent to the vault, " + answer_missing(reported.replay_unreadable);
  // A game that gave no result had none to send; one that wrote no replay
  // had none either: it is never said to have missed the vault.
  if (reported.no_result) {
    if (reported.no_replay) return "it gave no result, and " + std::string(kNoReplayFound);
    if (!replay.empty()) return "it gave no result; " + replay;
    if (reported.replay_unanswered) return "it gave no result; " + replay_sent;
    return "it gave no result, and its replay didn't reach the vault";
  }
  if (reported.result_in) {
    if (reported.no_replay) return "its result reached the server; " + std::string(kNoReplayFound);
    if (!replay.empty()) return "its result reached the server, and " + replay;
    if (reported.replay_unanswered) return "its result reached the server, and " + replay_sent;
    return "its result reached the server, but its replay didn't reach the vault";
  }
  if (reported.result_unanswered && reported.replay_unanswered &&
      reported.result_unreadable == reported.replay_unreadable) {
    return "its result and its replay were sent, " + answer_missing(reported.result_unreadable, true);
  }
  if (reported.result_unanswered) {
    const std::string result_sent = "its result was sent, " + answer_missing(reported.result_unreadable);
    if (reported.no_replay) return result_sent + "; " + std::string(kNoReplayFound);
    if (!replay.empty()) return result_sent + "; " + replay;
    if (reported.replay_unanswered) return result_sent + "; " + replay_sent;
    return result_sent + ", and its replay didn't reach the vault";
  }
  if (reported.no_replay) return "its result didn't reach the server, and " + std::string(kNoReplayFound);
  if (!replay.empty()) return "its result didn't reach the server; " + replay;
  if (reported.replay_unanswered) return "its result didn't reach the server; " + replay_sent;
  return "neither its result nor its replay reached the server";
}

std::optional<std::filesystem::path> battle_replay(const BattleReport& report) {
  if (!report.replays) return std::nullopt;
  return find_new_replay(*report.replays, report.battle_start);
}

BattleReported report_battle(const BattleReport& report) { return report_battle(report, battle_replay(report)); }

BattleReported report_battle(const BattleReport& report, const std::optional<std::filesystem::path>& replay) {
  BattleReported reported;
  reported.no_result = report.results.empty();
  reported.no_replay = !replay;
  StepLine result = post_result(report, replay, reported);
  // A server that can't be reached for the result is told at once, unless
  // the replay finds it so too: then one line says it for both.
  if (result.line && !result.unreachable) report.status(*result.line);
  if (!reported.no_result && report.result_told) report.result_told(reported);
  StepLine vault = send_to_vault(report, replay, reported);
  if (result.unreachable && vault.unreachable) {
    report.status(std::string(kResultAndReplayUnreachable));
  } else {
    if (result.line && result.unreachable) report.status(*result.line);
    if (vault.line) report.status(*vault.line);
  }
  if (!reported.no_replay && report.replay_told) report.replay_told(reported);
  // A player who left has told the server already. Otherwise the lobby
  // threads stop first, so the events thread never reads this leave as the
  // host removing the player. The leave is sent even where the server seems
  // to have forgotten the lobby (another member's leave may have closed it
  // a moment ago, or not yet): it has a short bound of its own, and the
  // player's own leave still ends it at once.
  if (!stop_raised(report.stop)) {
    if (report.lobby_threads) report.lobby_threads->store(true);
    ApiRequest leave = api_prepare(report.agent, "POST", lobby_path(report.lobby_id, "leave"), report.token);
    (void)leave.stop_on(report.stop).within(report.leave_within).send();
  }
  return reported;
}

}  // namespace tarn
