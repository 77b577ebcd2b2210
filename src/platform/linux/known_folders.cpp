#include "platform/known_folders.hpp"


#include "core/utf8.hpp"
#include "platform/env.hpp"
#include "platform/read_file.hpp"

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

std::optional<std::filesystem::path> documents_folder() {
  auto home = absolute_env_folder("HOME");
  auto config = absolute_env_folder("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (config) {
    if (auto text = read_text(*config / "user-dirs.dirs")) {
      if (auto folder = xdg_user_dir(*text, "XDG_DOCUMENTS_DIR", home ? home->string() : std::string())) {
        return std::filesystem::path(*folder);
      }
    }
  }
  if (home) return *home / "Documents";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto data = absolute_env_folder("XDG_DATA_HOME")) return data;
  if (auto home = absolute_env_folder("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_profile() {
  auto home = absolute_env_folder("HOME");
  if (!home || !is_valid_utf8(home->string())) return std::nullopt;
  return home;
}

std::optional<std::string> user_name() {
  if (auto user = valid_text_env("USER")) return user;
  return valid_text_env("LOGNAME");
}

std::vector<std::filesystem::path> gog_games_folders() { return {}; }

}  // namespace tarn::platform
