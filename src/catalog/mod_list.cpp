#include "catalog/mod_list.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/archive.hpp"
#include "base/config.hpp"
#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "catalog/mod_info.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_folders.hpp"
#include "game/manifests.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// One mod file found before it is read.
struct ModFile {
  std::string folder_name;
  std::string where;  // the mod folder's path, or "archive (entry)"
  std::string text;   // the whole mod_info.lua
};

std::vector<std::string_view> split_at_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

std::set<std::string, std::less<>> enabled_uids(const Json& settings) {
  std::set<std::string, std::less<>> uids;
  const Json* mods = json_member(settings, "mods");
  if (mods == nullptr || !mods->is_array()) return uids;
  for (const auto& item : *mods) {
    if (item.is_string()) uids.insert(item.get<std::string>());
  }
  return uids;
}

// The sentence for a folder source whose mods the player can't see: its
// folder can't be read, or it lies in a Documents folder there is none of.
std::optional<std::string> unlisted_source_text(const Json& manifest, const std::optional<std::string>& expanded,
                                                const LaunchPaths& paths, const App& app) {
  const std::string written = content_path_text(manifest);
  if (!expanded) {
    if (paths.documents || written.find("{documents}") == std::string::npos || !app.works_for) {
      return std::nullopt;  // the launcher's own user without one has no mods there to miss
    }
    return "The mods in " + written + " aren't listed: your Documents folder wasn't found.";
  }
  auto reason = unlisted_reason(fs::path(*expanded), player_home(app));
  if (!reason) return std::nullopt;
  return "The mods in " + *expanded + " aren't listed: " + *reason + ".";
}

std::vector<ModFile> folder_source(const Json& manifest, const LaunchContext& context, const LaunchPaths& paths,
                                   UnlistedMods* unlisted) {
  std::vector<ModFile> files;
  std::string error;
  auto expanded = expand_placeholders(content_path_text(manifest), context, error);
  if (unlisted != nullptr) {
    if (auto text = unlisted_source_text(manifest, expanded, paths, unlisted->app)) {
      unlisted->sentences.push_back(std::move(*text));
    }
  }
  if (!expanded) return files;
  auto folders = list_subfolders(fs::path(*expanded));
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  // Read again only when a mod_info.lua changed: a call lists hundreds of them.
  static FileMemo<std::optional<std::string>> remembered;
  for (const auto& folder : folders) {
    auto text = remembered.get(folder / "mod_info.lua",
                               [](const fs::path& file) { return read_text_file(file, read_cap::kConfig); });
    if (!text) continue;
    files.push_back({path_text(folder.filename()), path_text(folder), std::move(*text)});
  }
  return files;
}

// Whether the archive entry NAME is a mod's mod_info.lua: "{inside}/{folder}/mod_info.lua".
bool is_archive_mod_info(std::string_view name, std::string_view inside) {
  auto parts = split_at_slash(name);
  return parts.size() == 3 && ascii_equal_ignoring_case(parts[0], inside) && !parts[1].empty() && parts[1] != ".." &&
         ascii_equal_ignoring_case(parts[2], "mod_info.lua");
}

// Why a read of a pack stopped before its end, for the line that says so.
std::string cut_reason(ZipMembersCut cut) {
  switch (cut) {
    case ZipMembersCut::members:
      return "it holds more than " + std::to_string(kZipMembersRead);
    case ZipMembersCut::kept_bytes:
      return "they state more than " + size_text(kZipMembersKeptBytes) + " altogether";
    case ZipMembersCut::inflated_bytes:
      return "they unpack to more than " + size_text(kZipMembersInflatedBytes) + " altogether";
    case ZipMembersCut::entries:
      return "it holds more than " + std::to_string(ZipLimits{}.max_entries) + " files";
    case ZipMembersCut::none:
      break;
  }
  return {};
}

// A pack's mods left out of the answer are said on the error output, as the
// launcher's other quiet refusals are: the list itself keeps its shape.
void tell_left_out(const std::string& line) {
  const std::string text = "tarn-mods: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Every mod_info.lua of ARCHIVE under INSIDE, by entry name in byte order,
// read in one pass over the archive, each within the cap of a configuration
// file. A pack past the read's totals gives the mods read before them.
std::vector<ModFile> read_archive_mods(const fs::path& archive, const std::string& inside) {
  std::vector<ModFile> files;
  const std::string where = path_text(archive);
  ZipMembersCount counted;
  auto members = read_zip_members(
      archive, [&](std::string_view name) { return is_archive_mod_info(name, inside); }, read_cap::kConfig,
      &counted);
  if (!members) {
    const bool unreadable = members.error() == kZipUnreadable;
    tell_left_out(where + ": its mods are not listed: " +
                  (unreadable ? zip_unreadable_text(counted.unreadable_reason) : members.error()));
    return files;
  }
  // A mod whose mod_info.lua can't be read is left out too, and said so; a
  // pack of thousands of such files is said in a few lines all the same.
  constexpr size_t kLeftOutTold = 10;
  for (size_t i = 0; i < counted.left_out.size() && i < kLeftOutTold; ++i) {
    tell_left_out(where + ": one of its mods is not listed: " + counted.left_out[i].second);
  }
  if (counted.left_out.size() > kLeftOutTold) {
    tell_left_out(where + ": " + std::to_string(counted.left_out.size() - kLeftOutTold) +
                  " more of its mods are not listed, their mod_info.lua files unread as well");
  }
  if (counted.cut != ZipMembersCut::none && members->empty()) {
    tell_left_out(where + ": its mods are not listed: " + cut_reason(counted.cut));
  } else if (counted.cut != ZipMembersCut::none) {
    tell_left_out(where + ": only " + std::to_string(members->size()) +
                  " of its mod_info.lua files are read, the rest are left out: " + cut_reason(counted.cut));
  }
  for (auto& [name, text] : members.value()) {
    std::string folder_name(split_at_slash(name)[1]);
    files.push_back({std::move(folder_name), where + " (" + name + ")", utf8_lossy(text)});
  }
  return files;
}

std::vector<ModFile> archive_source(const Json& manifest, const LaunchContext& context) {
  std::string error;
  auto archive = expand_placeholders(content_archive_text(manifest), context, error);
  if (!archive) return {};
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(*archive), ec)) return {};
  std::string inside = content_inside(manifest);
  // Reading an archive's mods reads the whole archive: done again only when it changed.
  static FileMemo<std::vector<ModFile>> remembered;
  return remembered.get(fs::path(*archive), [&](const fs::path& file) { return read_archive_mods(file, inside); },
                        inside);
}

