// The replay and saved-game lists: every engine's "replays" or "saves" folder
// (and its sub-folders one level deep, each a player profile), newest first,
// at most 200 entries. Built fresh on every call; never fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/sort.hpp"

namespace tarn {

inline constexpr size_t kListedReplays = 200;

// The list of KEY ("replays" or "saves") over the project's engine manifests:
// a JSON array of entries with "name", "file", "profile", "engine", "bytes",
// "modified" and "online"; an entry whose path is not UTF-8 (its "file" text
// then names no file) adds "file_bytes", the path's bytes (path_bytes_text),
// by which the page names the file to Watch, Rehost and Continue. Root's own
// work answers the refusal instead where someone else can change a folder
// listed (check_roots_own_path).
Json list_replays_or_saves(const std::filesystem::path& project, std::string_view key);

// The saved-game list; an empty array without a project folder.
Json list_saved_games(const std::optional<std::filesystem::path>& project);

// Adds FILE to ROWS when its extension is EXT (ASCII case ignored) and it is a
// regular file (links followed). Its "online" stays null: the saved-game
// record is read only for the rows kept (see read_online_record).
void read_replay_file_entry(std::string_view ext, std::string_view engine_id, std::vector<ReplayRow>& rows,
                            const std::filesystem::path& file, std::string_view profile);

// The saved online game's record beside FILE ("{file}.tarn.json") when it
// parses and its "seats" is an array; null otherwise. Only a regular file is
// opened, so a FIFO or device of that name cannot hold the caller.
Json read_online_record(const std::filesystem::path& file);

}  // namespace tarn
