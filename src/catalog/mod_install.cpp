#include "catalog/mod_install.hpp"

#include <algorithm>
#include <system_error>

#include "base/archive.hpp"
#include "base/config.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "catalog/mod_list.hpp"
#include "catalog/safe_path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoModInfoFolder = "That folder has no mod_info.lua: it isn't a mod.";
constexpr std::string_view kNoFolderName = "That folder has no name.";
constexpr std::string_view kNoModInfoZip = "That zip has no mod_info.lua: it isn't a mod.";
constexpr std::string_view kSeveralMods =
    "That zip holds several mods: unpack it into your mods folder yourself (Mods, Open folder).";
constexpr std::string_view kMoreThanModFolder = "That zip holds more than its mod's folder: unpack it yourself.";
constexpr std::string_view kNotAMod = "Drop a mod's folder or its .zip.";
constexpr std::string_view kNotInstalled = "That mod isn't installed.";
constexpr std::string_view kNotOwnMod = "Only mods in your own mods folder can be removed here.";

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && ascii_equal_ignoring_case(text.substr(text.size() - end.size()), end);
}

std::string already_there(const std::string& name) {
  return "Your mods folder has " + path_text(std::filesystem::path(name)) + " already.";
}

// A path pasted with blanks or double quotes around it works like the bare path.
fs::path clean_path_argument(std::string_view argument) {
  std::string_view text = trim_white_space(argument);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return fs::path(std::string(text));
}

// The folder's own name: its last component, trailing separators and "."
// pieces not counting; empty for a root or a path ending in "..".
std::string folder_name_of(const fs::path& path) {
  std::string last;
  for (const auto& piece : path) {
    const std::string& text = piece.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last == ".." || last == path.root_directory().native() || last == path.root_name().native()) return "";
  return last;
}

// Moves SOURCE (inside a staging folder) into place as TARGET.
Outcome move_into_place(const fs::path& source, const fs::path& target, const std::string& name) {
  if (anything_at(target)) return Outcome::failure(already_there(name));
  std::error_code ec;
  fs::rename(source, target, ec);
  if (ec) return Outcome::failure(prefixed_error_text(target, ec));
  // The page names the mod as the mods list will (from its mod_info.lua).
  const std::string folder = path_text(fs::path(name));
  std::optional<std::string> info = read_text_file(target / "mod_info.lua", read_cap::kConfig);
  return Outcome::success(Json{{"folder", folder}, {"name", info ? mod_list_name(*info, folder) : folder}});
}

Outcome install_from_folder(const fs::path& folder, const fs::path& mods_folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / "mod_info.lua", ec)) return Outcome::failure(std::string(kNoModInfoFolder));
  std::string name = folder_name_of(folder);
  if (name.empty()) return Outcome::failure(std::string(kNoFolderName));
  fs::path target = mods_folder / name;
  if (anything_at(target)) return Outcome::failure(already_there(name));

  auto staging = StagingFolder::make(mods_folder, name);
  if (!staging) return Outcome::failure(staging.error());
  if (auto copied = copy_folder_recursive(folder, staging->path() / name); !copied) {
    return Outcome::failure(copied.error());
  }
  return move_into_place(staging->path() / name, target, name);
}

// Unpacks the checked ZIP into a staging folder and moves the mod's folder
// into place as NAME. An archive with its mod_info.lua at the root unpacks
// into the staging folder's subfolder NAME; one holding the mod's folder
// unpacks into the staging folder itself. Either way the staging folder never
// holds a mod_info.lua directly, so nothing lists it as a mod meanwhile.
Outcome unpack_into_place(const fs::path& zip, const fs::path& mods_folder, const std::string& name,
                          bool mod_at_root, const ZipLimits& limits) {
  auto staging = StagingFolder::make(mods_folder, name);
  if (!staging) return Outcome::failure(staging.error());
  fs::path source = staging->path() / name;
  std::error_code ec;
  Status unpacked = unzip_with_tar(zip, mod_at_root ? source : staging->path(), limits);
  if (!unpacked) return Outcome::failure(unpacked.error());
  if (!fs::is_directory(fs::symlink_status(source, ec))) return Outcome::failure(std::string(kNoModInfoZip));
  return move_into_place(source, mods_folder / name, name);
}

