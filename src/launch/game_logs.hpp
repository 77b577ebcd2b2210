// The games' log files: found by the names the engine manifests give (the
// "log" of their launch entries, with the stamp in the file name), listed
// newest first with how each game ended, and read from their end. Logs are
// only ever read here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "game/placeholders.hpp"

namespace tarn {

inline constexpr size_t kStatusTailBytes = 262'144;  // judged from the last 256 KiB
inline constexpr size_t kReadTailBytes = 524'288;    // shown from the last 512 KiB
inline constexpr size_t kReadTailLines = 400;
inline constexpr size_t kLogsPerEngine = 8;
inline constexpr size_t kLogsListed = 24;

struct EngineLogFile {
  std::filesystem::path path;
  uint64_t modified = 0;  // milliseconds since 1970
  std::string engine;     // the manifest's "id"
  std::string engine_name;
  std::string stamp;
  uint64_t bytes = 0;
  std::shared_ptr<const Json> manifest;  // shared by every log of one engine
};

// Every log file of every engine, newest first; equal times keep the order of
// discovery (manifests, then patterns, then the folder listing). Root's own
// work leaves out a folder someone else can change; the first such refusal
// goes to REFUSED when given.
std::vector<EngineLogFile> engine_log_files(const LaunchPaths& paths, Status* refused = nullptr);

// "crashed" (a crash text occurs), "closed" (the normal-ending text occurs),
// else "running" or "ended".
std::string log_status(std::string_view text, const Json& manifest, bool running);

// The last LIMIT bytes of a file as text (invalid UTF-8 as U+FFFD), without
// the partial first line when the start was cut and a line break follows;
// empty when the file cannot be read.
std::string read_file_tail(const std::filesystem::path& path, size_t limit);

// Lines end at "\n" with a "\r" before it dropped; a last line without "\n"
// counts, and a text ending in "\n" has no empty last line.
std::vector<std::string_view> split_log_lines(std::string_view text);

// Whether two path texts name the same path: either slash separates,
// repeated separators do not count, names compare exactly.
bool same_path_text(std::string_view a, std::string_view b);

// The "logs" answer: at most 8 logs per engine and 24 in all.
Json list_game_logs(const std::optional<std::filesystem::path>& project);

// The "read_log" answer, or a failure answer.
Json read_game_log(const std::optional<std::filesystem::path>& project, std::string_view file);

}  // namespace tarn
