#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>
#include <variant>

#include "base/config.hpp"
#include "base/root_work.hpp"
#include "base/task_pool.hpp"
#include "core/text.hpp"
#include "platform/become_user.hpp"
#include "platform/env.hpp"
#include "platform/file_identity.hpp"
#include "platform/folder_walk.hpp"
#include "platform/self.hpp"
#include "platform/user_list.hpp"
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

std::optional<fs::path> served_cache_folder(const App& app) {
  if (app.rights_refusal) return std::nullopt;
  return cache_folder(app.project);
}

namespace {

// The folders inside a project that the launcher makes, writes and removes in.
constexpr const char* kWorkFolders[] = {"launcher",         "launcher/cache",   "launcher/downloads",
                                        "launcher/engines", "launcher/content", "play",
                                        "play/sessions",    "releases",         "engines"};

// A user who can change a folder or link met on the walks, and how: the
// words that say so name them.
struct Changer {
  uint32_t uid = 0;
  std::string clause;  // "{path} belongs to {user}", "{user} may change {path} through …"
  bool owner = false;
  fs::path path;
  uint32_t fallback_gid = 0;  // their group should the user list not know them
};

std::string refusal_text(const fs::path& project, const std::string& why, const std::string& remedy) {
  return "The launcher won't work in " + path_text(project) + ": " + why + ". " + remedy;
}

std::string two_users_text(const fs::path& project, const Changer& first, const Changer& second) {
  // Two owners keep their short form: "{A's} belongs to A and {B's} to B".
  const std::string second_clause =
      first.owner && second.owner ? path_text(second.path) + " to " + platform::user_label(second.uid) : second.clause;
  return refusal_text(project, first.clause + " and " + second_clause +
                                   ", so either could change what the other's rights reach",
                      "Give them to one user, or run the launcher as that user.");
}

constexpr const char* kOneWriterRemedy = "Let only its owner write it, or run the launcher as its owner.";

// The members of each group asked for, each read once per walk: a deep tree
// may hold many folders of one group, and each read goes through the whole list.
class GroupMembersMemo {
 public:
  const std::optional<platform::GroupMembers>& of(uint32_t gid) {
    auto found = known_.find(gid);
    if (found == known_.end()) found = known_.emplace(gid, platform::group_members(gid)).first;
    return found->second;
  }

 private:
  std::map<uint32_t, std::optional<platform::GroupMembers>> known_;
};

// Everyone who can change STEP, in a player's project: its owner (a link's
// only where the folder holding it is sticky) and, for a folder, whoever else
// may make, rename or remove its entries. A sticky folder the walk only
// passed through lets no one but an entry's owner rename that entry, and
// that owner is a step of its own; where the work makes entries, everyone
// who may write counts. A refusal when that is anyone at all, or a group
// whose members the system can't all name.
std::variant<std::vector<Changer>, std::string> changers_of(const fs::path& project, const platform::WalkStep& step,
                                                            GroupMembersMemo& groups) {
  const char* remedy = kOneWriterRemedy;
  const fs::path path = step.where();
  const std::string where = path_text(path);
  std::vector<Changer> changers;
  if (!step.link || step.in_sticky_folder) {
    changers.push_back({step.uid, where + " belongs to " + platform::user_label(step.uid), true, path, step.gid});
  }
  if (step.link || (step.writers.sticky && !step.walk_ended_here && !step.file)) return changers;
  if (step.writers.anyone) {
    return refusal_text(project, "anyone may change " + where + ", so anyone could lead its work elsewhere", remedy);
  }
  for (uint32_t gid : step.writers.groups) {
    const std::string group = platform::group_label(gid);
    const auto& members = groups.of(gid);
    if (!members || !members->all_named) {
      return refusal_text(project,
                          "the members of group " + group + " may change " + where +
                              ", and the system's lists don't name them all",
                          remedy);
    }
    for (uint32_t uid : members->uids) {
      changers.push_back({uid, platform::user_label(uid) + " may change " + where + " through its group " + group,
                          false, path});
    }
  }
  for (uint32_t uid : step.writers.users) {
    changers.push_back(
        {uid, platform::user_label(uid) + " may change " + where + " through its access list", false, path});
  }
  return changers;
}

// Who may change the steps of one walk, taken a step at a time: the one
// user other than root, or why no one's rights fit the work. Root's own
// project is judged as root's own work is wherever it acts: only root may
// change a step, and a group other than root's may not write one, whoever
// its members are.
class ChangersCheck {
 public:
  ChangersCheck(fs::path project, bool roots_project) : project_(std::move(project)), roots_project_(roots_project) {}

