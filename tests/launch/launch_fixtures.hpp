// A temporary project with engine manifests, for the launch tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "fakes/fake_game/fake_game.hpp"
#include "game/placeholders.hpp"
#include "support/temp_dir.hpp"

namespace tarn::testing {

class LaunchProject {
 public:
  LaunchProject() : project_(tmp_.make_project("project")) {}

  const std::filesystem::path& project() const { return project_; }
  const TempDir& tmp() const { return tmp_; }

  // Writes launcher/engines/FILE with MANIFEST and gives the manifest back.
  Json add_engine(const std::string& file, Json manifest) const {
    tmp_.write(std::filesystem::path("project/launcher/engines") / file, manifest.dump(2));
    return manifest;
  }

  // Settings.json holding SETTINGS, and the base game's folder once there is one.
  void write_settings(Json settings) const {
    if (game_) settings["gameDir"] = game_->string();
    tmp_.write("project/launcher/settings.json", settings.dump(2));
  }

  // Makes a base game install beside the project, the player's chosen folder
  // in settings.json (written anew: call it first), whose maps folder holds
  // MAP; gives MAP's folder.
  std::filesystem::path add_game_map(const std::string& map) {
    game_ = tmp_.path() / "game";
    tmp_.write("game/bin/VelmoraGame.exe", "MZ");
    tmp_.write(std::filesystem::path("game/maps") / map / (map + "_scenario.lua"), "ScenarioInfo = {}\n");
    write_settings(Json::object());
    return *game_ / "maps" / map;
  }

  // Launch paths as a launch resolves them, with a fixed stamp.
  LaunchPaths paths(const std::string& stamp = "20250101-120000") const {
    LaunchPaths paths = base_launch_paths(project_);
    paths.stamp = stamp;
    return paths;
  }

 private:
  TempDir tmp_;
  std::filesystem::path project_;
  std::optional<std::filesystem::path> game_;
};

// An engine manifest whose program is the fake game, with one launch entry.
inline Json engine_manifest(const std::string& id, const std::string& name, const std::string& kind, Json entry) {
  return {{"manifest_version", 1},
          {"id", id},
          {"name", name},
          {"exe", fake_game_program().string()},
          {"launch", {{kind, std::move(entry)}}}};
}

}  // namespace tarn::testing
