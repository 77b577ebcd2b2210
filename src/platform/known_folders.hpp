// The user's well-known folders. Which folder serves which role is the
// system's knowledge and stays here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// "The user" below is the one the launcher runs as (root over another
// user's project runs as that user, with their login's environment). Root's
// own folders come from the environment only where they are root's: su
// without a login leaves the caller's HOME and XDG_* variables (a HOME of
// another user's gives root's home in the user list; another XDG folder is
// as if unset).

// The user's Documents folder, as the system names it (not checked on disk);
// none when the system names none. Linux: the XDG documents folder
// (user-dirs.dirs in $XDG_CONFIG_HOME, default $HOME/.config), else
// $HOME/Documents.
std::optional<std::filesystem::path> documents_folder();

// The per-user application-data folder (LOCALAPPDATA; on Linux $XDG_DATA_HOME,
// default $HOME/.local/share); none when it
// cannot be told.
std::optional<std::filesystem::path> local_app_data();

// The user's profile folder (USERPROFILE; on Linux $HOME) and login name
// (USERNAME; on Linux $USER, else $LOGNAME); none when unset or not valid UTF-8.
std::optional<std::filesystem::path> user_profile();
std::optional<std::string> login_name();

// A user's entry in the system's user list: login name and home folder.
struct UserAccount {
  std::string name;
  std::filesystem::path home;
};

// The entry of the user UID; none when the list has none, or its home
// folder is not an absolute path.
std::optional<UserAccount> user_account(uint32_t uid);

// The Documents folder of ACCOUNT by the same rules, from what their own
// home holds, never from this process's environment.
std::optional<std::filesystem::path> documents_folder_of(const UserAccount& account);

// The folders where GOG's installer puts games by default, in the order they
// are looked at. Linux has no such folder: the list is empty.
std::vector<std::filesystem::path> gog_games_folders();

// The folder that an XDG user-dirs file (user-dirs.dirs) gives for KEY (such
// as "XDG_DOCUMENTS_DIR"), with "$HOME" expanded; none when the file has no
// usable line for it.
std::optional<std::string> xdg_user_dir(std::string_view file_text, std::string_view key, std::string_view home);

}  // namespace tarn::platform
