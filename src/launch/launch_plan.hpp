// The launch plan: what one start of an engine's game program will do, made
// from the engine manifest's launch entry for a kind ("skirmish", "menu",
// "replay", "continue", "online", "lan", "join", "campaign", ...) and the
// page's launch configuration. Building a plan starts and writes nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "game/placeholders.hpp"

namespace tarn {

struct LaunchPlan {
  std::filesystem::path program;
  std::string exe;  // the engine's own program, expanded: the launch refuses to go on without it
  std::vector<std::string> args;
  // The manifest's pairs, then the entry's, each in byte order of the name.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;
  std::vector<std::pair<std::filesystem::path, std::string>> writes;  // path, text
  std::vector<std::string> notes;
  std::vector<std::string> mod_switches;  // passed after args
  std::optional<std::filesystem::path> session;
  std::optional<std::filesystem::path> log;
  std::optional<std::filesystem::path> replay;  // the replay a "replay" launch plays: checked before the start
  // A skirmish's refusal for the switched-on mods the mods list lacks: given
  // after the map's, so the list is read once for the plan and the check.
  std::optional<std::string> mods_missing;
};

// The player's mods (the mods list's entries: "uid", "name", "enabled",
// "ui_only") for a set of launch paths. Asked at most once per plan.
using ModLister = std::function<std::vector<Json>(const LaunchPaths&)>;

// The installed mods as the mods list gives them.
std::vector<Json> installed_mods(const LaunchPaths& paths);

// Builds the plan, or gives the message for the player. MODS defaults to the
// installed mods; tests pass their own.
Result<LaunchPlan> build_launch_plan(const LaunchPaths& paths, const Json& engine, std::string_view kind,
                                     const Json& config, const ModLister& mods = installed_mods);

// The mod switches: "--", then "/kestruneuimods" and the enabled UI mods'
// uids joined by ",", then "/kestrunemuted" and the muted names of
// settings.json joined by ","; empty when there is neither.
std::vector<std::string> mod_switch_args(const LaunchPaths& paths, const std::vector<Json>& mods);

// The muted names of settings.json as the game takes them: trimmed, "," removed,
// kept when then not empty and free of blanks.
std::vector<std::string> muted_names_for_game(const std::filesystem::path& project);

}  // namespace tarn
