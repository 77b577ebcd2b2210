// What one metadata read tells of a path, links followed: the lists of
// replays and saved games take it once per folder entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarn::platform {

struct FileFacts {
  bool regular = false;  // a regular file (through any links)
  uint64_t size = 0;
  std::filesystem::file_time_type modified;  // last write; clamped to the clock's range
};

// Absent when the path's metadata cannot be read (missing, a broken link, no access).
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

}  // namespace tarn::platform
