// Maps and mods passed between lobby members through the server: a member
// who lacks a folder asks for it ("want"), a member who has it zips and
// uploads it ("tarn-lobby-share"), and the others download, check and unpack
// it into their own maps or mods folder ("tarn-lobby-fetch").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"

namespace tarn {

inline constexpr std::string_view kOutsideItsFolder = "it holds files outside its folder";

struct LobbyFileJob {
  std::string kind;  // "map" names a map; any other kind a mod
  std::string name;  // the folder's name
  std::filesystem::path project;
  uint64_t lobby_id = 0;
};

// A kind that can travel: 1 to 16 ASCII letters or digits. A peer's kind goes
// into a file name and a query unchanged, so anything else starts no job.
bool is_lobby_file_kind(std::string_view kind);

// "{prefix}-{kind}-{name}.zip" with every space of the name turned into "_".
std::string lobby_zip_name(std::string_view prefix, std::string_view kind, std::string_view name);

// "/api/v1/lobbies/{id}/files?kind={kind}&name={name, percent-encoded}".
std::string lobby_files_path(uint64_t lobby_id, std::string_view kind, std::string_view name);

// The two thread bodies, run where they are called. A fetch ends silently
// when the name names no folder or the folder is there already; otherwise it
// adds one notice. A share never adds one.
void fetch_lobby_file(const LobbyFileJob& job, const Online& online);
void share_lobby_file(const LobbyFileJob& job);

// Read "kind" and "name" from VALUE and start "tarn-lobby-fetch" or
// "tarn-lobby-share" without waiting. Jobs of one launcher for the same kind
// and name run one after the other. False when no job was started: a kind
// that cannot travel, or a name that is not one folder name.
bool spawn_lobby_fetch(const std::filesystem::path& project, const Online& online, uint64_t lobby_id,
                       const Json& value);
bool spawn_lobby_share(const std::filesystem::path& project, uint64_t lobby_id, const Json& value);

}  // namespace tarn
