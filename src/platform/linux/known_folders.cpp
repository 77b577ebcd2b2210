#include "platform/known_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/utf8.hpp"
#include "platform/env.hpp"
#include "platform/read_file.hpp"
#include "platform/user_list.hpp"

namespace tarn::platform {
namespace {

// An absolute folder from an environment variable; none when unset, empty or relative.
std::optional<std::filesystem::path> absolute_env_folder(const std::string& name) {
  auto value = env_raw(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  // A configuration file of the desktop: a FIFO or a link to a device must not hang or flood the caller.
  auto read = read_regular_file(file, uint64_t{1} << 20);
  if (!read.ok()) return std::nullopt;
  return std::move(read.bytes);
}

std::optional<std::string> valid_text_env(const std::string& name) {
  auto value = env_raw(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

// The user-dirs file is sourced by shells, so the last line for a key wins.
// Its values are "$HOME/..." or an absolute path, in double quotes, with
// backslash escapes.
std::optional<std::string> xdg_user_dir(std::string_view file_text, std::string_view key, std::string_view home) {
  std::optional<std::string> result;
  size_t start = 0;
  while (start <= file_text.size()) {
    size_t end = file_text.find('\n', start);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(start, end - start);
    start = end + 1;

    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line.substr(i, key.size()) != key) continue;
    i += key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '"') continue;
    ++i;
    std::string folder;
    if (line.substr(i, 5) == "$HOME") {
      i += 5;
      if (i < line.size() && line[i] != '/' && line[i] != '"') continue;  // $HOMEX is no $HOME
      if (home.empty()) continue;
      folder = std::string(home);
    } else if (i >= line.size() || line[i] != '/') {
      continue;  // only absolute and $HOME-relative values are valid
    }
    bool closed = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      folder.push_back(c);
    }
    if (!closed) continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    result = folder;
  }
  return result;
}

namespace {

// Where one user's folders are and what the desktop's settings for them say.
struct UserFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;  // holds user-dirs.dirs
  std::optional<std::filesystem::path> data;
  std::optional<std::string> name;
};

// The folders under a home of the user list: only what that home holds
// counts, never this process's environment.
UserFolders folders_in_home(const std::optional<UserAccount>& account) {
  UserFolders folders;
  if (!account) return folders;
  folders.home = account->home;
  folders.config = account->home / ".config";
  folders.data = account->home / ".local" / "share";
  folders.name = account->name;
  return folders;
}

// Root reached by su without a login keeps the caller's HOME and XDG_*
// variables: root's own work takes no folder of another user's for its own.
// A folder not there yet counts by the nearest folder above it that is.
bool fit_for_own_work(const std::optional<std::filesystem::path>& folder) {
  if (!folder || geteuid() != 0) return true;
  std::filesystem::path at = *folder;
  struct stat info {};
  while (stat(at.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (!at.has_relative_path()) return true;
    at = at.parent_path();
  }
  return info.st_uid == 0;
}

std::optional<std::filesystem::path> own_env_folder(const std::string& name) {
  auto folder = absolute_env_folder(name);
  if (!fit_for_own_work(folder)) return std::nullopt;
  return folder;
}

UserFolders own_folders() {
  auto home = absolute_env_folder("HOME");
  if (!fit_for_own_work(home)) return folders_in_home(user_account(geteuid()));
  UserFolders folders;
  folders.home = home;
  folders.config = own_env_folder("XDG_CONFIG_HOME");
  if (!folders.config && folders.home) folders.config = *folders.home / ".config";
  folders.data = own_env_folder("XDG_DATA_HOME");
  if (!folders.data && folders.home) folders.data = *folders.home / ".local" / "share";
  folders.name = valid_text_env("USER");
  if (!folders.name) folders.name = valid_text_env("LOGNAME");
  return folders;
}

std::optional<std::filesystem::path> documents_in(const UserFolders& folders) {
  if (folders.config) {
    if (auto text = read_text(*folders.config / "user-dirs.dirs")) {
      const std::string home = folders.home ? folders.home->string() : std::string();
      if (auto folder = xdg_user_dir(*text, "XDG_DOCUMENTS_DIR", home)) return std::filesystem::path(*folder);
    }
  }
  if (folders.home) return *folders.home / "Documents";
  return std::nullopt;
}

}  // namespace

std::optional<UserAccount> user_account(uint32_t uid) {
  auto listed = listed_user(uid);
  if (!listed || !listed->home.is_absolute()) return std::nullopt;
  return UserAccount{listed->name, listed->home};
}

std::optional<std::filesystem::path> documents_folder_of(const UserAccount& account) {
  return documents_in(folders_in_home(account));
}

std::optional<std::filesystem::path> documents_folder() { return documents_in(own_folders()); }

std::optional<std::filesystem::path> local_app_data() { return own_folders().data; }

std::optional<std::filesystem::path> user_profile() {
  auto home = own_folders().home;
  if (!home || !is_valid_utf8(home->string())) return std::nullopt;
  return home;
}

std::optional<std::string> login_name() {
  auto name = own_folders().name;
  if (!name || name->empty() || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

std::vector<std::filesystem::path> gog_games_folders() { return {}; }

}  // namespace tarn::platform