// What a mod_info.lua says, worked out once per distinct text (its list
// fields compile a pattern each).
struct ParsedModInfo {
  ModInfoFields fields;
  Json requires_list;
  Json conflicts_list;
};

std::shared_ptr<const ParsedModInfo> parse_mod_info(const std::string& text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const ParsedModInfo>> parsed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = parsed.find(text);
    if (found != parsed.end()) return found->second;
  }
  auto info = std::make_shared<ParsedModInfo>();
  info->fields = read_mod_info_fields(text);
  info->requires_list = lua_list_field(text, "requires");
  info->conflicts_list = lua_list_field(text, "conflicts");
  std::lock_guard<std::mutex> lock(mutex);
  if (parsed.size() >= FileMemo<int>::kMaxEntries) parsed.clear();
  parsed.emplace(text, info);
  return info;
}

std::string shown_name(const std::string& name, const std::string& folder_name) {
  return name.empty() ? folder_name : name;
}

}  // namespace

std::vector<ModEntry> list_mods(const LaunchPaths& paths, UnlistedMods* unlisted) {
  std::vector<ModEntry> result;
  auto enabled = enabled_uids(read_settings(paths.project));
  std::set<std::string, std::less<>> seen;
  LaunchContext context = launch_context(paths);

  for (const auto& item : read_content_manifests(paths.project)) {
    if (!item.accepted()) continue;
    const Json& manifest = *item.document;
    std::string kind = content_kind(manifest);
    std::vector<ModFile> files;
    if (kind == "mods") {
      files = folder_source(manifest, context, paths, unlisted);
    } else if (kind == "mods-archive") {
      files = archive_source(manifest, context);
    } else {
      continue;
    }

    std::string location = json_text_or_empty(manifest, "location");
    while (!location.empty() && location.back() == '/') location.pop_back();
    std::string source = manifest_name(manifest);

    for (const auto& file : files) {
      std::shared_ptr<const ParsedModInfo> parsed = parse_mod_info(file.text);
      const ModInfoFields& fields = parsed->fields;
      std::string uid = mod_info_string(fields, "uid");
      if (uid.empty() || !seen.insert(uid).second) continue;

      std::string name = mod_info_string(fields, "name");
      std::string author = mod_info_string(fields, "author");
      Json version = mod_info_version(fields);
      bool ui_only = mod_info_flag(fields, "ui_only", false);
      bool selectable = mod_info_flag(fields, "selectable", true);

      Json info = Json::object();
      info["uid"] = uid;
      info["name"] = name;
      info["version"] = version;
      info["author"] = author;
      info["location"] = location + "/" + file.folder_name;
      info["icon"] = mod_info_string(fields, "icon");
      info["ui_only"] = ui_only;
      info["selectable"] = selectable;
      info["exclusive"] = mod_info_flag(fields, "exclusive", false);
      info["enabled"] = true;

      ModEntry entry = Json::object();
      entry["uid"] = uid;
      entry["name"] = shown_name(name, file.folder_name);
      entry["version"] = std::move(version);
      entry["author"] = author;
      entry["note"] = mod_info_string(fields, "description");
      entry["kind"] = ui_only ? "UI" : "Sim";
      entry["ui_only"] = ui_only;
      entry["selectable"] = selectable;
      entry["enabled"] = selectable && enabled.contains(uid);
      entry["folder"] = file.where;
      entry["source"] = source;
      entry["info"] = std::move(info);
      entry["requires"] = parsed->requires_list;
      entry["conflicts"] = parsed->conflicts_list;
      entry["removable"] = kind == "mods";
      result.push_back(std::move(entry));
    }
  }
  return result;
}

std::string mod_list_name(std::string_view mod_info, const std::string& folder_name) {
  return shown_name(mod_info_string(parse_mod_info(std::string(mod_info))->fields, "name"), folder_name);
}

const ModEntry* find_mod(const std::vector<ModEntry>& mods, std::string_view uid) {
  return mod_uid_matches(mods, uid);
}

}  // namespace tarn
