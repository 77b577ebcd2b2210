#include "launch/game_logs.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <system_error>

#include "base/command.hpp"
#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/answer.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/manifests.hpp"
#include "launch/running_games.hpp"
#include "platform/file_facts.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// No file name can hold it, so it marks where the stamp goes.
constexpr std::string_view kStampMarker = "\x01";

struct LogPattern {
  fs::path folder;
  std::string prefix;
  std::string suffix;
  bool operator==(const LogPattern&) const = default;
};

// CONTEXT holds the stamp marker in place of a stamp.
std::vector<LogPattern> log_patterns(const Json& manifest, const LaunchContext& context) {
  std::vector<LogPattern> patterns;
  const Json* launch = json_member(manifest, "launch");
  if (launch == nullptr || !launch->is_object()) return patterns;
  for (const auto& [kind, entry] : launch->items()) {
    std::optional<std::string> log = json_text(entry, "log");
    if (!log) continue;
    std::string error;
    std::optional<std::string> expanded = expand_placeholders(*log, context, error);
    if (!expanded) continue;
    fs::path path(*expanded);
    std::string file_name = path.filename().string();
    fs::path folder = path.parent_path();
    if (file_name.empty() || folder.empty()) continue;
    size_t marker = file_name.find(kStampMarker);
    if (marker == std::string::npos) continue;
    LogPattern pattern{folder, file_name.substr(0, marker), file_name.substr(marker + kStampMarker.size())};
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

// One engine's log pattern with what every log it matches shares.
struct EnginePattern {
  LogPattern pattern;
  std::shared_ptr<const Json> manifest;
  std::string engine;
  std::string engine_name;
};

// A log found in a folder: only what sorting and counting need, so a folder
// of thousands of logs costs one name and one stamp each; the rest is made
// for the logs an answer holds.
struct LogCandidate {
  const EnginePattern* source = nullptr;
  std::string file_name;
  uint64_t modified = 0;
  uint64_t bytes = 0;
};

void gather_matches(const EnginePattern& source, std::vector<LogCandidate>& out) {
  const LogPattern& pattern = source.pattern;
  // Each entry's size and time come with the listing: a folder of logs holds thousands.
  auto entries = platform::folder_entries_with_facts(pattern.folder);
  if (!entries) return;
  for (platform::FolderEntry& entry : *entries) {
    std::string_view name(entry.name);
    if (name.size() <= pattern.prefix.size() + pattern.suffix.size()) continue;
    if (!name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) continue;
    LogCandidate file;
    file.source = &source;
    if (entry.facts) {
      file.modified = modified_millis(entry.facts->modified);
      file.bytes = entry.facts->regular ? entry.facts->size : 0;
    }
    file.file_name = std::move(entry.name);
    out.push_back(std::move(file));
  }
}

// The engines' log patterns, in the order of the manifests. A folder only
// root may rely on but someone else can change is left out, its refusal
// kept in REFUSED (the first one).
std::vector<std::unique_ptr<EnginePattern>> engine_patterns(const LaunchPaths& paths, Status* refused = nullptr) {
  std::vector<std::unique_ptr<EnginePattern>> sources;
  LaunchContext context = launch_context(paths);
  context.set_var("stamp", std::string(kStampMarker));
  for (const ManifestEntry& entry : read_engine_manifests(paths.project)) {
    if (!entry.document) continue;
    auto manifest = std::make_shared<const Json>(*entry.document);
    for (LogPattern& pattern : log_patterns(*manifest, context)) {
      if (Status checked = check_roots_own_path(pattern.folder); !checked) {
        if (refused != nullptr && *refused) *refused = std::move(checked);
        continue;
      }
      sources.push_back(std::make_unique<EnginePattern>(
          EnginePattern{std::move(pattern), manifest, manifest_id(*manifest), manifest_name(*manifest)}));
    }
  }
  return sources;
}

// Every log of SOURCES, newest first; equal times keep the order of discovery
// (manifests, then patterns, then the folder listing).
std::vector<LogCandidate> newest_first_logs(const std::vector<std::unique_ptr<EnginePattern>>& sources) {
  std::vector<LogCandidate> found;
  for (const auto& source : sources) gather_matches(*source, found);
  std::stable_sort(found.begin(), found.end(),
                   [](const LogCandidate& a, const LogCandidate& b) { return newest_first(a.modified, b.modified); });
  return found;
}

EngineLogFile log_file_of(const LogCandidate& found) {
  const EnginePattern& source = *found.source;
  EngineLogFile file;
  file.path = source.pattern.folder / found.file_name;
  file.modified = found.modified;
  file.engine = source.engine;
  file.engine_name = source.engine_name;
  std::string name = utf8_lossy(found.file_name);
  file.stamp = name.substr(source.pattern.prefix.size(),
                           name.size() - source.pattern.prefix.size() - source.pattern.suffix.size());
  file.bytes = found.bytes;
  file.manifest = source.manifest;
  return file;
}

// The pieces of a path text: whether it starts at a root, then its names.
std::pair<bool, std::vector<std::string_view>> path_pieces(std::string_view text) {
  bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return {rooted, names};
}

}  // namespace

std::vector<EngineLogFile> engine_log_files(const LaunchPaths& paths, Status* refused) {
  auto sources = engine_patterns(paths, refused);
  std::vector<EngineLogFile> files;
  for (const LogCandidate& found : newest_first_logs(sources)) files.push_back(log_file_of(found));
  return files;
}

std::string log_status(std::string_view text, const Json& manifest, bool running) {
  LogRules rules = engine_log_rules(manifest);
  for (const std::string& crash : rules.crash) {
    if (!crash.empty() && text.find(crash) != std::string_view::npos) return "crashed";
  }
  if (!rules.ended_well.empty() && text.find(rules.ended_well) != std::string_view::npos) return "closed";
  return running ? "running" : "ended";
}

std::string read_file_tail(const fs::path& path, size_t limit) {
  // One byte more than the limit tells whether the start was cut off.
  auto end = read_file_end(path, uint64_t{limit} + 1);
  if (!end) return {};
  std::string bytes = std::move(end).value();
  bool cut = bytes.size() > limit;
  if (cut) bytes.erase(0, 1);
  std::string text = utf8_lossy(bytes);
  if (cut) {
    size_t newline = text.find('\n');
    if (newline != std::string::npos) text.erase(0, newline + 1);
  }
  return text;
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool same_path_text(std::string_view a, std::string_view b) { return path_pieces(a) == path_pieces(b); }

namespace {

// A listed log's status. What its last 256 KiB say is remembered while the
// file and the engine's log rules stay the same, so the list does not read
// every log again on every call.
std::string listed_log_status(const EngineLogFile& file, bool running) {
  static FileMemo<std::string> judged;
  LogRules rules = engine_log_rules(*file.manifest);
  std::string variant = rules.ended_well;
  for (const std::string& crash : rules.crash) variant += '\0' + crash;
  std::string status = judged.get(
      file.path, [&](const fs::path& path) { return log_status(read_file_tail(path, kStatusTailBytes), *file.manifest, false); },
      variant);
  return status == "ended" && running ? "running" : status;
}

}  // namespace

Json list_game_logs(const std::optional<fs::path>& project) {
  Json answer = Json::array();
  if (!project) return answer;
  // The running programs are read from the system only when an engine's newest log asks.
  std::optional<RunningSet> running;
  std::map<std::string, size_t, std::less<>> seen;
  Status refused = Status::success();
  auto sources = engine_patterns(base_launch_paths(*project), &refused);
  if (!refused) return error_answer(refused.error());
  for (const LogCandidate& found : newest_first_logs(sources)) {
    if (answer.size() >= kLogsListed) break;
    size_t met = ++seen[found.source->engine];
    if (met > kLogsPerEngine) continue;
    const EngineLogFile file = log_file_of(found);
    bool is_running = false;
    if (met == 1 && json_text(*file.manifest, "process")) {
      if (!running) running = running_programs_or_none();
      is_running = engine_program_running(*file.manifest, *running);
    }
    answer.push_back({
        {"engine", file.engine},
        {"engineName", file.engine_name},
        {"stamp", file.stamp},
        {"file", path_text(file.path)},
        {"name", path_text(file.path.filename())},
        {"bytes", file.bytes},
        {"modified", file.modified},
        {"status", listed_log_status(file, is_running)},
    });
  }
  return answer;
}

Json read_game_log(const std::optional<fs::path>& project, std::string_view file) {
  if (!project) return error_answer_str(kNoProjectShort);
  Status refused = Status::success();
  std::vector<EngineLogFile> files = engine_log_files(base_launch_paths(*project), &refused);
  if (!refused) return error_answer(refused.error());
  auto found = std::find_if(files.begin(), files.end(),
                            [&](const EngineLogFile& log) { return same_path_text(path_text(log.path), file); });
  if (found == files.end()) return error_answer("That isn't one of the engines' logs.");
  std::string tail = read_file_tail(found->path, kReadTailBytes);
  std::vector<std::string_view> lines = split_log_lines(tail);
  bool cut = found->bytes > kReadTailBytes || lines.size() > kReadTailLines;
  size_t first = lines.size() > kReadTailLines ? lines.size() - kReadTailLines : 0;
  std::string text;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) text += '\n';
    text.append(lines[i]);
  }
  return command_answer(Outcome::success(Json{
      {"file", path_text(found->path)},
      {"engineName", found->engine_name},
      {"status", log_status(tail, *found->manifest, false)},
      {"bytes", found->bytes},
      {"cut", cut},
      {"text", text},
  }));
}

}  // namespace tarn
