#include "app/startup.hpp"

#include <memory>
#include <system_error>

#include "base/config.hpp"
#include "base/task_pool.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/file_identity.hpp"
#include "platform/folder_walk.hpp"
#include "platform/self.hpp"
#include "platform/thread.hpp"

namespace tarn {
namespace fs = std::filesystem;

bool is_project_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / "play" / "init_play.lua", ec)) return false;
  return fs::is_directory(folder / "launcher", ec);
}

namespace {

bool inside_development_tree(const fs::path& candidate) {
  for (fs::path walk = candidate; !walk.empty(); walk = walk.parent_path()) {
    if (walk.filename() == "target" && walk.parent_path().filename() == "src-desktop") return true;
    if (walk == walk.parent_path()) break;
  }
  return false;
}

}  // namespace

std::optional<fs::path> find_project_folder(const std::optional<std::string>& tarn_project,
                                            const std::optional<fs::path>& executable) {
  if (tarn_project && !tarn_project->empty() && is_project_folder(*tarn_project)) {
    std::error_code ec;
    fs::path absolute = fs::absolute(*tarn_project, ec);
    return ec ? fs::path(*tarn_project) : absolute;
  }
  if (!executable) return std::nullopt;
  for (fs::path candidate = executable->parent_path(); !candidate.empty(); candidate = candidate.parent_path()) {
    if (is_project_folder(candidate) && !inside_development_tree(candidate)) return candidate;
    if (candidate == candidate.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> find_project_folder() {
  return find_project_folder(platform::env_raw("TARN_PROJECT"), platform::executable_path());
}

std::optional<fs::path> cache_folder(const std::optional<fs::path>& project) {
  if (!project) return std::nullopt;
  return launcher_folder(*project) / "cache";
}

namespace {

// The folders inside a project that the launcher makes, writes and removes in.
constexpr const char* kWorkFolders[] = {"launcher/cache",   "launcher/downloads", "launcher/engines",
                                        "launcher/content", "play/sessions",      "releases",
                                        "engines"};

std::string two_owners_text(const fs::path& project, const platform::WalkStep& first,
                            const platform::WalkStep& second) {
  return "The launcher won't work in " + path_text(project) + ": " + path_text(first.path) + " belongs to " +
         platform::user_name(first.uid) + " and " + path_text(second.path) + " to " +
         platform::user_name(second.uid) +
         ", so either could change what the other's rights reach. Give them to one user, or run the launcher as "
         "that user.";
}

}  // namespace

ProjectRights resolve_project_rights(const fs::path& candidate, const std::function<void()>& between_steps) {
  ProjectRights rights;
  auto walked = platform::walk_to_folder(candidate, between_steps);
  if (!walked) return rights;
  platform::WalkedFolder& folder = walked.value();
  // Tested on what the walk found, not on the path again.
  if (!platform::regular_file_below(folder, "play/init_play.lua") || !platform::folder_below(folder, "launcher")) {
    return rights;
  }
  rights.project = folder.real;
  if (platform::own_identity().uid != 0) return rights;  // a player's own launcher works with their rights

  std::vector<platform::WalkStep> steps = std::move(folder.steps);
  for (const char* inside : kWorkFolders) {
    auto more = platform::walk_below(folder, inside);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  const platform::WalkStep* owner = nullptr;
  for (const auto& step : steps) {
    if (step.uid == 0 || (owner != nullptr && step.uid == owner->uid)) continue;
    if (owner != nullptr) {
      rights.refusal = two_owners_text(folder.real, *owner, step);
      return rights;
    }
    owner = &step;
  }
  if (owner != nullptr) rights.player = platform::user_identity(owner->uid, owner->gid);
  return rights;
}

std::future<void> start_clean_up(const App& app, std::function<void()> clean_up) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ready = done->get_future();
  if (app.rights_refusal) {
    done->set_value();
    return ready;
  }
  auto job = [done, clean_up = std::move(clean_up)] {
    platform::run_guarded("tarn-clean-up", clean_up);  // a fault still ends the wait
    done->set_value();
  };
  command_pool().submit_as(work_identity(app), job, [done] { done->set_value(); });
  return ready;
}

ManagedState make_managed_state(const std::optional<fs::path>& project, ShellHandle* shell) {
  ManagedState state;
  if (project) {
    ProjectRights rights = resolve_project_rights(*project);
    state.app.project = std::move(rights.project);
    state.app.player = std::move(rights.player);
    state.app.rights_refusal = std::move(rights.refusal);
  }
  state.shell = shell;
  return state;
}

}  // namespace tarn
