#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "base/command.hpp"
#include "base/files.hpp"
#include "core/answer.hpp"
#include "core/text.hpp"
#include "game/manifests.hpp"
#include "launch/commands.hpp"
#include "launch/game_logs.hpp"
#include "launch/launch.hpp"
#include "launch/running_games.hpp"
#include "launch/session_check.hpp"
#include "launch/skirmish.hpp"
#include "platform/process.hpp"
#include "replay_format/replay_file.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

Json optional_path(const std::optional<fs::path>& path) { return path ? Json(path_text(*path)) : Json(nullptr); }

Json text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// The environment pairs as the program will see them: a later pair of the
// same name wins, so each name is passed once.
std::vector<std::pair<std::string, std::string>> effective_env(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : env) {
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& kept) { return kept.first == pair.first; });
    if (same != out.end()) {
      same->second = pair.second;
    } else {
      out.push_back(pair);
    }
  }
  return out;
}

std::string no_engine_text(const std::string& id) { return "No engine manifest for \"" + id + "\"."; }

}  // namespace

std::string launch_kind(const Json& config) {
  std::string kind = json_text_or_empty(config, "kind");
  return kind.empty() ? "skirmish" : kind;
}

std::string command_text(const LaunchPlan& plan, bool with_mod_switches) {
  std::vector<std::string> parts = {path_text(plan.program)};
  parts.insert(parts.end(), plan.args.begin(), plan.args.end());
  if (with_mod_switches) parts.insert(parts.end(), plan.mod_switches.begin(), plan.mod_switches.end());
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += ' ';
    line += parts[i].find(' ') != std::string::npos ? '"' + parts[i] + '"' : parts[i];
  }
  return line;
}

Json launch_game(const std::optional<fs::path>& project, const Json& config, std::string_view session,
                 const ModLister& mods) {
  if (!project) return error_answer_str(kNoProjectLong);
  const std::string engine_id = json_text_or_empty(config, "engine");
  const ManifestList engines = read_engine_manifests(*project);
  std::optional<Json> engine = find_engine_by_id(engines, engine_id);
  if (!engine) return error_answer(manifest_missing_text(engines, engine_id, no_engine_text(engine_id)));
  const std::string name = manifest_name(*engine);

  RunningSet running = running_programs_or_none();
  if (std::optional<std::string> message = engine_running_message(engines, running)) {
    return error_answer(*message);
  }

  LaunchPaths paths = resolve_launch_paths(*project);
  Result<LaunchPlan> built = build_launch_plan(paths, *engine, launch_kind(config), config, mods);
  if (!built) return error_answer(built.error());
  const LaunchPlan& plan = *built;

  std::error_code ec;
  if (!fs::is_regular_file(fs::path(plan.exe), ec)) return error_answer(name + " is not installed: " + plan.exe);
  if (!fs::is_regular_file(plan.program, ec)) {
    return error_answer("The program to start is not there: " + path_text(plan.program));
  }
  if (launch_kind(config) == "skirmish") {
    if (!skirmish_map_present(paths, json_text_or_empty(config, "map"))) return error_answer(std::string(kNoMap));
    if (plan.mods_missing) return error_answer(*plan.mods_missing);
  }
  // A file that is no replay would start the game on nothing: refused as Rehost refuses it.
  if (plan.replay) {
    if (Status checked = check_replay_file(*plan.replay, path_text(*plan.replay)); !checked) {
      return error_answer(checked.error());
    }
  }
  if (plan.session && !check_plain_session(session)) return error_answer("The session is not a plain game configuration.");

  if (plan.session && plan.session->has_parent_path()) {
    if (Status made = make_folders(plan.session->parent_path()); !made) return error_answer(made.error());
  }
  if (plan.log && plan.log->has_parent_path()) {
    if (Status made = make_folders(plan.log->parent_path()); !made) return error_answer(made.error());
  }
  if (!fs::is_directory(plan.cwd, ec) && is_inside_folder(*project, plan.cwd)) {
    if (Status made = make_folders(plan.cwd); !made) return error_answer(made.error());
  }
  if (plan.session) {
    if (Status written = write_file_whole(*plan.session, session); !written) {
      return error_answer("Could not write the session: " + written.error());
    }
  }
  for (const auto& [path, text] : plan.writes) {
    if (Status written = write_file_whole(path, text); !written) {
      return error_answer("Could not write " + path_text(path) + ": " + written.error());
    }
  }

  std::vector<std::string> args = plan.args;
  args.insert(args.end(), plan.mod_switches.begin(), plan.mod_switches.end());
  // The program checked above is the one started: a relative path is taken
  // from our own working folder, not the game's, and never searched for in PATH.
  fs::path program = fs::absolute(plan.program, ec);
  if (ec) program = plan.program;
  platform::DetachedStart started = platform::start_detached(program, args, plan.cwd, effective_env(plan.env));
  if (!started.pid) return error_answer(name + " did not start: " + started.error);

  return command_answer(Outcome::success(Json{
      {"pid", *started.pid},
      {"engine", engine_id},
      {"notes", text_list(plan.notes)},
      {"command", command_text(plan, true)},
      {"session", optional_path(plan.session)},
      {"log", optional_path(plan.log)},
  }));
}

Json preview_launch(const std::optional<fs::path>& project, const Json& config, const ModLister& mods) {
  if (!project) return error_answer_str(kNoProjectShort);
  const std::string engine_id = json_text_or_empty(config, "engine");
  const ManifestList engines = read_engine_manifests(*project);
  std::optional<Json> engine = find_engine_by_id(engines, engine_id);
  if (!engine) return error_answer(manifest_missing_text(engines, engine_id, no_engine_text(engine_id)));
  LaunchPaths paths = resolve_launch_paths(*project);
  Result<LaunchPlan> built = build_launch_plan(paths, *engine, launch_kind(config), config, mods);
  if (!built) return error_answer(built.error());
  const LaunchPlan& plan = *built;
  Json env = Json::array();
  for (const auto& [key, value] : plan.env) env.push_back(key + "=" + value);
  Json writes = Json::array();
  for (const auto& write : plan.writes) writes.push_back(path_text(write.first));
  return command_answer(Outcome::success(Json{
      {"program", path_text(plan.program)},
      {"args", text_list(plan.args)},
      {"cwd", path_text(plan.cwd)},
      {"env", env},
      {"writes", writes},
      {"session", optional_path(plan.session)},
      {"log", optional_path(plan.log)},
      {"notes", text_list(plan.notes)},
      {"command", command_text(plan, false)},
  }));
}

namespace commands {

Json launch(const CommandCall& call) {
  return launch_game(call.app.project, call.args.value("config"), call.args.text("session"));
}

Json launch_preview(const CommandCall& call) { return preview_launch(call.app.project, call.args.value("config")); }

Json logs(const CommandCall& call) { return list_game_logs(call.app.project); }

Json read_log(const CommandCall& call) { return read_game_log(call.app.project, call.args.text("file")); }

}  // namespace commands
}  // namespace tarn