Outcome install_from_zip(const fs::path& zip, const fs::path& mods_folder, const ZipLimits& limits) {
  // A zip that can't be read is told why: players drop zips of every tool here.
  std::string unreadable_reason;
  auto listed = list_zip_checked(zip, limits, nullptr, &unreadable_reason);
  if (!listed) {
    return Outcome::failure(listed.error() == kZipUnreadable ? zip_unreadable_text(unreadable_reason) : listed.error());
  }
  const auto& names = listed.value();

  std::vector<std::string_view> infos;
  for (const auto& name : names) {
    if (ends_with_ignoring_ascii_case(name, "mod_info.lua")) infos.push_back(name);
  }

  // A mod_info.lua at the root: the whole archive is the mod, named after the file.
  for (auto info : infos) {
    if (!ascii_equal_ignoring_case(info, "mod_info.lua")) continue;
    std::string name = zip.stem().native();
    if (anything_at(mods_folder / name)) return Outcome::failure(already_there(name));
    return unpack_into_place(zip, mods_folder, name, true, limits);
  }

  std::vector<std::string> folders;
  for (auto info : infos) {
    size_t slash = info.find('/');
    if (slash == std::string_view::npos || info.find('/', slash + 1) != std::string_view::npos) continue;
    std::string folder(info.substr(0, slash));
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  if (folders.empty()) return Outcome::failure(std::string(kNoModInfoZip));
  if (folders.size() > 1) return Outcome::failure(std::string(kSeveralMods));

  const std::string& folder = folders.front();
  std::string prefix = folder + "/";
  for (const auto& name : names) {
    if (name != folder && !name.starts_with(prefix)) return Outcome::failure(std::string(kMoreThanModFolder));
  }
  if (anything_at(mods_folder / folder)) return Outcome::failure(already_there(folder));
  return unpack_into_place(zip, mods_folder, folder, false, limits);
}

// Why FOLDER couldn't be moved from MODS_FOLDER into REMOVED: a folder the
// player's rights refuse is named (the mods folder first), and the guess
// about the game is kept for a move refused for anything else.
std::string move_failure_text(const std::error_code& error, const fs::path& mods_folder, const fs::path& removed,
                              const fs::path& folder) {
  if (auto refused = rights_refusal_text(error, {mods_folder, removed, folder})) {
    return "It couldn't be moved: " + *refused;
  }
  return move_error_text(error);
}

// The same folder, compared component by component; "." and empty pieces
// (doubled or trailing separators) do not count, letter case does.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto pieces = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& piece : path) {
      if (piece.native().empty() || piece.native() == ".") continue;
      out.push_back(piece.native());
    }
    return out;
  };
  return pieces(a) == pieces(b);
}

// The parent of PATH, with trailing separators not counting as a last piece.
fs::path parent_of(const fs::path& path) {
  fs::path trimmed = path;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  return trimmed.parent_path();
}

}  // namespace

Outcome install_mod(std::string_view path_argument, const fs::path& mods_folder, const ZipLimits& limits) {
  fs::path path = clean_path_argument(path_argument);
  std::error_code ec;
  if (!path.empty() && fs::is_directory(path, ec)) return install_from_folder(path, mods_folder);

  std::string extension = path.extension().native();
  bool archive_name = ascii_equal_ignoring_case(extension, ".zip") || ascii_equal_ignoring_case(extension, ".scd");
  if (archive_name && fs::is_regular_file(path, ec)) return install_from_zip(path, mods_folder, limits);
  return Outcome::failure(std::string(kNotAMod));
}

Outcome remove_mod(const fs::path& project, const fs::path& mods_folder, std::string_view uid,
                   std::string_view stamp) {
  auto mods = list_mods(paths_with_game(project));
  const ModEntry* entry = find_mod(mods, uid);
  if (entry == nullptr) return Outcome::failure(std::string(kNotInstalled));

  fs::path folder(json_text_or_empty(*entry, "folder"));
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec) || !same_folder(parent_of(folder), mods_folder)) {
    return Outcome::failure(std::string(kNotOwnMod));
  }

  if (Status checked = check_roots_own_path(folder); !checked) return Outcome::failure(checked.error());
  fs::path removed = parent_of(mods_folder) / "mods-removed";
  if (Status made = create_folders(removed); !made) return Outcome::failure(made.error());

  // Two removals of one folder name within the same second must not meet: the
  // first free name of "{name}-{stamp}", "{name}-{stamp}-2", ... is taken.
  std::string base = path_text(fs::path(folder_name_of(folder))) + "-" + std::string(stamp);
  fs::path moved;
  for (int n = 1;; ++n) {
    moved = removed / (n == 1 ? base : base + "-" + std::to_string(n));
    if (!anything_at(moved)) {
      fs::rename(folder, moved, ec);
      if (!ec) break;
      bool taken_meanwhile = ec == std::errc::directory_not_empty || ec == std::errc::file_exists;
      if (!taken_meanwhile) return Outcome::failure(move_failure_text(ec, mods_folder, removed, folder));
    }
    if (n >= 10'000) return Outcome::failure(move_error_text(std::make_error_code(std::errc::file_exists)));
  }

  // Read and written under the file's lock, so a switch made meanwhile stays.
  (void)update_setting(project, "mods", [&](const Json* list) -> std::optional<Json> {
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<Json> items(list->begin(), list->end());
    return Json(removed_mod_filter(items, uid));
  });
  return Outcome::success(Json{{"moved_to", path_text(moved)}});
}

}  // namespace tarn
