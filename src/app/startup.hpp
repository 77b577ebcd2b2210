// Start-up: the project folder search and the managed state built from it.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "catalog/zip_staging.hpp"
#include "platform/file_identity.hpp"

namespace tarn {

// play/init_play.lua is a file and launcher is a folder (the file test first).
bool is_project_folder(const std::filesystem::path& folder);

// TARN_PROJECT when it names a project folder (made absolute once, so a game
// started in another working folder still gets whole paths); else the nearest
// qualifying folder at or above the executable's folder that does not lie in a
// development build tree (a "target" folder whose parent is "src-desktop").
std::optional<std::filesystem::path> find_project_folder(const std::optional<std::string>& tarn_project,
                                                         const std::optional<std::filesystem::path>& executable);

// The project folder as the running program finds it.
std::optional<std::filesystem::path> find_project_folder();

// The cache folder the page's cache scheme serves: project/launcher/cache.
std::optional<std::filesystem::path> cache_folder(const std::optional<std::filesystem::path>& project);

// The cache folder the cache scheme may serve for APP: none where every
// command is refused, since no one's rights are fit to read it then.
std::optional<std::filesystem::path> served_cache_folder(const App& app);

// Whose rights the work in a project takes, from one walk to it.
struct ProjectRights {
  std::optional<std::filesystem::path> project;  // its real path; absent when the walk found no project there
  // Root over another user's project: that user, whom the process becomes
  // before anything starts, so root never works where they could lead it.
  std::optional<platform::FileIdentity> player;
  std::optional<std::string> refusal;  // see App::rights_refusal
};

// Walks once to CANDIDATE and takes the project from what the walk found:
// its real path, and, when the launcher runs as root, whose work it is: the
// project folder's owner's. Anyone else who can change a folder on the way
// to it or among the folders the launcher works in inside it (launcher and
// its cache, downloads, engines and content, play and its sessions,
// releases, engines) could swap it for a link at any moment: its owner (a
// link's only where the folder holding it is sticky), the members of a
// group that may write it, a user or group its access list lets write it. A
// second such user besides the owner, a folder anyone may write (sticky only
// where the walk just passes through), or a group the system can't name
// every member of leave no one's rights to take: every command is refused in
// words that name the folder and who can change it.
// Root's own project is judged as root's own work is wherever it acts
// (root_step_refusal): any other user, and any group but root's whoever its
// members are, that may change one of those steps refuses. Deeper in the
// launcher, play, releases and engines trees, what root's work reads, runs
// or writes is checked where it acts (check_roots_own_path,
// check_roots_own_tree), so no start walks whole trees.
// BETWEEN_STEPS runs after each step of the walk (tests change the folders
// there).
ProjectRights resolve_project_rights(const std::filesystem::path& candidate,
                                     const std::function<void()>& between_steps = nullptr);

// The work beside the window's start, on the command pool (none when every
// command is refused): CLEAN_UP, by default the removal of what a map fetch
// or mod install left when the launcher was last closed mid-way. Ready once
// it is done.
std::future<void> start_clean_up(const App& app,
                                 std::function<void()> clean_up = remove_abandoned_player_staging);

// App and Online with their initial values from RIGHTS; creates nothing on
// disk. A player named there is one this process would have to become
// first: every command is then refused.
ManagedState make_managed_state(ProjectRights rights, ShellHandle* shell);

// The same from PROJECT, resolved by resolve_project_rights.
ManagedState make_managed_state(const std::optional<std::filesystem::path>& project, ShellHandle* shell);

// A run's first step, before any thread, window or program starts: the
// project and whose work it is. Root over another user's project has the
// program started again as that user here (platform::start_again_as_user,
// their input root's own where READS_INPUT, else none); this process then
// only passes root's streams on and never comes back. Where their program
// can't be started, the reason is written to standard error and the run
// ends with exit code 1. In the program started again, App::works_for
// names them.
ManagedState start_up(ShellHandle* shell, bool reads_input);

// What the window writes, in place of opening, when root started it again
// for the user App::works_for names and no display lets it show: the display
// refuses them, or, where DISPLAY_NAMED is false, there is none to show it on.
std::string display_refuses_text(const App& app, bool display_named);

}  // namespace tarn
