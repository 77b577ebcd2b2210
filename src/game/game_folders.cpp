#include "game/game_folders.hpp"

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "platform/known_folders.hpp"

namespace tarn {

std::optional<std::filesystem::path> documents_folder() { return platform::documents_folder(); }

std::filesystem::path game_user_folder(const std::filesystem::path& documents) {
  return documents / "My Games" / "Ulverkin" / "Velmora Durnmarch";
}

std::optional<std::filesystem::path> user_maps_folder() {
  auto documents = documents_folder();
  if (!documents) return std::nullopt;
  return game_user_folder(*documents) / "maps";
}

std::optional<std::filesystem::path> user_mods_folder() {
  auto documents = documents_folder();
  if (!documents) return std::nullopt;
  return game_user_folder(*documents) / "mods";
}

namespace {

namespace fs = std::filesystem;

// True when AT is FOLDER or one of the folders above it.
bool is_at_or_above(const fs::path& at, const fs::path& folder) {
  const fs::path above = at.lexically_normal();
  const fs::path below = folder.lexically_normal();
  auto a = above.begin();
  for (auto b = below.begin(); a != above.end() && !a->empty(); ++a, ++b) {
    if (b == below.end() || *a != *b) return false;
  }
  return true;
}

// Why the player can't read a folder: the folder at fault (the one asked
// about or one on the way to it) and why, as a clause.
struct FolderRefusal {
  fs::path at;
  bool itself = false;  // AT is the folder asked about
  std::string why;
};

std::optional<FolderRefusal> refusal_of(const fs::path& folder, const std::optional<fs::path>& home) {
  const fs::path whole = [&folder] {
    fs::path parts;
    for (const fs::path& part : folder.lexically_normal()) {
      if (!part.empty()) parts /= part;
    }
    return parts;
  }();
  // Down from the root, so the folder named is the first one at fault.
  fs::path at;
  for (const fs::path& part : whole) {
    const fs::path above = at;
    at /= part;
    std::error_code ec;
    const fs::file_status status = fs::status(at, ec);
    if (ec == std::errc::permission_denied) return FolderRefusal{above, above == whole, "you can't open it"};
    if (status.type() == fs::file_type::not_found) {
      // A folder the game makes when first needed may well not be there yet;
      // the home the user list names for the player is another matter.
      if (home && is_at_or_above(at, *home)) return FolderRefusal{at, at == whole, "it isn't there"};
      return std::nullopt;
    }
    if (ec) return FolderRefusal{at, at == whole, os_error_text(ec)};
    if (status.type() != fs::file_type::directory) return FolderRefusal{at, at == whole, "it isn't a folder"};
  }
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec == std::errc::permission_denied) return FolderRefusal{folder, true, "you can't read it"};
  if (ec) return FolderRefusal{folder, true, os_error_text(ec)};
  (void)fs::status(folder / ".", ec);  // its entries are reached through it
  if (ec == std::errc::permission_denied) return FolderRefusal{folder, true, "you can't open it"};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> player_folder_refusal(const fs::path& folder, const std::optional<fs::path>& home) {
  auto refusal = refusal_of(folder, home);
  if (!refusal) return std::nullopt;
  return prefixed_error_text(path_text(refusal->at), refusal->why);
}

std::optional<std::string> unlisted_reason(const fs::path& folder, const std::optional<fs::path>& home) {
  auto refusal = refusal_of(folder, home);
  if (!refusal) return std::nullopt;
  // The sentence names FOLDER already: only another folder is named again.
  if (refusal->itself) return refusal->why;
  return prefixed_error_text(path_text(refusal->at), refusal->why);
}

std::optional<fs::path> player_home(const App& app) {
  if (!app.works_for) return std::nullopt;
  return platform::user_profile();
}

std::optional<std::string> unlisted_maps_text(const App& app) {
  auto documents = documents_folder();
  if (!documents) {
    if (!app.works_for) return std::nullopt;
    return "Your own maps aren't listed: your Documents folder wasn't found.";
  }
  return unlisted_maps_text(game_user_folder(*documents) / "maps", player_home(app));
}

std::optional<std::string> unlisted_maps_text(const fs::path& maps, const std::optional<fs::path>& home) {
  auto reason = unlisted_reason(maps, home);
  if (!reason) return std::nullopt;
  return "Your own maps in " + path_text(maps) + " aren't listed: " + *reason + ".";
}

bool is_one_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == ':';
  });
}

std::optional<std::filesystem::path> lobby_file_folder(std::string_view kind, std::string_view name) {
  // The name comes from another player: it must stay one folder name.
  if (!is_one_folder_name(name)) return std::nullopt;
  auto folder = kind == "map" ? user_maps_folder() : user_mods_folder();
  if (!folder) return std::nullopt;
  return *folder / std::string(name);
}

}  // namespace tarn
