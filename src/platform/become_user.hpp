// Root working in another user's project becomes that user, whole process,
// before anything starts: their groups, group and user (real, effective and
// saved), no capability left, and the environment a login as them would
// have, which is also what the system shows of the process's environment;
// root's own is wiped from its memory. Every thread, the web view's
// processes, the game and every helper it starts are then theirs with
// nothing more to do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/user_list.hpp"

namespace tarn::platform {

// What the environment of a login as USER keeps of CURRENT ("NAME=VALUE"
// texts): HOME, USER and LOGNAME from the user list; XDG_RUNTIME_DIR as
// /run/user/UID where IS_THEIRS says that folder is theirs; the XDG base
// folders and the session bus only where IS_THEIRS says they name the
// user's own; of the rest only what the launcher and the display need (PATH,
// the locale, TERM, DISPLAY, WAYLAND_DISPLAY and the launcher's own TARN_*
// settings). Root's display key (XAUTHORITY) never passes: with it the
// user's programs could type into root's windows.
std::vector<std::string> login_environment(uint32_t uid, const ListedUser& user,
                                           const std::vector<std::string>& current,
                                           const std::function<bool(const std::string& path)>& is_theirs);

// Whether PATH (links followed) belongs to UID.
bool belongs_to(const std::string& path, uint32_t uid);

// Becomes WHO for good, with their login environment, in the same working
// folder where they may enter it (else their home, else "/"). Call it before
// any thread starts. Empty on success; else the reason, and the process may
// already be theirs in part, so the caller must end the run.
std::string become_user(const FileIdentity& who);

// Root working for itself: HOME, the XDG folders and the session bus where
// they name another user's (su without a login leaves the caller's) give way
// to root's own, so neither the launcher nor the toolkit and web view it
// runs make files of root's in another user's home or follow their links
// there. Nothing changes for any other user. Call it before any thread starts.
void keep_roots_environment_to_its_own();

// Whether root started this run for another user (become_user).
bool started_by_root_for_user();

}  // namespace tarn::platform
