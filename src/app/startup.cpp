#include "app/startup.hpp"

#include <system_error>

#include "base/config.hpp"
#include "platform/env.hpp"
#include "platform/file_identity.hpp"
#include "platform/self.hpp"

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

ManagedState make_managed_state(std::optional<fs::path> project, ShellHandle* shell) {
  ManagedState state;
  if (project) state.app.player = platform::folder_owner_identity(*project);
  state.app.project = std::move(project);
  state.shell = shell;
  return state;
}

}  // namespace tarn
