#include "game/install_search.hpp"

#include <algorithm>
#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry.hpp"
#include "platform/windows_paths.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Lines of a query's output; a "\r" before each "\n" goes with it.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Every value named NAME (ASCII case ignored) in the output of a "/v" query.
std::vector<std::string> values_named(const std::optional<std::string>& output, std::string_view name) {
  std::vector<std::string> values;
  if (!output) return values;
  for (auto line : output_lines(*output)) {
    auto value = parse_reg_value(line);
    if (value && ascii_equal_ignoring_case(value->first, name)) values.push_back(value->second);
  }
  return values;
}

// The key blocks of several recursive queries, the successful outputs joined.
std::vector<RegBlock> query_trees(const std::vector<std::string>& keys) {
  std::string joined;
  bool any = false;
  for (const auto& key : keys) {
    auto output = platform::run_reg_query({key, "/s"});
    if (!output) continue;
    if (any) joined += "\n";
    joined += *output;
    any = true;
  }
  return parse_reg_query_tree(joined);
}

std::string block_value(const RegBlock& block, const std::string& name) {
  auto it = block.find(name);
  return it == block.end() ? std::string() : it->second;
}

// The key under which a Steam library is remembered: this system's path text
// without trailing separators (paths compare natively here, letter case counts).
std::string library_key(const fs::path& library) {
  std::string key = library.string();
  while (key.size() > 1 && (key.back() == '/' || key.back() == fs::path::preferred_separator)) key.pop_back();
  return key;
}

std::optional<InstallCandidate> from_setting(const fs::path& project) {
  Json settings = read_settings(project);
  auto dir = json_text(settings, "gameDir");
  if (!dir || !has_game_exe(fs::path(*dir))) return std::nullopt;
  return InstallCandidate{canonical_path(fs::path(*dir)), "your setting"};
}

std::optional<InstallCandidate> from_steam() {
  std::vector<std::string> seen;
  for (const auto& steam : find_steam_folders()) {
    std::vector<fs::path> libraries = {steam};
    if (auto vdf = read_text_file(steam / "steamapps" / "libraryfolders.vdf", read_cap::kConfig)) {
      for (const auto& path : vdf_library_paths(*vdf)) libraries.emplace_back(path);
    }
    for (const auto& library : libraries) {
      std::string key = library_key(library);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      std::string name(kDefaultInstallName);
      auto manifest = library / "steamapps" / ("appmanifest_" + std::string(kSteamAppId) + ".acf");
      if (auto acf = read_text_file(manifest, read_cap::kConfig)) {
        auto strings = vdf_strings(*acf);
        for (size_t i = 0; i + 1 < strings.size(); ++i) {
          if (ascii_equal_ignoring_case(strings[i], "installdir")) {
            name = strings[i + 1];
            break;
          }
        }
      }
      fs::path folder = library / "steamapps" / "common" / name;
      if (has_game_exe(folder)) {
        return InstallCandidate{canonical_path(folder), "Steam (app " + std::string(kSteamAppId) + ")"};
      }
    }
  }
  return std::nullopt;
}

struct Candidate {
  std::string folder;
  std::string label;
};

void add_gog_entries(std::vector<Candidate>& out) {
  auto blocks = query_trees({"HKLM\\SOFTWARE\\WOW6432Node\\GOG.com\\Games", "HKLM\\SOFTWARE\\GOG.com\\Games"});
  for (const auto& block : blocks) {
    if (block.empty() || !looks_like_game_name(block_value(block, "gamename"))) continue;
    for (const char* name : {"path", "workingdir", "exe"}) {
      std::string value = block_value(block, name);
      if (value.empty()) continue;
      out.push_back({std::string(name) == "exe" ? gog_exe_folder(value) : value, "GOG"});
    }
  }
}

void add_uninstall_entries(std::vector<Candidate>& out) {
  auto blocks = query_trees({"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                             "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                             "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"});
  for (const auto& block : blocks) {
    if (block.empty() || !looks_like_game_name(block_value(block, "displayname"))) continue;
    std::string location = block_value(block, "installlocation");
    if (location.empty()) continue;
    out.push_back({std::string(without_surrounding_quotes(location)), "the installed programs list"});
  }
}

void add_publisher_entries(std::vector<Candidate>& out) {
  for (const char* key : {"HKLM\\SOFTWARE\\WOW6432Node\\Ravmo\\Ulverkin\\Velmora - Durnmarch",
                          "HKLM\\SOFTWARE\\Ravmo\\Ulverkin\\Velmora - Durnmarch"}) {
    auto output = platform::run_reg_query({key, "/v", "InstallationDirectory"});
    for (auto& value : values_named(output, "InstallationDirectory")) out.push_back({value, "the disc version"});
  }
}

void add_gog_folders(std::vector<Candidate>& out, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (looks_like_game_name(name)) out.push_back({it->path().string(), "a GOG games folder"});
    }
  }
}

// The candidate itself, its default-named subfolder, then its subfolders with
// those whose path holds "durn" first.
std::optional<fs::path> game_folder_in(const fs::path& candidate) {
  if (has_game_exe(candidate)) return candidate;
  if (has_game_exe(candidate / kDefaultInstallName)) return candidate / kDefaultInstallName;
  auto subfolders = list_subfolders(candidate);
  std::stable_sort(subfolders.begin(), subfolders.end(), by_path);
  std::stable_sort(subfolders.begin(), subfolders.end(), installs_durn_first);
  for (const auto& sub : subfolders) {
    if (has_game_exe(sub)) return sub;
  }
  return std::nullopt;
}

