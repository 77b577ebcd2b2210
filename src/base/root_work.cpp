#include "base/root_work.hpp"

#include "core/text.hpp"
#include "platform/file_identity.hpp"
#include "platform/user_list.hpp"

namespace tarn {

std::optional<std::string> root_step_refusal(const platform::WalkStep& step, std::string_view lead) {
  // The words are made only for a refusal: a deep tree's paths are long.
  auto where = [&] { return path_text(step.where()); };
  auto changed_by = [&](uint32_t uid, const std::string& how) {
    return std::string(lead) + how + ", so " + platform::user_label(uid) + " could lead root's work elsewhere";
  };
  if (step.uid != 0 && (!step.link || step.in_sticky_folder)) {
    return changed_by(step.uid, where() + " belongs to " + platform::user_label(step.uid));
  }
  if (step.link) return std::nullopt;
  const bool passed_sticky_folder = step.writers.sticky && !step.walk_ended_here && !step.file;
  if (passed_sticky_folder) return std::nullopt;  // only an entry's owner may swap it, and that is a step of its own
  if (step.writers.anyone) return "anyone may change " + where() + ", so anyone could lead its work elsewhere";
  for (uint32_t gid : step.writers.groups) {
    if (gid == 0) continue;
    const std::string group = platform::group_label(gid);
    const std::string how = gid == step.gid ? "its group " + group + " may change it"
                                            : "group " + group + " may change it through its access list";
    return std::string(lead) + where() + " is not root's alone: " + how + ", so any member of " + group +
           " could lead root's work elsewhere";
  }
  for (uint32_t uid : step.writers.users) {
    if (uid != 0) {
      return changed_by(uid, platform::user_label(uid) + " may change " + where() + " through its access list");
    }
  }
  return std::nullopt;
}

namespace {

Status refused(const std::filesystem::path& path, const std::string& why) {
  return Status::failure("The launcher won't use " + path_text(path) + ": " + why + ". Let only root change it.");
}

}  // namespace

Status check_roots_own_path(const std::filesystem::path& path) {
  if (path.empty() || platform::own_identity().uid != 0) return Status::success();  // an empty path names nothing
  for (const platform::WalkStep& step : platform::walk_to_entry(path)) {
    if (std::optional<std::string> why = root_step_refusal(step)) return refused(path, *why);
  }
  return Status::success();
}

Status check_roots_own_tree(const std::filesystem::path& folder) {
  if (Status checked = check_roots_own_path(folder); !checked || folder.empty()) return checked;
  if (platform::own_identity().uid != 0) return Status::success();
  // Every step to FOLDER is root's alone now, so the walk may go by its path.
  auto walked = platform::walk_to_folder(folder);
  if (!walked) return Status::success();  // not there, or not a folder: its path's check said all
  std::optional<std::string> why;
  Status whole = platform::walk_tree_below(walked.value(), ".", [&](platform::WalkStep&& step) -> Status {
    if ((why = root_step_refusal(step))) return Status::failure(*why);
    return Status::success();
  });
  if (why) return refused(folder, *why);
  if (!whole) {
    return Status::failure("The launcher won't use " + path_text(folder) +
                           ": not all of it could be looked at: " + whole.error() + ".");
  }
  return Status::success();
}

}  // namespace tarn
