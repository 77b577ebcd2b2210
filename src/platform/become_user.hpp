// Root working in another user's project has the launcher's program started
// again as that user before anything starts: their groups, group and user
// (real, effective and saved), no capability in any set, and the
// environment a login as them would have, in a fresh program image, a
// session of its own and none of root's descriptors. Every thread, the web
// view's processes, the game and every helper it starts are then theirs
// with nothing more to do. Root's process stays beside it, does none of the
// launcher's work, and only passes the streams of root's terminal on.
#pragma once

#include <cstdint>
#include <filesystem>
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
// settings). The display key (XAUTHORITY) passes only where IS_THEIRS says
// it is the user's own: with root's, the user's programs could type into
// root's windows.
std::vector<std::string> login_environment(uint32_t uid, const ListedUser& user,
                                           const std::vector<std::string>& current,
                                           const std::function<bool(const std::string& path)>& is_theirs);

// Whether PATH (links followed) belongs to UID.
bool belongs_to(const std::string& path, uint32_t uid);

// Starts the launcher's program again as WHO over PROJECT (its real path),
// in a process of its own: a new session with no controlling terminal,
// pipes for its standard streams (the null device for its input unless
// PASSES_INPUT, and for any stream that is the null device of root's), no
// other descriptor, their groups, group and user, no
// capability, their login environment, and the working folder where they
// reach it by its whole path (else their home, else "/"). This process stays
// root, passes root's input, its output and error and root's termination
// signals on, and ends with the same status; it never comes back once their
// program has started. Call it before any thread of the launcher's starts.
// Else the reason their program couldn't be started, and the caller must
// end the run.
std::string start_again_as_user(const FileIdentity& who, const std::filesystem::path& project, bool passes_input);

// Whether this program is the one start_again_as_user started for the user
// it runs as. The mark only changes the launcher's words, so it grants
// nothing; it is taken out of the environment, so nothing started from here
// carries it. Call it once, before any thread starts.
bool take_started_again_mark();

// Root working for itself: HOME, the XDG folders and the session bus where
// they name another user's (su without a login leaves the caller's) give way
// to root's own, so neither the launcher nor the toolkit and web view it
// runs make files of root's in another user's home or follow their links
// there. Nothing changes for any other user. Call it before any thread starts.
void keep_roots_environment_to_its_own();

}  // namespace tarn::platform
