// online_resume: opens a lobby from a saved online game.
#include "lobby/online_resume.hpp"

#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_build.hpp"
#include "launch/running_games.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "lobby/saved_game.hpp"
#include "server/signed.hpp"

namespace tarn {

namespace fs = std::filesystem;

std::string resume_lobby_name(const Json& config, const Json& record) {
  // A name made only of white space counts as none, so the record's own name is used: a record
  // whose "lobby" is "Friday" gives "Friday (resumed)".
  std::string name(trim_white_space(json_text_or_empty(config, "name")));
  if (!name.empty()) return name;
  return json_text(record, "lobby").value_or("Online game") + " (resumed)";
}

Json resume_request_body(const Json& config, const Json& record, const std::string& sha256, uint64_t bytes,
                         const std::string& build) {
  // Works on a copy, so the caller's record stays as read. The digest and size are set after the
  // copy and replace any the record already held, so they describe the file being sent now. The
  // record must be an object here, which read_save_record ensures by turning null into an empty
  // one.
  Json resume = record;
  resume["sha256"] = sha256;
  resume["bytes"] = bytes;
  const Json* seats = json_member(record, "seats");
  const Json* map = json_member(record, "map");
  // A set-up without a usable "locked" opens a locked lobby. A record with three seats asks for 3
  // players, while one without a seats array asks for 2.
  return Json{{"locked", json_bool(config, "locked").value_or(true)},
              {"map", map ? *map : Json(nullptr)},
              {"max_players", seats != nullptr && seats->is_array() ? seats->size() : size_t{2}},
              {"mode", 2},
              {"name", resume_lobby_name(config, record)},
              {"resume", std::move(resume)},
              {"version", build}};
}

namespace {

// The saved file the page named, resolved, when it truly lies inside the
// engine's saves folder: a link placed there cannot send another file of the
// player's to the server.
Result<fs::path> own_saved_game(const fs::path& project, const Json& options, const Json& config) {
  auto saves = engine_saves_dir(project, options);
  if (!saves) return Result<fs::path>::failure(saves.error());
  const std::string given = json_text_or_empty(config, "file");
  if (given.empty()) return Result<fs::path>::failure(std::string(kNotOurSave));
  std::error_code ec1, ec2;
  // Both paths are resolved before they are compared, so ".." steps and links can't make an
  // outside file look like an inside one. A missing file needn't set an error code here, because
  // weakly_canonical accepts a tail that doesn't exist: regular_file_at is what turns it away.
  const fs::path folder = fs::weakly_canonical(*saves, ec1);
  const fs::path file = fs::weakly_canonical(fs::path(given), ec2);
  if (ec1 || ec2 || !is_inside_folder(folder, file) || !regular_file_at(file)) {
    return Result<fs::path>::failure(std::string(kNotOurSave));
  }
  return file;
}

// The record beside the save: an object, or null taken as an empty record.
Result<Json> read_save_record(const fs::path& file) {
  auto text = read_file_whole(fs::path(saved_game_record_path(path_text(file))), read_cap::kConfig);
  // A failed read, text that isn't JSON and a JSON value such as an array or a number all end in
  // the same message.
  auto record = text ? parse_json(*text) : std::nullopt;
  if (!record || !(record->is_object() || record->is_null())) {
    return Result<Json>::failure(std::string(kNotAnOnlineSave));
  }
  return record->is_null() ? Json::object() : *record;
}

}  // namespace

namespace commands {

// Local checks come first, so a running game, a foreign file or another build is refused before a
// lobby is opened on the server. After that the order is fixed: the lobby's id is needed to upload
// the save, and the session starts only once the upload has succeeded.
Json online_resume(const CommandCall& call) {
  const fs::path project = project_folder_or_reject(call.app);
  const Json& config = call.args.value("config");
  if (Status free = check_game_not_running(project, call.online); !free) return error_answer(free.error());
  const Json options = online_launch_options(config);
  if (auto plan = online_engine_plan(project, options); !plan) return error_answer(plan.error());

  auto file = own_saved_game(project, options, config);
  if (!file) return error_answer(file.error());
  auto record = read_save_record(*file);
  if (!record) return error_answer(record.error());
  const std::string build = installed_game_build(project);
  // A record that names no build passes this check; one made with build "41" is refused where "42"
  // is installed.
  if (std::string saved_with = json_text_or_empty(*record, "build"); !saved_with.empty() && saved_with != build) {
    return error_answer("That game was saved with game build " + saved_with + ", and this copy has " + build +
                        ": only the build it was made with can resume it (it can still be watched as a replay).");
  }
  // The file is read once and kept in memory: size, digest and upload all come from these bytes,
  // so a change on disk in between can't make them disagree.
  auto bytes = read_file_bounded(*file, read_cap::kReplay);
  if (!bytes) return error_answer(prefixed_error_text(path_text(*file), bytes.error()));
  // The digest of the very bytes uploaded, so the members' check matches them.
  auto sha = bytes_sha256(*bytes);
  if (!sha) return error_answer_str(kSaveUnreadable);

  auto answer = api_call_signed(project, "POST", "/api/v1/lobbies",
                                resume_request_body(config, *record, *sha, bytes->size(), build));
  if (!answer) return error_answer(answer.error());
  // The id is what the upload path and leave_lobby are built on, so nothing can go on without it.
  const Json* lobby = json_member(*answer, "lobby");
  auto lobby_id = lobby ? lobby_record_id(*lobby) : std::nullopt;
  if (!lobby_id) return error_answer_str(kNoLobbyInAnswer);

  auto agent = server_agent(project);
  if (!agent) return error_answer(agent.error());
  auto account = require_account(project);
  if (!account) return error_answer(account.error());
  // When the upload fails the lobby already exists on the server, so it is left again before the
  // error is returned. No local session has been started at this point, so there is none to undo.
  if (auto sent = api_upload(*agent, lobby_path(*lobby_id, "save"), account->token, *bytes); !sent) {
    leave_lobby(project, *lobby_id);
    return error_answer("The saved game couldn't go to the server: " + sent.error());
  }

  auto started = start_lobby_session(project, call.online, *answer, options);
  if (!started) return error_answer(started.error());
  {
    // The lock is taken afresh after the session start, so the session is tested again before the
    // save's path and digest are attached to it.
    auto state = call.online.lock();
    if (state->session) state->session->resumed = ResumedSave{path_text(*file), *sha};
  }
  return command_answer(Outcome::success(std::move(started).value()));
}

}  // namespace commands
}  // namespace tarn
