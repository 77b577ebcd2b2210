#include "launch/running_games.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/text.hpp"
#include "game/placeholders.hpp"
#include "launch/launch_plan.hpp"
#include "platform/proc_list.hpp"

namespace tarn {

namespace fs = std::filesystem;

std::optional<RunningSet> running_programs() {
  std::optional<std::vector<std::string>> names = platform::running_program_names();
  if (!names) return std::nullopt;
  RunningSet running;
  for (const std::string& name : *names) running.insert(ascii_lower(name));
  return running;
}

RunningSet running_programs_or_none() { return running_programs().value_or(RunningSet()); }

bool engine_program_running(const Json& engine, const RunningSet& running) {
  std::optional<std::string> process = json_text(engine, "process");
  return process && running.contains(ascii_lower(*process));
}

std::optional<std::string> engine_running_message(const ManifestList& engines, const RunningSet& running) {
  for (const ManifestEntry& entry : engines) {
    if (entry.document && engine_program_running(*entry.document, running)) {
      return manifest_name(*entry.document) + " is already running. Close it first.";
    }
  }
  return std::nullopt;
}

Status check_game_not_running(const fs::path& project, const Online& online) {
  bool online_game = false;
  {
    auto state = online.lock();
    online_game = state->running;
  }
  if (online_game) return Status::failure(std::string(kOnlineGameRunning));
  RunningSet running = running_programs_or_none();
  if (std::optional<std::string> message = engine_running_message(read_engine_manifests(project), running)) {
    return Status::failure(*message);
  }
  return Status::success();
}

std::optional<Json> find_engine_by_id(const ManifestList& engines, std::string_view id) {
  return find_manifest_item_by_id(engines, id);
}

std::optional<Json> has_online_launch(const ManifestList& engines) {
  for (const ManifestEntry& entry : engines) {
    if (entry.document && can_play_online(*entry.document)) return entry.document;
  }
  return std::nullopt;
}

Result<Json> online_engine(const fs::path& project, std::string_view wanted_id) {
  ManifestList engines = read_engine_manifests(project);
  std::optional<Json> wanted = find_engine_by_id(engines, wanted_id);
  if (wanted && can_play_online(*wanted)) return *wanted;
  if (std::optional<Json> first = has_online_launch(engines)) return *first;
  return Result<Json>::failure(std::string(kNoOnlineEngine));
}

Result<OnlinePlan> online_engine_plan(const fs::path& project, const Json& options) {
  using Failure = Result<OnlinePlan>;
  Result<Json> engine = online_engine(project, json_text_or_empty(options, "engine"));
  if (!engine) return Failure::failure(engine.error());
  const std::string name = manifest_name(*engine);
  LaunchPaths paths = resolve_launch_paths(project);
  Result<LaunchPlan> plan = build_launch_plan(paths, *engine, "online", options);
  if (!plan) return Failure::failure(plan.error());

  std::error_code ec;
  if (!fs::is_regular_file(fs::path(plan->exe), ec)) return Failure::failure(name + " is not installed: " + plan->exe);

  if (plan->log && plan->log->has_parent_path()) {
    if (Status made = make_folders(plan->log->parent_path()); !made) return Failure::failure(made.error());
  }
  for (const auto& [path, text] : plan->writes) {
    if (Status written = write_file_whole(path, text); !written) {
      return Failure::failure("Could not write " + path_text(path) + ": " + written.error());
    }
  }

  OnlinePlan online{plan->program, plan->args, plan->mod_switches, plan->cwd, std::nullopt};
  if (std::optional<GameFileFolder> replays = engine_replays(*engine)) {
    std::string error;
    if (std::optional<std::string> folder = expand_placeholders(replays->dir, launch_context(paths), error)) {
      online.replays = fs::path(*folder);
    }
  }
  return online;
}

Result<fs::path> engine_saves_dir(const fs::path& project, const Json& options) {
  using Failure = Result<fs::path>;
  Result<Json> engine = online_engine(project, json_text_or_empty(options, "engine"));
  if (!engine) return Failure::failure(engine.error());
  std::optional<GameFileFolder> saves = engine_saves(*engine);
  if (!saves) return Failure::failure("That engine keeps no saved games.");
  std::string error;
  std::optional<std::string> folder = expand_placeholders(saves->dir, launch_context(base_launch_paths(project)), error);
  if (!folder) return Failure::failure(error);
  if (Status checked = check_roots_own_path(*folder); !checked) return Failure::failure(checked.error());
  return fs::path(*folder);
}

}  // namespace tarn