  // A refusal as soon as a step shows one.
  std::optional<std::string> take(const platform::WalkStep& step) {
    if (roots_project_) {
      std::optional<std::string> why = root_step_refusal(step, "it belongs to root, but ");
      if (!why) return std::nullopt;
      return refusal_text(project_, *why, "Let only root change it.");
    }
    auto changers = changers_of(project_, step, groups_);
    if (auto* refusal = std::get_if<std::string>(&changers)) return std::move(*refusal);
    for (auto& changer : std::get<std::vector<Changer>>(changers)) {
      if (changer.uid == 0 || (player_ && changer.uid == player_->uid)) continue;
      if (player_) return two_users_text(project_, *player_, changer);
      player_ = std::move(changer);
    }
    return std::nullopt;
  }

  const std::optional<Changer>& player() const { return player_; }

 private:
  fs::path project_;
  bool roots_project_;
  GroupMembersMemo groups_;
  std::optional<Changer> player_;
};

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

  // The work is the project folder's owner's (the walk's last step). Root's
  // own project is judged here only as far as a user's start looks (the
  // steps up to "/" and the folders the launcher works in): what root's work
  // reads, runs or writes deeper is checked where that work acts
  // (base/root_work), so the start costs no walk of whole trees.
  const bool roots_project = folder.steps.empty() || folder.steps.back().uid == 0;
  ChangersCheck check(folder.real, roots_project);
  std::vector<platform::WalkStep> steps = std::move(folder.steps);
  for (const char* inside : kWorkFolders) {
    auto more = platform::walk_below(folder, inside);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  for (const auto& step : steps) {
    if ((rights.refusal = check.take(step))) return rights;
  }
  if (check.player()) rights.player = platform::user_identity(check.player()->uid, check.player()->fallback_gid);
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
  command_pool().submit(job);
  return ready;
}

ManagedState make_managed_state(ProjectRights rights, ShellHandle* shell) {
  ManagedState state;
  if (rights.player && !rights.refusal && rights.project) {
    rights.refusal = "The launcher must run as " + platform::user_label(rights.player->uid) + " to work in " +
                     path_text(*rights.project) + ".";
  }
  state.app.project = std::move(rights.project);
  state.app.rights_refusal = std::move(rights.refusal);
  state.shell = shell;
  return state;
}

ManagedState make_managed_state(const std::optional<fs::path>& project, ShellHandle* shell) {
  return make_managed_state(project ? resolve_project_rights(*project) : ProjectRights{}, shell);
}

ManagedState start_up(ShellHandle* shell, bool reads_input) {
  const bool started_again = platform::take_started_again_mark();
  auto candidate = find_project_folder();
  ProjectRights rights = candidate ? resolve_project_rights(*candidate) : ProjectRights{};
  if (rights.player && !rights.refusal && rights.project) {
    // Comes back only where their program couldn't be started.
    const std::string reason = platform::start_again_as_user(*rights.player, *rights.project, reads_input);
    std::fprintf(stderr, "The launcher couldn't become %s to work in %s: %s.\n",
                 platform::user_label(rights.player->uid).c_str(), path_text(*rights.project).c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  platform::keep_roots_environment_to_its_own();
  ManagedState state = make_managed_state(std::move(rights), shell);
  if (started_again) state.app.works_for = platform::user_label(platform::own_identity().uid);
  return state;
}

std::string display_refuses_text(const App& app, bool display_named) {
  const std::string user = app.works_for.value_or("");
  const std::string project = app.project ? " in " + path_text(*app.project) : std::string();
  const std::string why = display_named ? "the display refuses " + user + "'s programs"
                                        : "there is no display to show it on";
  return "The launcher works for " + user + project + ", as that project is theirs, but " + why +
         ". Run the launcher as " + user + ", in their own session.";
}

}  // namespace tarn
