// What one metadata read tells of a path, links followed: the lists of
// replays and saved games take it once per folder entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

struct FileFacts {
  bool regular = false;  // a regular file (through any links)
  uint64_t size = 0;
  std::filesystem::file_time_type modified;  // last write; clamped to the clock's range
};

// Absent when the path's metadata cannot be read (missing, a broken link, no access).
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

// One entry of a folder with its facts (absent when they cannot be read).
struct FolderEntry {
  std::string name;  // the entry's file name, as stored
  std::optional<FileFacts> facts;
};

// Every entry of FOLDER ("." and ".." left out) with its facts, read in one
// pass: a folder of thousands of logs costs one metadata read an entry with
// no path to walk again (a Windows listing carries the facts itself). Absent
// when the folder cannot be listed.
std::optional<std::vector<FolderEntry>> folder_entries_with_facts(const std::filesystem::path& folder);

}  // namespace tarn::platform
