#include "game/game_folders.hpp"

#include <algorithm>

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
