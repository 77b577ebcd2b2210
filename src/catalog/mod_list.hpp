// The mods list: every mod of the folders and zip archives that the content
// manifests name (kinds "mods" and "mods-archive"), with its facts from its
// mod_info.lua and whether the player switched it on. The one source of mod
// facts: the mods command, the switches, removal and every launch read it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/state.hpp"
#include "core/json.hpp"
#include "game/placeholders.hpp"

namespace tarn {

// One listed mod, a JSON object with exactly the keys "uid", "name",
// "version", "author", "note", "kind" ("UI" or "Sim"), "ui_only",
// "selectable", "enabled", "folder" (where it lies, as text), "source" (the
// manifest's name), "info" (the ModInfo object the game is handed),
// "requires", "conflicts" and "removable" (true for folder sources only).
// ModInfo holds "uid", "name", "version", "author", "location", "icon",
// "ui_only", "selectable", "exclusive" and "enabled" (always true).
using ModEntry = Json;

// The sentences for the player about mods folders of theirs the list
// leaves out, in words for the launcher APP is of (see App::works_for).
struct UnlistedMods {
  const App& app;
  std::vector<std::string> sentences;
};

// Every mod of every source, sources in manifest order, the first mod of a
// uid winning. Never fails: whatever cannot be read is left out. UNLISTED,
// when given, gets a sentence for the player per mods folder that can't be
// read (see player_folder_refusal) or lies in a Documents folder not found.
std::vector<ModEntry> list_mods(const LaunchPaths& paths, UnlistedMods* unlisted = nullptr);

// The name the list shows for the mod of FOLDER_NAME whose mod_info.lua is
// MOD_INFO: its "name", or the folder's name when it gives none.
std::string mod_list_name(std::string_view mod_info, const std::string& folder_name);

// The first entry whose "uid" text equals UID byte for byte; null when none.
const ModEntry* find_mod(const std::vector<ModEntry>& mods, std::string_view uid);

}  // namespace tarn