std::optional<InstallCandidate> from_candidates(const std::vector<fs::path>& gog_folders) {
  std::vector<Candidate> candidates;
  add_gog_entries(candidates);
  add_uninstall_entries(candidates);
  add_publisher_entries(candidates);
  add_gog_folders(candidates, gog_folders);
  for (const auto& candidate : candidates) {
    if (candidate.folder.empty()) continue;
    fs::path folder(candidate.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    if (auto found = game_folder_in(folder)) return InstallCandidate{canonical_path(*found), candidate.label};
  }
  return std::nullopt;
}

std::optional<InstallCandidate> from_paths_file(const fs::path& project) {
  auto text = read_text_file(project / "play" / "paths.lua", read_cap::kConfig);
  if (!text) return std::nullopt;
  auto dir = paths_lua_game_dir(*text);
  if (!dir || !has_game_exe(fs::path(*dir))) return std::nullopt;
  return InstallCandidate{canonical_path(fs::path(*dir)), "play/paths.lua"};
}

}  // namespace

std::optional<InstallCandidate> find_game_installs(const std::optional<fs::path>& project) {
  return find_game_installs(project, platform::gog_games_folders());
}

std::optional<InstallCandidate> find_game_installs(const std::optional<fs::path>& project,
                                                   const std::vector<fs::path>& gog_games_folders) {
  if (project) {
    if (auto found = from_setting(*project)) return found;
  }
  if (auto found = from_steam()) return found;
  if (auto found = from_candidates(gog_games_folders)) return found;
  if (project) {
    if (auto found = from_paths_file(*project)) return found;
  }
  return std::nullopt;
}

bool has_game_exe(const fs::path& folder) {
  // An empty folder text would name the working folder's bin: never a game folder.
  if (folder.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(folder / "bin" / "VelmoraGame.exe", ec);
}

bool looks_like_game_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return lower.find("durnmarch") != std::string::npos || lower.find("velmora") != std::string::npos;
}

std::string_view without_surrounding_quotes(std::string_view text) {
  size_t first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

fs::path canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return path;
  return resolved;
}

std::optional<std::pair<std::string, std::string>> parse_reg_value(std::string_view line) {
  line = trim_white_space(line);
  for (std::string_view separator : {std::string_view("    REG_SZ"), std::string_view("    REG_EXPAND_SZ")}) {
    size_t at = line.find(separator);
    if (at == std::string_view::npos) continue;
    return std::pair(std::string(trim_white_space(line.substr(0, at))),
                     std::string(trim_white_space(line.substr(at + separator.size()))));
  }
  return std::nullopt;
}

std::vector<RegBlock> parse_reg_query_tree(std::string_view output) {
  std::vector<RegBlock> blocks;
  std::optional<RegBlock> open;
  for (auto line : output_lines(output)) {
    if (line.size() >= 5 && line.substr(0, 5) == "HKEY_") {
      if (open) blocks.push_back(std::move(*open));
      open.emplace();
      continue;
    }
    auto value = parse_reg_value(line);
    if (value && open) (*open)[ascii_lower(value->first)] = value->second;
  }
  if (open) blocks.push_back(std::move(*open));
  return blocks;
}

std::vector<fs::path> find_steam_folders() {
  struct Query {
    const char* key;
    const char* value;
  };
  static constexpr Query kQueries[] = {{"HKCU\\Software\\Valve\\Steam", "SteamPath"},
                                       {"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
                                       {"HKLM\\SOFTWARE\\Valve\\Steam", "InstallPath"}};
  std::vector<fs::path> folders;
  for (const auto& query : kQueries) {
    auto output = platform::run_reg_query({query.key, "/v", query.value});
    for (const auto& value : values_named(output, query.value)) folders.push_back(platform::path_from_registry(value));
  }
  return folders;
}

std::vector<std::string> vdf_strings(std::string_view text) {
  std::vector<std::string> strings;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    ++i;
    std::string current;
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      current.push_back(text[i]);
      ++i;
    }
    ++i;  // the closing quote, when the text has one
    strings.push_back(std::move(current));
  }
  return strings;
}

std::vector<std::string> vdf_library_paths(std::string_view text) {
  auto strings = vdf_strings(text);
  std::vector<std::string> paths;
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (ascii_equal_ignoring_case(strings[i], "path")) paths.push_back(strings[i + 1]);
  }
  return paths;
}

std::string gog_exe_folder(std::string_view exe) {
  // A registry value may separate with either "\" or "/".
  auto parent = [](std::string_view path) -> std::optional<std::string_view> {
    size_t at = path.find_last_of("\\/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view head = path.substr(0, at);
    if (head.empty() || head.back() == ':') head = path.substr(0, at + 1);  // keep a root's separator
    if (head == path) return std::nullopt;
    return head;
  };
  auto folder = parent(exe);
  if (!folder) return std::string(exe);
  size_t at = folder->find_last_of("\\/");
  std::string_view last = at == std::string_view::npos ? *folder : folder->substr(at + 1);
  if (last != "bin") return std::string(*folder);
  auto above = parent(*folder);
  return std::string(above ? *above : exe);
}

std::optional<std::string> paths_lua_game_dir(std::string_view text) {
  static constexpr std::string_view kOpen = "GameDir = [[";
  size_t start = text.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  start += kOpen.size();
  size_t end = text.find("]]", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

}  // namespace tarn
